// Pages that ImageMagick, Pillow and netpbm wrote, in every layout they write,
// load with the pixels of the writer's own decode. The pages and decodes come
// from tests/peers/make_peer_files, in the folder peerFolder() finds.
//
// Where our palette rules decide colours differently by design, the manifest
// marks the page "index" and only the palette indices are compared (the same
// partition of pixels into colours): the two-colour rule (black and white
// unless the header colours are distinct and paletteInfo is 1 or 2), grey
// ramps for version 3 pages, the fixed colours of version 4 three-plane pages,
// and netpbm's stand-in palette for a header palette of one colour.
#include <gtest/gtest.h>

#include <algorithm>

#include "dcx/dcx.h"
#include "testing/peer_decode.h"
#include "testing/pixel_checks.h"

namespace {

// A read block that ends on the first run marker of the page's coded data, so
// that its value byte comes with the next block.
uint32_t blockSplittingAMarker(const Bytes& file, int32_t page) {
    size_t start = 0;
    if (file.size() >= 8 && le32At(file, 0) == DCX_MAGIC) start = dcxEntry(file, size_t(page) - 1);
    auto coded = file.begin() + std::min(file.size(), start + 128);
    auto marker = std::find_if(coded, file.end(), [](uint8_t b) { return b >= 0xC0; });
    return static_cast<uint32_t>(marker - coded) + 1;
}

}  // namespace

// Each page also loads the same with a read block of 1 byte and with one that
// splits a marker from its value.
TEST(PeersRead, EveryPeerPageLoadsAsItsWriterDecodesIt) {
    std::string why;
    std::string dir = peerFolder(&why);
    if (dir.empty()) GTEST_SKIP() << why;
    std::vector<PeerPage> pages = readManifest(dir + "/manifest.txt");
    ASSERT_GT(pages.size(), 50u) << "the peer script wrote too few pages into " << dir;
    size_t byIndex = 0;
    for (const PeerPage& p : pages) {
        SCOPED_TRACE(p.file + " page " + std::to_string(p.page));
        KernelCheck kernel;
        LoadedPage loaded = loadedPage(dir + "/" + p.file, p.page);
        ASSERT_EQ(loaded.infoResult, FLT_SUCCESS);
        ASSERT_EQ(loaded.loadResult, FLT_SUCCESS);
        pcxhost::Bitmap peer = readPpm(dir + "/" + p.decode);
        ASSERT_TRUE(peer) << p.decode;
        EXPECT_TRUE(p.compareIndices ? samePartition(*loaded.bitmap, *peer) : sameColours(*loaded.bitmap, *peer));
        byIndex += p.compareIndices;
        for (uint32_t block : {1u, blockSplittingAMarker(readFileBytes(dir + "/" + p.file), p.page)}) {
            LoadedPage again = loadedPage(dir + "/" + p.file, p.page, block);
            ASSERT_EQ(again.loadResult, FLT_SUCCESS);
            EXPECT_TRUE(sameBytes(*again.bitmap, *loaded.bitmap)) << "read block " << block;
        }
        kernel.expectClean();
    }
    EXPECT_LT(byIndex, pages.size() / 2) << "most pages should compare by colour";
}
