// Decodes of pages by other programs (PPM files written by the peer script)
// and the comparison of a loaded page with them.
#pragma once

#include <string>
#include <vector>

#include "load_host.h"

struct PeerImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Rgb> pixels;  // row by row
};

// Reads a binary PPM (P6, maxval up to 255, values scaled to 0..255). False
// when the file is not one.
bool readPpm(const std::string& path, PeerImage* image);

// One line of a peer manifest: "<file> <page> <decode> <rgb|index>".
struct PeerPage {
    std::string file;
    int32_t page = 1;
    std::string decode;
    bool compareIndices = false;
};
std::vector<PeerPage> readManifest(const std::string& path);

// Empty when the page matches the decode: the same colour at every pixel, or
// with compareIndices the same partition of the pixels (each palette index
// stands for one peer colour and each peer colour for one index). Otherwise
// what differs first.
std::string comparePage(const LoadedPage& page, const PeerImage& peer, bool compareIndices);

// The folder named by an environment variable, or empty.
std::string folderFromEnvironment(const char* name);

// The folder of the peers' pages and decodes: the one PCX_PEER_DIR names (ctest
// names this build's), otherwise this build's own when tests/peers/make_peer_files
// has filled it. Empty when there is none, *why then saying so and how to make it.
std::string peerFolder(std::string* why);
