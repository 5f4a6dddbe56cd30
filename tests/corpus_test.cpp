// Files of other projects (the folder PCX_CORPUS_DIR names): every page of
// every file gets a clean answer from fltInfo and fltLoad, and pages that a
// peer decodes (PCX_PEER_DIR/corpus-manifest.txt, written by
// tests/peers/make_peer_files) load with the peer's pixels, compared as
// peers_read_test explains.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "testing/peer_decode.h"
#include "testing/pixel_checks.h"

namespace fs = std::filesystem;

namespace {

// Only success and a format error count as clean answers; a read, seek or memory error on a corpus
// file fails the test.
bool isFilterResult(int32_t result) { return result == FLT_SUCCESS || result == FLT_ERR_FORMAT; }

}  // namespace

TEST(Corpus, EveryPageGetsACleanResult) {
    std::string dir = folderFromEnvironment("PCX_CORPUS_DIR");
    if (dir.empty()) GTEST_SKIP() << "PCX_CORPUS_DIR is not set: no corpus of real files to read";
    std::map<std::string, PeerPage> decodes;
    std::string peers = folderFromEnvironment("PCX_PEER_DIR");
    if (!peers.empty()) {
        // The key joins the file's path and the page, as in "a/b.pcx#2". The lookup below builds
        // the same key from the path relative to the corpus folder, with forward slashes on every
        // platform, so the manifest must name its files that way.
        for (const PeerPage& p : readManifest(peers + "/corpus-manifest.txt"))
            decodes[p.file + "#" + std::to_string(p.page)] = p;
    }
    size_t files = 0, compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        std::string rel = fs::relative(entry.path(), dir).generic_string();
        ++files;
        FileInfo first{};
        KernelCheck kernel;
        int32_t result = describePage(entry.path().string(), 1, &first);
        EXPECT_TRUE(isFilterResult(result)) << rel << ": " << result;
        // A file whose first page is refused still goes through the loop once, so that the load
        // path is tried on it as well.
        int32_t pages = result == FLT_SUCCESS ? first.totalPages : 1;
        for (int32_t page = 1; page <= pages; ++page) {
            SCOPED_TRACE(rel + " page " + std::to_string(page));
            LoadedPage loaded = loadedPage(entry.path().string(), page);
            EXPECT_TRUE(isFilterResult(loaded.infoResult)) << loaded.infoResult;
            if (loaded.infoResult != FLT_SUCCESS) continue;
            EXPECT_TRUE(isFilterResult(loaded.loadResult)) << loaded.loadResult;
            auto decode = decodes.find(rel + "#" + std::to_string(page));
            // A page that no peer decoded has been checked for its results by now, and a refused
            // page has no pixels to compare.
            if (loaded.loadResult != FLT_SUCCESS || decode == decodes.end()) continue;
            pcxhost::Bitmap peer = readPpm(peers + "/" + decode->second.decode);
            ASSERT_TRUE(peer) << decode->second.decode;
            EXPECT_TRUE(decode->second.compareIndices ? samePartition(*loaded.bitmap, *peer)
                                                      : sameColours(*loaded.bitmap, *peer));
            ++compared;
        }
        kernel.expectClean();
    }
    // Without these two counts an empty folder, or a manifest whose keys match no file, would pass
    // without having tested anything.
    EXPECT_GT(files, 0u) << "no files in " << dir;
    if (!peers.empty()) EXPECT_GT(compared, 0u) << "no corpus decodes in " << peers;
}
