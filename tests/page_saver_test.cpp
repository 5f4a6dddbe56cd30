// fltSave: how the target is chosen and opened, where the page lands, how the
// flags word travels, the row rules, and clean-up on every path.
#include <gtest/gtest.h>

#include "dcx/dcx.h"
#include "interface/flt_result.h"
#include "testing/load_host.h"
#include "testing/save_host.h"

namespace {

// An 8-bit 5 x 3 source with a palette, and what fltSave makes of it alone.
Bitmap sampleBitmap(int32_t bitsPerPixel = 8, int32_t width = 5, int32_t height = 3) {
    Bitmap bitmap(kernelCreateBitmap(width, height, bitsPerPixel));
    // The loop covers bytesPerLine, so pad bytes get values too. The step 37 is odd, so the values
    // repeat only after 256 bytes and neighbouring bytes differ, which makes a shifted or missing
    // byte show up.
    for (int32_t i = 0; i < bitmap->handle.bytesPerLine * height; ++i) bitmap->pixels[i] = uint8_t(i * 37 + 1);
    for (int i = 0; i < 256; ++i) bitmap->palette[i] = {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i), 0};
    return bitmap;
}

// Saves the bitmap with the default page and flags and returns the whole file, the yardstick for
// pages that land behind a directory. It resets the save host, so call it before scripting the
// host for a case.
Bytes referencePage(KernelBitmap* bitmap, int32_t bitsPerPixel) {
    resetSaveHost();
    std::string path = scratchPath("reference.pcx");
    EXPECT_EQ(recordedSave(path, bitmap, bitsPerPixel).result, FLT_SUCCESS);
    return readFileBytes(path);
}

struct Trace {
    std::vector<KernelTraceEntry> entries;
    // Lists the modes in the order of the opens, so an empty list means that no file was opened.
    // Each open must also ask for write permission, which is checked here on the way.
    std::vector<uint32_t> openModes() const {
        std::vector<uint32_t> modes;
        for (const auto& e : entries) {
            if (e.service == KERNEL_SERVICE_OPEN) {
                EXPECT_EQ(e.arg2, KERNEL_PERMISSION_WRITE);
                modes.push_back(e.arg1);
            }
        }
        return modes;
    }
    // The saver's directory read is recognised by its size. It also occurs for a directory that
    // was just created, so true does not imply that the file existed before.
    bool directoryRead() const {
        for (const auto& e : entries) {
            if (e.service == KERNEL_SERVICE_READ && e.arg1 == DCX_DIRECTORY_SIZE) return true;
        }
        return false;
    }
};

Trace traced(const std::function<void()>& run) {
    kernelTestTrace(1);
    run();
    Trace trace;
    trace.entries.resize(4096);
    trace.entries.resize(std::min<uint32_t>(kernelTestTraceGet(trace.entries.data(), 4096), 4096));
    kernelTestTrace(0);
    return trace;
}

const uint32_t R = PAGE_REPLACE, I = PAGE_INSERT, A = SAVE_APPEND;
const int32_t NO = -1;  // no FileInfoFn answer used
// AT_START means the file is the page and nothing else, AT_END that the page forms the last bytes
// of a file with a directory, NOWHERE that the file is unchanged.
enum Landing { AT_START, AT_END, NOWHERE };

