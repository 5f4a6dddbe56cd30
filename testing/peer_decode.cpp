#include "peer_decode.h"

#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>

bool readPpm(const std::string& path, PeerImage* image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic;
    auto skipComments = [&in] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
    };
    skipComments();
    in >> image->width;
    skipComments();
    in >> image->height;
    skipComments();
    in >> maxval;
    in.get();
    if (!in || magic != "P6" || maxval < 1 || maxval > 255 || image->width < 0 || image->height < 0) return false;
    image->pixels.resize(size_t(image->width) * image->height);
    auto scaled = [maxval](char v) { return static_cast<uint8_t>(uint8_t(v) * 255 / maxval); };
    for (Rgb& p : image->pixels) {
        char rgb[3];
        if (!in.read(rgb, 3)) return false;
        p = Rgb{scaled(rgb[0]), scaled(rgb[1]), scaled(rgb[2])};
    }
    return true;
}

std::vector<PeerPage> readManifest(const std::string& path) {
    std::vector<PeerPage> pages;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        PeerPage p;
        std::string mode;
        if (fields >> p.file >> p.page >> p.decode >> mode) {
            p.compareIndices = mode == "index";
            pages.push_back(p);
        }
    }
    return pages;
}

std::string comparePage(const LoadedPage& page, const PeerImage& peer, bool compareIndices) {
    std::ostringstream why;
    if (page.width() != peer.width || page.height() != peer.height) {
        why << "size " << page.width() << " x " << page.height() << ", the peer's " << peer.width << " x "
            << peer.height;
        return why.str();
    }
    std::map<uint32_t, uint32_t> colourOfIndex, indexOfColour;
    for (int32_t y = 0; y < peer.height; ++y) {
        for (int32_t x = 0; x < peer.width; ++x) {
            const Rgb& theirs = peer.pixels[size_t(y) * peer.width + x];
            uint32_t colour = (uint32_t(theirs.red) << 16) | (theirs.green << 8) | theirs.blue;
            bool same;
            if (compareIndices) {
                uint32_t index = page.index(x, y);
                same = colourOfIndex.emplace(index, colour).first->second == colour &&
                       indexOfColour.emplace(colour, index).first->second == index;
            } else {
                same = page.rgb(x, y) == theirs;
            }
            if (!same) {
                Rgb ours = page.rgb(x, y);
                why << "pixel " << x << ", " << y << ": ours " << int(ours.red) << "," << int(ours.green) << ","
                    << int(ours.blue) << " (index " << (page.bitmap->handle.bitsPerPixel <= 8 ? page.index(x, y) : 0)
                    << "), the peer's " << int(theirs.red) << "," << int(theirs.green) << "," << int(theirs.blue);
                return why.str();
            }
        }
    }
    return "";
}

std::string folderFromEnvironment(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

std::string peerFolder(std::string* why) {
    std::string named = folderFromEnvironment("PCX_PEER_DIR");
    if (!named.empty()) return named;
    if (std::ifstream(std::string(PCX_BUILD_PEER_DIR) + "/manifest.txt")) return PCX_BUILD_PEER_DIR;
    *why = "no peer files: PCX_PEER_DIR is not set and " + std::string(PCX_BUILD_PEER_DIR) +
           " has none (ctest makes them, as does tests/peers/make_peer_files " + PCX_BUILD_PEER_DIR + ")";
    return "";
}
