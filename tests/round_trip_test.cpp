// Pages saved through fltSave and read back through fltInfo and fltLoad give
// the pixels they were saved from, alone and in DCX files built by appends,
// inserts, replaces and deletions.
#include <gtest/gtest.h>

#include "interface/flt_result.h"
#include "testing/load_host.h"
#include "testing/pixel_checks.h"
#include "testing/save_host.h"

namespace {

void expectSamePixels(const LoadedPage& loaded, const LoadedPage& source, const std::string& what) {
    // The results are asserted before the bitmaps are dereferenced. A failed assertion leaves only
    // this helper, and the calling test goes on to its next case.
    ASSERT_EQ(loaded.infoResult, FLT_SUCCESS) << what;
    ASSERT_EQ(loaded.loadResult, FLT_SUCCESS) << what;
    EXPECT_TRUE(sameColours(*loaded.bitmap, *source.bitmap)) << what;
}

TEST(RoundTrip, EveryDepthOddAndEvenWidths) {
    struct Case {
        int32_t depth;
        bool whiteFirst;
    };
    const Case cases[] = {{1, false}, {1, true}, {4, false}, {8, false}, {24, false}};
    for (const Case& c : cases) {
        // The widths fall on and beside byte boundaries at the low depths: at 1 bit per pixel, 8
        // pixels fill one byte, while 17 need three and use a single bit of the last. At 4 bits,
        // each odd width ends on half a byte.
        for (int32_t width : {1, 2, 3, 7, 8, 16, 17, 33, 130}) {
            std::string what = "depth " + std::to_string(c.depth) + (c.whiteFirst ? " white first" : "") + " width " +
                               std::to_string(width);
            LoadedPage source = patternSource(width, 5, c.depth, static_cast<uint32_t>(width), c.whiteFirst);
            resetSaveHost();
            std::string path = scratchPath("page.pcx");
            ASSERT_EQ(recordedSave(path, source.bitmap.get(), c.depth).result, FLT_SUCCESS) << what;
            expectSamePixels(loadedPage(path), source, what);
        }
    }
}

TEST(RoundTrip, MultiPageFileKeepsEveryPage) {
    // A and C are 8-bit; B, the page stored before C, is not, because a
    // deleted page's bytes widen the range of the page stored before it.
    LoadedPage a = patternSource(7, 5, 8, 1), b = patternSource(6, 4, 24, 2), c = patternSource(9, 3, 8, 3);
    LoadedPage d = patternSource(13, 6, 1, 4, true), e = patternSource(5, 7, 4, 5);
    std::string path = scratchPath("book.dcx");
    struct Step {
        const char* what;
        const LoadedPage* page;  // null: a deletion
        // Counts from 1; -1 names the last page, and a number past the end appends.
        int32_t pageNumber;
        uint32_t pageFlags, saveFlags;
        // The whole file's expected pages, in order, once the step is done.
        std::vector<const LoadedPage*> pagesAfter;
    };
    // All steps work on one file, each starting from what the one before left, so moving or
    // removing a step changes the expected lists after it. For example, C inserted at 1 turns A, B
    // into C, A, B, and replacing page 2 then puts D where A was.
    const Step steps[] = {
        {"A alone", &a, 1, 0, 0, {&a}},
        {"B appended", &b, 1, 0, SAVE_APPEND, {&a, &b}},
        {"C inserted at 1", &c, 1, PAGE_INSERT, 0, {&c, &a, &b}},
        {"D replaces page 2", &d, 2, PAGE_REPLACE, 0, {&c, &d, &b}},
        {"E appended as page 9", &e, 9, 0, 0, {&c, &d, &b, &e}},
        {"page 1 deleted", nullptr, 1, 0, 0, {&d, &b, &e}},
        {"last page deleted", nullptr, -1, 0, 0, {&d, &b}},
        {"A inserted at 2", &a, 2, PAGE_INSERT, 0, {&d, &a, &b}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Made before the save or deletion and checked straight after it, so the loads further
        // down are outside what it covers.
        KernelCheck kernel;
        if (s.page != nullptr) {
            resetSaveHost();
            // Each page is saved at its own bitmap's depth, which leaves pages of different depths
            // side by side in the file.
            int32_t depth = s.page->bitmap->handle.bitsPerPixel;
            ASSERT_EQ(recordedSave(path, s.page->bitmap.get(), depth, s.pageNumber, s.pageFlags, s.saveFlags).result,
                      FLT_SUCCESS);
        } else {
            DeleteRequest request{path.c_str(), s.pageNumber};
            ASSERT_EQ(filter().fltDeletePage(&request), FLT_SUCCESS);
        }
        kernel.expectClean();
        // Every page is read again after each step, not just the changed one, so damage to a
        // neighbour or a wrong page count shows at the step that caused it.
        for (size_t i = 0; i < s.pagesAfter.size(); ++i) {
            LoadedPage loaded = loadedPage(path, static_cast<int32_t>(i + 1));
            EXPECT_EQ(loaded.info.totalPages, static_cast<int32_t>(s.pagesAfter.size()));
            expectSamePixels(loaded, *s.pagesAfter[i], std::string(s.what) + ", page " + std::to_string(i + 1));
        }
    }
}

}  // namespace