TEST(PageSaver, TargetRules) {
    Bitmap bitmap = sampleBitmap();
    const Bytes page = referencePage(bitmap.get(), 8);
    const Bytes onePage(300, 0x42);
    // The directory area takes 4100 bytes, so the pages start at 4100, 4140 and 4180 and the file
    // ends at E3 = 4220, where an added page must land.
    const Bytes threePages = dcxFileBytes({Bytes(40, 1), Bytes(40, 2), Bytes(40, 3)});
    const uint32_t E3 = static_cast<uint32_t>(threePages.size());

    // One case a row, as the table is read.
    // clang-format off
    struct Case {
        const char* what;
        const Bytes* file;  // null: the file does not exist
        int32_t infoResult; uint32_t format; int32_t total;  // FileInfoFn's answer
        int32_t page; uint32_t pageFlags; uint32_t saveFlags; uint32_t beginAdds;
        int32_t result;
        std::vector<uint32_t> modes;
        bool infoAsked, update;
        Landing landing;
        std::vector<uint32_t> listed;  // directory afterwards (AT_END)
        // The options after the save. The page number stays as asked, even 9 of 3, while the page
        // flags are cleared when the page is appended and kept when a replace or insert is carried
        // out.
        int32_t pageAfter; uint32_t flagsAfter;
    };
    const uint32_t C = KERNEL_MODE_CREATE_READ_WRITE, M = KERNEL_MODE_READ_WRITE;
    // With page 0 or 1 and no insert, replace or append flag, the file is recreated without asking
    // FileInfoFn. Otherwise the answer is a description only if result and format are both 1.
    // Replacing page 2 of three writes the new page at 4220 and changes the second entry from 4140
    // to 4220; inserting at 1 puts 4220 in front. A lone page without a directory is moved to
    // 4100, so its 300 bytes make the next page start at 4400. A description with 0 or fewer pages
    // stops the save before any open.
    const Case cases[] = {
        {"page 1, no flags: a file of its own", &threePages, NO, 0, 0, 1, 0, 0, 0, FLT_SUCCESS, {C}, false, false, AT_START, {}, 1, 0},
        {"page 0, no flags", &threePages, NO, 0, 0, 0, 0x1, 0, 0, FLT_SUCCESS, {C}, false, false, AT_START, {}, 0, 0x1},
        {"E, 3 pages, append", &threePages, 1, 1, 3, 1, R | I, A, 0, FLT_SUCCESS, {M}, true, true, AT_END,
         {4100, 4140, 4180, E3}, 1, 0},
        {"E, 3 pages, replace 2", &threePages, 1, 1, 3, 2, R, 0, 0, FLT_SUCCESS, {M}, true, true, AT_END,
         {4100, E3, 4180}, 2, R},
        {"E, 3 pages, insert at 1", &threePages, 1, 1, 3, 1, I, 0, 0, FLT_SUCCESS, {M}, true, true, AT_END,
         {E3, 4100, 4140, 4180}, 1, I},
        {"E, 3 pages, page 9 appends", &threePages, 1, 1, 3, 9, R, 0, 0, FLT_SUCCESS, {M}, true, true, AT_END,
         {4100, 4140, 4180, E3}, 9, 0},
        {"E, 1 page, page 2 appends", &onePage, 1, 1, 1, 2, 0, 0, 0, FLT_SUCCESS, {M}, true, true, AT_END,
         {4100, 4400}, 2, 0},
        {"E, 1 page, replace page 1 rewrites", &onePage, 1, 1, 1, 1, R, 0, 0, FLT_SUCCESS, {C}, true, false, AT_START,
         {}, 1, R},
        {"E, 1 page, replace page 3 keeps page 1", &onePage, 1, 1, 1, 3, R, 0, 0, FLT_SUCCESS, {M}, true, true, AT_END,
         {4100, 4400}, 3, 0},
        {"E, 1 page, append with replace rewrites", &onePage, 1, 1, 1, 1, R, A, 0, FLT_SUCCESS, {C}, true, false,
         AT_START, {}, 1, 0},
        {"E, 1 page, append on page 1", &onePage, 1, 1, 1, 1, I, A, 0, FLT_SUCCESS, {M}, true, true, AT_END,
         {4100, 4400}, 1, 0},
        {"append set by SaveBeginFn", &onePage, 1, 1, 1, 1, 0, 0, A, FLT_SUCCESS, {M}, true, true, AT_END,
         {4100, 4400}, 1, 0},
        {"E, 0 pages: nothing written", &onePage, 1, 1, 0, 2, 0, 0, 0, FLT_ERR_WRITE, {}, true, false, NOWHERE, {}, 2, 0},
        {"E, -1 pages: nothing written", &onePage, 1, 1, -1, 1, R, A, 0, FLT_ERR_WRITE, {}, true, false, NOWHERE, {}, 1, 0},
        {"not described, page 3", nullptr, 0, 0, 1, 3, 0, 0, 0, FLT_SUCCESS, {C}, true, true, AT_END, {4100}, 3, 0},
        {"other format, 3 pages", &threePages, 1, 2, 3, 2, R, 0, 0, FLT_SUCCESS, {C}, true, true, AT_END, {4100}, 2, 0},
        {"result 2 is not a description", &threePages, 2, 1, 3, 2, 0, 0, 0, FLT_SUCCESS, {C}, true, true, AT_END,
         {4100}, 2, 0},
        {"not described, replace on 1 page", &onePage, 0, 0, 1, 2, R, 0, 0, FLT_SUCCESS, {C}, true, false, AT_START,
         {}, 2, R},
        {"not described, 0 pages", &onePage, 0, 0, 0, 2, 0, 0, 0, FLT_SUCCESS, {C}, true, false, AT_START, {}, 2, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelCheck kernel;
        std::string path = scratchPath("target.dcx");
        if (c.file) writeFileBytes(path, *c.file);
        resetSaveHost();
        SaveHost& host = saveHost();
        host.scriptedInfo = true;
        host.infoResult = c.infoResult;
        host.infoFormat = c.format;
        host.infoPages = c.total;
        host.beginAddsFlags = c.beginAdds;
        SaveOutcome outcome{};
        Trace trace = traced([&] { outcome = recordedSave(path, bitmap.get(), 8, c.page, c.pageFlags, c.saveFlags); });
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(trace.openModes(), c.modes);
        EXPECT_EQ(host.count(CALL_FILE_INFO), c.infoAsked ? 1u : 0u);
        EXPECT_EQ(trace.directoryRead(), c.update);
        EXPECT_EQ(outcome.options.pageNumber, c.pageAfter);
        EXPECT_EQ(outcome.options.flags, c.flagsAfter);
        EXPECT_EQ(outcome.requestFlags, c.saveFlags | c.beginAdds);
        if (c.infoAsked) {
            // infoSeen is the record as FileInfoFn received it: the size filled in, one page and
            // format 0 preset, so a callback that sets nothing does not describe a file of format
            // 1.
            EXPECT_EQ(host.infoSeen.structSize, FILE_INFO_SIZE);
            EXPECT_EQ(host.infoSeen.totalPages, 1);
            EXPECT_EQ(host.infoSeen.format, 0u);
        }
        EXPECT_EQ(host.count(CALL_END), 1u);
        kernel.expectClean();
        Bytes after = readFileBytes(path);
        if (c.landing == AT_START) EXPECT_EQ(after, page) << "not a file of the page alone";
        if (c.landing == NOWHERE) EXPECT_EQ(after, *c.file) << "the file changed";
        if (c.landing == AT_END) {
            ASSERT_GE(after.size(), page.size());
            size_t at = after.size() - page.size();
            EXPECT_EQ(Bytes(after.begin() + at, after.end()), page) << "the page is not at the end";
            EXPECT_EQ(listedPages(after), c.listed);
            // at is where the page begins, 4220 for a page added to threePages. The directory must
            // point exactly there, since a page that no entry points to cannot be found.
            EXPECT_NE(std::find(c.listed.begin(), c.listed.end(), at), c.listed.end()) << "page not listed";
            const bool updated = c.modes == std::vector<uint32_t>{M};
            if (c.file == &onePage && updated) {
                EXPECT_EQ(Bytes(after.begin() + 4100, after.begin() + 4400), onePage) << "the old page was lost";
            }
            if (c.file == &threePages && updated) {
                // Holds for a replace as well: page 2's old 40 bytes stay at 4140 and only the
                // directory entry moves away from them.
                EXPECT_EQ(Bytes(after.begin() + 4100, after.begin() + E3),
                          Bytes(threePages.begin() + 4100, threePages.end()));
            }
        }
    }
}

TEST(PageSaver, FlagsWordTravel) {
    struct Case {
        const char* what;
        int32_t sourceBits, depth;
        uint32_t saveFlags, beginAdds;
        // Below 1 is a failure and is returned as it is; 1 and 2 both let the save go on and end
        // in FLT_SUCCESS.
        int32_t beginResult;
        uint32_t requestAfter;  // SaveRequest.flags afterwards, also what every row fetch sees
    };
    // SAVE_24_TO_24 is added only when source and depth are both 24 and SaveBeginFn has succeeded.
    // In the fourth row both depths are 24 but begin returns 0, so the word stays 0x1 | 0x40 =
    // 0x41.
    const Case cases[] = {
        {"24 to 24 adds the bit for the rows", 24, 24, 0x10000, 0, 1, 0x10000 | SAVE_24_TO_24},
        {"8-bit source at 24 bits", 8, 24, 0x10000, 0x20, 1, 0x10020},
        {"24-bit source at 8 bits", 24, 8, 0, 0, 1, 0},
        {"begin's change is kept on failure", 24, 24, 0x1, 0x40, 0, 0x41},
        {"begin's change is kept on success", 8, 8, 0x1, 0x80, 2, 0x81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelCheck kernel;
        Bitmap bitmap = sampleBitmap(c.sourceBits, 4, 2);
        resetSaveHost();
        SaveHost& host = saveHost();
        host.beginAddsFlags = c.beginAdds;
        host.beginResult = c.beginResult;
        // The working bitmap is at the depth asked for: 2 pixels fit every row layout.
        host.workingResized = true;
        host.workingWidth = 2;
        host.workingBytesPerLine = bitmap->handle.bytesPerLine;
        SaveOutcome outcome = recordedSave(scratchPath("flags.pcx"), bitmap.get(), c.depth, 1, 0, c.saveFlags);
        EXPECT_EQ(outcome.result, c.beginResult < 1 ? c.beginResult : FLT_SUCCESS);
        EXPECT_EQ(outcome.requestFlags, c.requestAfter);
        ASSERT_FALSE(host.calls.empty());
        EXPECT_EQ(host.calls.front().kind, CALL_BEGIN);
        EXPECT_EQ(host.calls.front().flags, c.saveFlags);
        for (const SaveCall& call : host.calls) {
            if (call.kind == CALL_GET_ROW) EXPECT_EQ(call.flags, c.requestAfter);
        }
        EXPECT_EQ(host.calls.back().kind, CALL_END);
        // The two words part ways here: in the first row the row fetches see 0x10000 with
        // SAVE_24_TO_24, while SaveEndFn sees 0x10000 alone.
        EXPECT_EQ(host.calls.back().flags, c.saveFlags | c.beginAdds) << "the copy never gets SAVE_24_TO_24";
        EXPECT_EQ(host.count(CALL_GET_ROW), c.beginResult < 1 ? 0u : 2u);
        kernel.expectClean();
    }
}

TEST(PageSaver, UnsupportedDepthCallsNothing) {
    Bitmap bitmap = sampleBitmap();
    // The depths saved elsewhere in these tests are 1, 4, 8 and 24. The check comes before
    // SaveBeginFn, so here, unlike in later failures, SaveEndFn is not called either.
    for (int32_t depth : {0, 2, 16, 32, -1}) {
        KernelCheck kernel;
        resetSaveHost();
        EXPECT_EQ(recordedSave(scratchPath("depth.pcx"), bitmap.get(), depth).result, FLT_ERR_BITS_PER_PIXEL);
        EXPECT_TRUE(saveHost().calls.empty()) << depth;
        EXPECT_EQ(kernel.counters().allCalls, 0u) << depth;
    }
}

// Every failure after SaveBeginFn: SaveEndFn once, last, after the file is
// closed and before the buffers are freed.
TEST(PageSaver, FailuresCleanUpInOrder) {
    struct Case {
        const char* what;
        int32_t depth;
        bool multiPage;  // page 2 of a described one-page file
        int32_t beginResult;
        // Index of the row fetch that fails, counted from 0, or -1 for none; the call number of a
        // kernel fault counts from 1.
        int32_t failingRowCall;
        uint32_t service, call, kind;  // a kernel fault; service COUNT for none
        int32_t result;
        // Two at 24 bits, coded line and plane, and one at 8 bits. The directory copy is not among
        // them: it is freed before SaveEndFn.
        int32_t buffersAtEnd;
    };
    const uint32_t NONE = KERNEL_SERVICE_COUNT;
    const uint32_t F = KERNEL_FAULT_FAIL, S = KERNEL_FAULT_SHORT;
    // The call numbers follow the order of the kernel calls, so an added or moved call shifts
    // them. In a single 8-bit page of 3 rows, write 1 is the header, 2 to 4 are the rows, 5 is the
    // palette marker and 6 the palette; write 3 is thus the second row. At 24 bits write 2 is the
    // first plane of row 1 and write 3 its green plane. With one line buffer at 8 bits, allocation
    // 2 is the directory copy.
    const Case cases[] = {
        {"begin returns 0", 24, false, 0, -1, NONE, 0, 0, 0, 0},
        {"begin returns -3", 8, true, -3, -1, NONE, 0, 0, -3, 0},
        {"coded-line buffer", 24, false, 1, -1, KERNEL_SERVICE_ALLOCATE, 1, F, FLT_ERR_NO_MEMORY, 0},
        {"plane buffer", 24, false, 1, -1, KERNEL_SERVICE_ALLOCATE, 2, F, FLT_ERR_NO_MEMORY, 1},
        {"open", 24, false, 1, -1, KERNEL_SERVICE_OPEN, 1, F, FLT_ERR_CREATE, 2},
        {"open for update", 8, true, 1, -1, KERNEL_SERVICE_OPEN, 1, F, FLT_ERR_CREATE, 1},
        {"directory copy", 8, true, 1, -1, KERNEL_SERVICE_ALLOCATE, 2, F, FLT_ERR_NO_MEMORY, 1},
        {"directory write", 24, true, 1, -1, KERNEL_SERVICE_WRITE, 4, S, FLT_ERR_WRITE, 2},
        {"seek to the end after the update", 8, true, 1, -1, KERNEL_SERVICE_SEEK, 9, F, FLT_ERR_SEEK, 1},
        {"header write", 24, false, 1, -1, KERNEL_SERVICE_WRITE, 1, S, FLT_ERR_WRITE, 2},
        {"row fetch 2", 24, false, 1, 1, NONE, 0, 0, 0, 2},
        {"row fetch 1 returns 7", 8, true, 1, 0, NONE, 0, 0, 0, 1},
        {"coded line write", 8, false, 1, -1, KERNEL_SERVICE_WRITE, 3, F, FLT_ERR_WRITE, 1},
        {"green plane write", 24, false, 1, -1, KERNEL_SERVICE_WRITE, 3, S, FLT_ERR_WRITE, 2},
        {"trailing palette marker", 8, false, 1, -1, KERNEL_SERVICE_WRITE, 5, F, FLT_ERR_WRITE, 1},
        {"trailing palette", 8, false, 1, -1, KERNEL_SERVICE_WRITE, 6, S, FLT_ERR_WRITE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap = sampleBitmap(c.depth, 5, 3);
        std::string path = scratchPath("fault.pcx");
        writeFileBytes(path, Bytes(300, 0x42));
        KernelCheck kernel;
        resetSaveHost();
        SaveHost& host = saveHost();
        host.beginResult = c.beginResult;
        host.failingRowCall = c.failingRowCall;
        // 7 is positive but still ends the save, unlike a 2 from SaveBeginFn; a row fetch's
        // failing result is passed on unchanged.
        host.failingRowResult = c.failingRowCall == 0 ? 7 : 0;
        host.scriptedInfo = true;
        int32_t expected = c.failingRowCall == 0 ? 7 : c.result;
        if (c.service != NONE) kernelTestFailCall(c.service, c.call, c.kind);
        SaveOutcome outcome = recordedSave(path, bitmap.get(), c.depth, c.multiPage ? 2 : 1);
        EXPECT_EQ(outcome.result, expected);
        if (c.service != NONE) EXPECT_EQ(kernel.counters().faultsInjected, 1u) << "the fault did not hit";
        ASSERT_EQ(host.count(CALL_END), 1u);
        const SaveCall& end = host.calls.back();
        EXPECT_EQ(end.kind, CALL_END) << "SaveEndFn is the last callback";
        EXPECT_TRUE(end.sameAddresses);
        EXPECT_EQ(end.filesOpen, 0) << "the file is closed before SaveEndFn";
        EXPECT_EQ(end.blocksLive, c.buffersAtEnd) << "buffers are freed after SaveEndFn";
        if (c.failingRowCall >= 0) EXPECT_EQ(host.count(CALL_GET_ROW), size_t(c.failingRowCall + 1));
        kernel.expectClean();
    }
}

TEST(PageSaver, RowOrderFollowsViewPerspective) {
    // View 4 alone reverses the fetches, 2, 1, 0 for three rows; its neighbours 3 and 5 would
    // expose a test by range instead of by equality.
    for (uint32_t view : {0u, 1u, 3u, 4u, 5u}) {
        Bitmap bitmap = sampleBitmap(8, 5, 3);
        bitmap->handle.viewPerspective = view;
        resetSaveHost();
        std::string path = scratchPath("order.pcx");
        ASSERT_EQ(recordedSave(path, bitmap.get(), 8).result, FLT_SUCCESS);
        EXPECT_EQ(saveHost().rowsFetched(), (view == 4 ? std::vector<int32_t>{2, 1, 0} : std::vector<int32_t>{0, 1, 2}))
            << "viewPerspective " << view;
    }
}

TEST(PageSaver, CodedRows) {
    struct Case {
        const char* what;
        int32_t depth, width;
        std::vector<PaletteEntry> palette;
        Bytes row;    // the first row of the source
        Bytes coded;  // what follows the header
    };
    const PaletteEntry W = {255, 255, 255, 0}, K = {0, 0, 0, 0};
    // A line is padded to an even length and the source's own pad bytes are dropped. The mono line
    // of 16 pixels is 2 bytes, so 0x0F and 0xF0 do not appear; equal bytes become a count 0xC0 + 2
    // = 0xC2 and the value, 0xFF when white comes first in the palette and the bits are inverted.
    // At 24 bits 3 pixels make planes of 4 bytes, the fourth 0 and not 0xEE. Single bytes below
    // 0xC0 stand for themselves.
    const Case cases[] = {
        {"white-then-black mono rows are inverted", 1, 16, {W, K}, {0x00, 0x00, 0x0F, 0xF0}, {0xC2, 0xFF}},
        {"black-then-white mono rows as they are", 1, 16, {K, W}, {0x00, 0x00, 0x0F, 0xF0}, {0xC2, 0x00}},
        {"24-bit planes, pad byte 0",
         24,
         3,
         {},
         {10, 20, 30, 11, 21, 31, 12, 22, 32, 0xEE, 0xEE, 0xEE},
         {10, 11, 12, 0, 20, 21, 22, 0, 30, 31, 32, 0}},
        {"4-bit line of two bytes", 4, 3, {}, {0x12, 0x30, 0xFF, 0xFF}, {0x12, 0x30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap(kernelCreateBitmap(c.width, 1, c.depth));
        std::copy(c.row.begin(), c.row.end(), bitmap->pixels);
        std::copy(c.palette.begin(), c.palette.end(), bitmap->palette);
        resetSaveHost();
        std::string path = scratchPath("rows.pcx");
        ASSERT_EQ(recordedSave(path, bitmap.get(), c.depth).result, FLT_SUCCESS);
        Bytes file = readFileBytes(path);
        ASSERT_GE(file.size(), 128u);
        EXPECT_EQ(Bytes(file.begin() + 128, file.end()), c.coded);
    }
}

TEST(PageSaver, EightBitPageEndsWithItsPalette) {
    Bitmap bitmap = sampleBitmap(8, 7, 2);
    Bytes file = referencePage(bitmap.get(), 8);
    ASSERT_GT(file.size(), 128u + 769u);
    // The trailer is one marker byte, 12, and 256 entries of 3 bytes: 1 + 768 = 769. Entry 2 has
    // its red at offset at + 7 and its blue at at + 9.
    size_t at = file.size() - 769;
    EXPECT_EQ(file[at], 12);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(file[at + 1 + 3 * i], bitmap->palette[i].red);
        ASSERT_EQ(file[at + 3 + 3 * i], bitmap->palette[i].blue);
    }
}

TEST(PageSaver, GetRowFailureAtTheFifthRowKeepsFourRows) {
    Bitmap bitmap = sampleBitmap(8, 4, 6);
    // 4 pixels at 8 bits fill a line without padding, and each row has a single value, so row y is
    // coded as 0xC4 and y + 1.
    for (int32_t y = 0; y < 6; ++y) std::fill_n(bitmap->pixels + 4 * y, 4, uint8_t(y + 1));
    resetSaveHost();
    saveHost().failingRowCall = 4;
    saveHost().failingRowResult = -77;
    std::string path = scratchPath("rows.pcx");
    EXPECT_EQ(recordedSave(path, bitmap.get(), 8).result, -77);
    Bytes file = readFileBytes(path);
    // The four rows already written stay in the file, and neither a fifth row nor the trailing
    // palette follows.
    EXPECT_EQ(Bytes(file.begin() + 128, file.end()), (Bytes{0xC4, 1, 0xC4, 2, 0xC4, 3, 0xC4, 4}));
}

// Sizes a saver cannot work with: nothing is opened, SaveEndFn still comes.
TEST(PageSaver, WorkingBitmapsThatCannotBeSaved) {
    struct Case {
        const char* what;
        int32_t depth, width, bytesPerLine;
        int32_t result;
    };
    // The length needed is rounded up to even: 5 pixels at 8 bits need 6 bytes, so 5 is too few.
    // At 24 bits the comparison is with one plane's line, again 6 bytes, against 4.
    const Case cases[] = {
        {"width 0", 8, 0, 4, FLT_ERR_WRITE},
        {"negative width", 24, -3, 12, FLT_ERR_WRITE},
        {"bytesPerLine below the line length", 8, 5, 5, FLT_ERR_NO_MEMORY},
        {"24-bit bytesPerLine below the plane line", 24, 5, 4, FLT_ERR_NO_MEMORY},
        {"negative bytesPerLine", 1, 8, -4, FLT_ERR_NO_MEMORY},
        {"coded line beyond 32 bits", 8, 0x7FFFFFFF, 0x7FFFFFFF, FLT_ERR_WRITE},
        {"coded line beyond 31 bits", 1, 0x40000000, 0x7FFFFFFF, FLT_ERR_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap = sampleBitmap(8, 8, 2);
        KernelCheck kernel;
        resetSaveHost();
        saveHost().workingResized = true;
        saveHost().workingWidth = c.width;
        saveHost().workingBytesPerLine = c.bytesPerLine;
        std::string path = scratchPath("refused.pcx");
        // Page 2 would otherwise make the saver ask FileInfoFn; that it does not shows the sizes
        // are checked first.
        EXPECT_EQ(recordedSave(path, bitmap.get(), c.depth, 2).result, c.result);
        EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_OPEN], 0u);
        EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_ALLOCATE], 0u);
        EXPECT_EQ(saveHost().count(CALL_FILE_INFO), 0u);
        EXPECT_EQ(saveHost().count(CALL_END), 1u);
        EXPECT_FALSE(fileExists(path));
        kernel.expectClean();
    }
}

// The header's window and line fields are signed 16-bit: a page they cannot
// hold would read back as another size, so it is refused before the target
// is opened, an existing file left as it was. The largest that fit are
// described as they were saved.
TEST(PageSaver, WindowAndLineMustFitTheHeader) {
    struct Case {
        const char* what;
        int32_t depth, width, height;
        int32_t result;
    };
    // The window holds the last column and row, so 32768 is stored as 32767 and fits, while 32769
    // does not. The line field holds bytes rounded up to even: 32766 columns fit at 24 bits, but
    // 32767 columns at 8 bits need 32768 bytes, one more than the field can hold. A width of 70000
    // would be stored as 69999 - 65536 = 4463 and read back as 4464.
    const Case cases[] = {
        {"32768 columns at 1 bit", 1, 32768, 2, FLT_SUCCESS},
        {"32768 rows", 8, 2, 32768, FLT_SUCCESS},
        {"32766 columns at 24 bits", 24, 32766, 1, FLT_SUCCESS},
        {"32769 columns", 1, 32769, 2, FLT_ERR_WRITE},
        {"32769 rows", 1, 8, 32769, FLT_ERR_WRITE},
        {"70000 columns", 8, 70000, 2, FLT_ERR_WRITE},
        {"32767 columns at 8 bits: a line of 32768 bytes", 8, 32767, 2, FLT_ERR_WRITE},
        {"32768 columns at 24 bits: planes of 32768 bytes", 24, 32768, 1, FLT_ERR_WRITE},
    };
    const Bytes before = dcxFileBytes({Bytes(40, 1), Bytes(40, 2)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap(kernelCreateBitmap(c.width, c.height, c.depth));
        ASSERT_TRUE(bitmap);
        std::string path = scratchPath("window.dcx");
        writeFileBytes(path, before);
        KernelCheck kernel;
        resetSaveHost();
        saveHost().scriptedInfo = true;
        saveHost().infoPages = 2;
        // The two-page file and SAVE_APPEND make a page that fits land as page 3, the one read
        // back below.
        EXPECT_EQ(recordedSave(path, bitmap.get(), c.depth, 2, 0, SAVE_APPEND).result, c.result);
        EXPECT_EQ(saveHost().count(CALL_END), 1u);
        kernel.expectClean();
        if (c.result != FLT_SUCCESS) {
            EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_OPEN], 0u);
            EXPECT_EQ(saveHost().count(CALL_FILE_INFO), 0u);
            EXPECT_EQ(readFileBytes(path), before);
            continue;
        }
        const PageLimits describedOnly{1, 1};
        LoadedPage page = loadedPage(path, 3, 4096, &describedOnly);
        EXPECT_EQ(page.infoResult, FLT_SUCCESS);
        EXPECT_EQ(page.info.width, c.width);
        EXPECT_EQ(page.info.height, c.height);
    }
}

TEST(PageSaver, HeightZeroWritesTheHeaderAndSucceeds) {
    for (int32_t depth : {1, 4, 8, 24}) {
        SCOPED_TRACE(depth);
        Bitmap bitmap(kernelCreateBitmap(5, 0, depth));
        resetSaveHost();
        saveHost().scriptedInfo = true;
        saveHost().infoResult = 0;  // not described: a new file with a directory
        std::string path = scratchPath("empty.dcx");
        EXPECT_EQ(recordedSave(path, bitmap.get(), depth, 3).result, FLT_SUCCESS);
        EXPECT_EQ(saveHost().count(CALL_GET_ROW), 0u);
        // Without rows the page is only its header, 4228 bytes with the directory area; at 8 bits
        // the marker and palette are still written, which gives 4997.
        EXPECT_EQ(readFileBytes(path).size(), 4100u + 128u + (depth == 8 ? 769u : 0u));
    }
}

}  // namespace
