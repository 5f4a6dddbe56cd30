// Decodes of pages by other programs (PPM files written by the peer script)
// and the manifests that pair them with the pages.
#pragma once

#include <string>
#include <vector>

#include "load_host.h"

// Reads a binary PPM (P6, maxval up to 255, values scaled to 0..255) into a
// 24-bit bitmap. Null when the file is not one.
pcxhost::Bitmap readPpm(const std::string& path);
// Writes a bitmap's colours as a binary PPM (P6, maxval 255), for another
// program to read; false when the file cannot be written.
bool writePpm(const KernelBitmap& bitmap, const std::string& path);

// One line of a peer manifest: "<file> <page> <decode> <rgb|index>". A page
// matches its decode in colour at every pixel (sameColours), or with
// compareIndices in the partition of its pixels (samePartition: each palette
// index stands for one peer colour and each peer colour for one index).
struct PeerPage {
    std::string file;
    int32_t page = 1;
    std::string decode;
    bool compareIndices = false;
};
std::vector<PeerPage> readManifest(const std::string& path);

// The folder named by an environment variable, or empty.
std::string folderFromEnvironment(const char* name);

// The folder of the peers' pages and decodes: the one PCX_PEER_DIR names (ctest
// names this build's), otherwise this build's own when tests/peers/make_peer_files
// has filled it. Empty when there is none, *why then saying so and how to make it.
std::string peerFolder(std::string* why);
