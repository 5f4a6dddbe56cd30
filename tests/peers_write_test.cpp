// Pages and DCX files written here, for other programs to read: each page and
// the pixels it was saved from (as PPM) go into the folder PCX_PEER_OUT names;
// tests/peers/check_peer_reads then decodes them with each peer and compares.
// manifest.txt lists one page a line: <file> <page> <expected.ppm>.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "interface/flt_result.h"
#include "testing/peer_decode.h"
#include "testing/save_host.h"

namespace {

// The colours a reader must show, as a binary PPM.
void writePpm(const std::string& path, const LoadedPage& view) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << view.width() << " " << view.height() << "\n255\n";
    for (int32_t y = 0; y < view.height(); ++y) {
        for (int32_t x = 0; x < view.width(); ++x) {
            Rgb c = view.rgb(x, y);
            out.put(char(c.red)).put(char(c.green)).put(char(c.blue));
        }
    }
    ASSERT_TRUE(out.good()) << path;
}

std::string name(int32_t depth, int32_t width, bool whiteFirst) {
    return "d" + std::to_string(depth) + (whiteFirst ? "w" : "") + "_" + std::to_string(width);
}

TEST(PeersWrite, PagesAndDcxFilesForPeerReaders) {
    std::string dir = folderFromEnvironment("PCX_PEER_OUT");
    if (dir.empty()) GTEST_SKIP() << "PCX_PEER_OUT is not set: no folder to write peer files into";
    std::filesystem::create_directories(dir);
    std::ofstream manifest(dir + "/manifest.txt");
    struct Depth {
        int32_t depth;
        bool whiteFirst;
    };
    for (Depth d : {Depth{1, false}, Depth{1, true}, Depth{4, false}, Depth{8, false}, Depth{24, false}}) {
        for (int32_t width : {1, 2, 7, 16, 33, 64}) {
            LoadedPage page = patternSource(width, 6, d.depth, uint32_t(width), d.whiteFirst);
            std::string base = name(d.depth, width, d.whiteFirst);
            resetSaveHost();
            ASSERT_EQ(recordedSave(dir + "/" + base + ".pcx", page.bitmap.get(), d.depth).result, FLT_SUCCESS) << base;
            writePpm(dir + "/" + base + ".ppm", page);
            manifest << base << ".pcx 1 " << base << ".ppm\n";
        }
    }

    // A DCX file through every way of adding and removing a page; the pages
    // it lists at the end, in order.
    // Pillow opens a DCX file by reading its first page, which it cannot do
    // for a 4-bit page, so page 1 is kept at another depth.
    LoadedPage pages[] = {patternSource(7, 5, 8, 1),        patternSource(6, 4, 24, 2), patternSource(9, 3, 4, 3),
                          patternSource(13, 6, 1, 4, true), patternSource(5, 7, 4, 5),  patternSource(11, 4, 8, 6)};
    const std::string dcx = dir + "/built.dcx";
    struct Step {
        int32_t page;  // index into pages; -1: delete
        int32_t pageNumber;
        uint32_t pageFlags, saveFlags;
    };
    const Step steps[] = {
        {0, 1, 0, 0},             // [0]
        {1, 1, 0, SAVE_APPEND},   // [0 1]
        {2, 1, PAGE_INSERT, 0},   // [2 0 1]
        {3, 2, PAGE_REPLACE, 0},  // [2 3 1]
        {4, 9, 0, 0},             // [2 3 1 4]
        {-1, 1, 0, 0},            // [3 1 4]
        {5, 2, PAGE_INSERT, 0},   // [3 5 1 4]
    };
    for (const Step& s : steps) {
        if (s.page >= 0) {
            resetSaveHost();
            int32_t depth = pages[s.page].bitmap->handle.bitsPerPixel;
            ASSERT_EQ(
                recordedSave(dcx, pages[s.page].bitmap.get(), depth, s.pageNumber, s.pageFlags, s.saveFlags).result,
                FLT_SUCCESS);
        } else {
            DeleteRequest request{dcx.c_str(), s.pageNumber};
            ASSERT_EQ(filter().fltDeletePage(&request), FLT_SUCCESS);
        }
    }
    const int listed[] = {3, 5, 1, 4};
    for (int i = 0; i < 4; ++i) {
        std::string expected = "built_p" + std::to_string(i + 1) + ".ppm";
        writePpm(dir + "/" + expected, pages[listed[i]]);
        manifest << "built.dcx " << i + 1 << " " << expected << "\n";
    }
    ASSERT_TRUE(manifest.good());
}

}  // namespace
