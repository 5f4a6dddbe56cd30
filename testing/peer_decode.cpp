/*
 * Converts between binary PPM files and bitmaps, and finds the peer files and parses their
 * manifest. Problems come back as null, false, a shorter list or an empty folder name, so callers
 * must check results themselves.
 */
#include "peer_decode.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

pcxhost::Bitmap readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t width = -1, height = -1;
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
    in >> width;
    skipComments();
    in >> height;
    skipComments();
    in >> maxval;
    // Takes exactly one whitespace byte after maxval: skipping more would swallow leading samples
    // that look like whitespace, such as 0x0A.
    in.get();
    // A maxval above 255 means two bytes per sample, which the three-bytes-per-pixel reads below
    // cannot take.
    if (!in || magic != "P6" || maxval < 1 || maxval > 255 || width < 0 || height < 0) return nullptr;
    pcxhost::Bitmap image = pcxhost::createBitmap(width, height, 24);
    if (image == nullptr) return nullptr;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pcxhost::rowOf(*image, y);
        if (!in.read(reinterpret_cast<char*>(row), std::streamsize{3} * width)) return nullptr;
        // Scales samples to 0..255, rounding down: with maxval 15, a 7 becomes 7 * 255 / 15 = 119.
        for (int32_t i = 0; i < 3 * width; ++i) row[i] = static_cast<uint8_t>(row[i] * 255 / maxval);
    }
    return image;
}

bool writePpm(const KernelBitmap& bitmap, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << bitmap.handle.width << " " << bitmap.handle.height << "\n255\n";
    for (int32_t y = 0; y < bitmap.handle.height; ++y)
        for (int32_t x = 0; x < bitmap.handle.width; ++x) {
            Rgb c = pcxhost::pixelColour(bitmap, x, y);
            const char rgb[3] = {char(c.red), char(c.green), char(c.blue)};
            out.write(rgb, 3);
        }
    // Flushing first lets a failed buffered write, like a failed open, show in the result.
    return bool(out.flush());
}

std::vector<PeerPage> readManifest(const std::string& path) {
    std::vector<PeerPage> pages;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        PeerPage p;
        std::string mode;
        // Lines with fewer than four fields, blank ones included, are skipped silently.
        if (fields >> p.file >> p.page >> p.decode >> mode) {
            p.compareIndices = mode == "index";
            pages.push_back(p);
        }
    }
    return pages;
}

std::string folderFromEnvironment(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

std::string peerFolder(std::string* why) {
    std::string named = folderFromEnvironment("PCX_PEER_DIR");
    if (!named.empty()) return named;
    // A folder named by the environment wins unchecked; this one counts only if its manifest
    // opens.
    if (std::ifstream(std::string(PCX_BUILD_PEER_DIR) + "/manifest.txt")) return PCX_BUILD_PEER_DIR;
    *why = "no peer files: PCX_PEER_DIR is not set and " + std::string(PCX_BUILD_PEER_DIR) +
           " has none (ctest makes them, as does tests/peers/make_peer_files " + PCX_BUILD_PEER_DIR + ")";
    return "";
}
