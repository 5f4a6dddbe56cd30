// fltLoad: rows, flags and results of the row callback, the bitmap fields it
// sets, its failures with what they leave, and the memory a load takes.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "testing/load_host.h"
#include "testing/pixel_checks.h"

namespace {

// What a RowCallback saw; one test at a time uses it.
struct RowLog {
    std::vector<Bytes> rows;  // bytesPerLine bytes of each row
    // The vectors grow together: entry k of each belongs to call number k of the callback.
    std::vector<uint32_t> flags;
    std::vector<int32_t> indices;
    std::vector<uint32_t> rowCounts;
    // These two keep the values of the latest call and not a list.
    uint32_t userData = 0;
    uint32_t callbackParam = 0;
    int32_t stopAt = -1;  // row whose call returns stopResult
    int32_t stopResult = 1;
};
// The callback is a plain function and logs into this one object, so it has to be reset before
// each load or the rows of two loads would mix.
RowLog rowLog;

int32_t FLT_API logRow(uint32_t userData, BitmapHandle* bitmap, uint8_t* rowData, uint32_t flags, int32_t rowIndex,
                       uint32_t rowCount, uint32_t callbackParam) {
    // The bytes are copied because the loader takes no new memory in its row loop, so the buffer
    // behind rowData is used again for the next row. A negative bytesPerLine gives an empty row
    // here instead of a range that runs backwards.
    rowLog.rows.emplace_back(rowData, rowData + std::max(bitmap->bytesPerLine, 0));
    rowLog.flags.push_back(flags);
    rowLog.indices.push_back(rowIndex);
    rowLog.rowCounts.push_back(rowCount);
    rowLog.userData = userData;
    rowLog.callbackParam = callbackParam;
    // 1 tells the loader to go on, and any other value ends the load. The default stopAt of -1
    // matches no row, as indices start at 0.
    return rowIndex == rowLog.stopAt ? rowLog.stopResult : 1;
}

// A page of `rows` rows from raw plane lines, coded as one stream (so runs
// cross line and plane ends).
PcxFields fieldsOf(uint8_t planes, uint8_t bitsPerPlane, int16_t planeBytesPerLine, int16_t rows) {
    PcxFields f;
    f.planes = planes;
    f.bitsPerPlane = bitsPerPlane;
    f.planeBytesPerLine = planeBytesPerLine;
    // The width is as many pixels as one plane line can hold: 2 bytes of 1-bit pixels give 16, so
    // xMax is 15. The maximum with 1 avoids a division by zero for the cases that ask for planes
    // of 0 bits.
    f.xMax = static_cast<int16_t>(planeBytesPerLine * 8 / std::max(bitsPerPlane, uint8_t(1)) - 1);
    f.yMax = static_cast<int16_t>(rows - 1);
    f.hDpi = 150;
    f.vDpi = -1;
    return f;
}

// 256-colour pages get a trailing palette of greys unless a tail is given.
Bytes pageOf(const PcxFields& fields, const Bytes& raw, const Bytes& tail = {}) {
    Bytes greys(768);
    // Entry n becomes the triple n, n, n: bytes 0 to 2 are 0, bytes 3 to 5 are 1, and byte 767 is
    // 255.
    for (size_t k = 0; k < greys.size(); ++k) greys[k] = static_cast<uint8_t>(k / 3);
    // The test is on the product, so a header of two 4-bit planes gets the grey palette as well.
    // To build a 256-colour page with no palette, the parts have to be joined without this
    // function.
    bool paletted = fields.planes * fields.bitsPerPlane == 8 && tail.empty();
    return joinBytes({pcxHeaderBytes(fields), rleCode(raw), paletted ? trailingPaletteBytes(greys) : tail});
}

// Raw plane data with runs and literals, `bytes` long.
Bytes patterned(size_t bytes, uint8_t seed) {
    Bytes raw(bytes);
    // Of every seven bytes the first three are equal and the other four change with k, which gives
    // the coder a run and then single bytes.
    for (size_t k = 0; k < bytes; ++k) raw[k] = static_cast<uint8_t>(k % 7 < 3 ? seed : seed + k * 13);
    return raw;
}

// Pages written under the default name replace each other, so a test that needs two files at once
// must name them.
std::string writePage(const Bytes& bytes, const char* name = "page.pcx") {
    std::string path = scratchPath(name);
    writeFileBytes(path, bytes);
    return path;
}

int32_t loadLogged(const std::string& path, KernelBitmap* bitmap, uint32_t readBufferSize = 4096, int32_t page = 1) {
    // Clears stopAt and stopResult too. A test that sets them has to call loadInto itself.
    rowLog = RowLog{};
    return loadInto(path, bitmap, page, readBufferSize, logRow, 0x1234, 0x5678);
}

TEST(PageLoader, RowFlagsIndicesAndArguments) {
    struct Case {
        int32_t height;
        std::vector<uint32_t> flags;
    };
    // The bits add up by position: 0x3 is on every row, 0x4 marks the first and 0x8 the last. A
    // single row is both, 0x3 + 0x4 + 0x8 = 0xF, and of two rows the first gets 0x7 and the second
    // 0xB.
    const Case cases[] = {{1, {0xF}}, {2, {0x7, 0xB}}, {4, {0x7, 0x3, 0x3, 0xB}}};
    std::string path = writePage(pageOf(fieldsOf(1, 8, 4, 4), patterned(16, 1)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        KernelCheck kernel;
        // The bitmap's height decides how many rows are delivered and which one is flagged as
        // last. The page itself has four rows in each case.
        Bitmap bitmap(kernelCreateBitmap(4, c.height, 8));
        EXPECT_EQ(loadLogged(path, bitmap.get()), FLT_SUCCESS);
        EXPECT_EQ(rowLog.flags, c.flags);
        std::vector<int32_t> indices(c.height);
        for (int32_t r = 0; r < c.height; ++r) indices[r] = r;
        EXPECT_EQ(rowLog.indices, indices);
        EXPECT_EQ(rowLog.rowCounts, std::vector<uint32_t>(c.height, 1));
        EXPECT_EQ(rowLog.userData, 0x1234u);
        EXPECT_EQ(rowLog.callbackParam, 0x5678u);
        kernel.expectClean();
    }
}

TEST(PageLoader, CallbackResultEndsTheLoad) {
    struct Case {
        int32_t stopAt;
        int32_t stopResult;
        size_t rowsDelivered;
    };
    // The value of the callback is returned unchanged, be it 0, 2 or -77. The row that stops the
    // load has been delivered, so stopping at row 5 leaves six rows in the log.
    const Case cases[] = {{5, 0, 6}, {0, 2, 1}, {2, -77, 3}, {7, 1, 8}};
    std::string path = writePage(pageOf(fieldsOf(1, 8, 4, 8), patterned(32, 1)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt);
        KernelCheck kernel;
        Bitmap bitmap(kernelCreateBitmap(4, 8, 8));
        rowLog = RowLog{};
        rowLog.stopAt = c.stopAt;
        rowLog.stopResult = c.stopResult;
        EXPECT_EQ(loadInto(path, bitmap.get(), 1, 4096, logRow), c.stopResult);
        EXPECT_EQ(rowLog.rows.size(), c.rowsDelivered);
        // A stop by the callback leaves the bitmap and its pixels with the caller, unlike the
        // loader's own failures once it has accepted the header.
        EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_RELEASE_BITMAP], 0u);
        EXPECT_NE(bitmap->pixels, nullptr);
        kernel.expectClean();
    }
}

TEST(PageLoader, BitmapFieldsAndColourOrder) {
    struct Case {
        uint32_t colorOrder;
        uint32_t after;
    };
    // Order 1 is kept, and the other values tried here are set to 0.
    const Case cases[] = {{0, 0}, {1, 1}, {7, 0}, {0xFFFFFFFF, 0}};
    std::string path = writePage(pageOf(fieldsOf(1, 1, 2, 2), patterned(4, 1)));
    for (const Case& c : cases) {
        Bitmap bitmap(kernelCreateBitmap(16, 2, 1));
        bitmap->handle.colorOrder = c.colorOrder;
        // Set to the opposite of what the loader stores, so the check below fails if the loader
        // leaves the field alone.
        bitmap->handle.viewPerspective = VIEW_BOTTOM_UP;
        EXPECT_EQ(loadLogged(path, bitmap.get()), FLT_SUCCESS);
        EXPECT_EQ(bitmap->handle.colorOrder, c.after) << c.colorOrder;
        EXPECT_EQ(bitmap->handle.viewPerspective, uint32_t{VIEW_TOP_DOWN});
        EXPECT_EQ(bitmap->handle.xResolution, 150);
        EXPECT_EQ(bitmap->handle.yResolution, -1);
        EXPECT_EQ(bitmap->handle.colorCount, 2);
    }
}

TEST(PageLoader, HeightZeroSetsTheBitmapAndDeliversNothing) {
    KernelCheck kernel;
    std::string path = writePage(pageOf(fieldsOf(1, 4, 2, 1), patterned(2, 1)));
    Bitmap bitmap(kernelCreateBitmap(4, 0, 4));
    EXPECT_EQ(loadLogged(path, bitmap.get()), FLT_SUCCESS);
    EXPECT_TRUE(rowLog.rows.empty());
    // The palette, the resolution and the buffers come before the row loop, so a bitmap without
    // rows still gets them: 4 bits per pixel make 16 colours.
    EXPECT_EQ(bitmap->handle.colorCount, 16);
    EXPECT_EQ(bitmap->handle.xResolution, 150);
    KernelCounters counters = kernel.counters();
    EXPECT_EQ(counters.calls[KERNEL_SERVICE_ALLOCATE], 3u) << "lookup, line and read buffers";
    EXPECT_EQ(counters.calls[KERNEL_SERVICE_SET_PALETTE], 1u);
    kernel.expectClean();
}

TEST(PageLoader, PageOptionsAreNotChanged) {
    std::string path = writePage(dcxFileBytes({pageOf(fieldsOf(1, 8, 2, 1), {1, 2})}));
    Bitmap bitmap(kernelCreateBitmap(2, 1, 8));
    PageOptions options{};
    // The file has one page, so 5 is clamped to page 1. The clamped number must not be written
    // back into the caller's options.
    options.pageNumber = 5;
    options.flags = PAGE_REPLACE;
    LoadRequest request = loadRequest(path, bitmap.get(), &options, 64);
    EXPECT_EQ(filter().fltLoad(&request), FLT_SUCCESS);
    EXPECT_EQ(options.pageNumber, 5);
    EXPECT_EQ(options.flags, PAGE_REPLACE);
    // Shows that page 1 was in fact loaded, since its row holds the bytes 1 and 2.
    EXPECT_EQ(bitmap->pixels[1], 2);
}

// Rows in the page's own layout, whatever the bitmap's depth.
TEST(PageLoader, RowLayouts) {
    struct Case {
        const char* name;
        uint8_t planes, bitsPerPlane;
        Bytes raw;  // one row of plane lines
        Bytes row;  // the bytes the row fills
        int32_t bitmapDepth;
    };
    const Case cases[] = {
        {"one 8-bit plane", 1, 8, {0x10, 0xC5, 0x30, 0x40}, {0x10, 0xC5, 0x30, 0x40}, 8},
        {"one 8-bit plane into a 32-bit bitmap", 1, 8, {0x10, 0x20}, {0x10, 0x20}, 32},
        {"one 4-bit plane into a 16-bit bitmap", 1, 4, {0x12, 0x34}, {0x12, 0x34}, 16},
        {"two 1-bit planes", 2, 1, {0xFF, 0x00, 0x00, 0xFF}, {0x55, 0x55, 0xAA, 0xAA}, 2},
        {"three 1-bit planes", 3, 1, {0x80, 0x00, 0x00, 0x00, 0x80, 0x00}, {0x50, 0, 0, 0, 0, 0, 0, 0}, 4},
        {"four 1-bit planes", 4, 1, {0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 8}, 4},
        {"three 8-bit planes", 3, 8, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 2, 4, 6}, 24},
        {"four 8-bit planes", 4, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 3, 5, 2, 4, 6}, 32},
        {"six 1-bit planes", 6, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 3, 5, 2, 4, 6}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelCheck kernel;
        // Six raw bytes in three planes give lines of 2 bytes. The raw bytes of a case must divide
        // evenly by its planes.
        int16_t planeBytes = static_cast<int16_t>(c.raw.size() / c.planes);
        std::string path = writePage(pageOf(fieldsOf(c.planes, c.bitsPerPlane, planeBytes, 1), c.raw));
        // The bitmap is a single pixel, far smaller than the row length set next. This works
        // because logRow copies from the row it is handed and does not write to the bitmap's
        // pixels.
        Bitmap bitmap(kernelCreateBitmap(1, 1, c.bitmapDepth));
        // a host row far longer than the page's: the row still spans it, zero past the filled bytes
        bitmap->handle.bytesPerLine = 64;
        ASSERT_EQ(loadLogged(path, bitmap.get()), FLT_SUCCESS);
        ASSERT_EQ(rowLog.rows.size(), 1u);
        Bytes expected = c.row;
        // The loader must clear its row up to the host's length, otherwise old memory would reach
        // the callback behind the page's bytes.
        expected.resize(64, 0);
        EXPECT_EQ(rowLog.rows[0], expected);
        kernel.expectClean();
    }
}

// Rows past the end of the data, and past a page of a DCX file, are zero or
// whatever follows; every row is delivered.
TEST(PageLoader, DataEndingEarly) {
    KernelCheck kernel;
    Bytes raw = {1, 2, 3, 4, 5, 6};
    std::string path = writePage(pageOf(fieldsOf(1, 4, 4, 3), raw));
    Bitmap bitmap(kernelCreateBitmap(8, 4, 4));
    // The data is 6 bytes long against lines of 4, so row 1 is cut in the middle and its rest is
    // zero. The bitmap also has one row more than the page's header. Neither is an error: four
    // rows arrive and the result is success.
    EXPECT_EQ(loadLogged(path, bitmap.get(), 3), FLT_SUCCESS);
    ASSERT_EQ(rowLog.rows.size(), 4u);
    EXPECT_EQ(Bytes(rowLog.rows[0].begin(), rowLog.rows[0].begin() + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Bytes(rowLog.rows[1].begin(), rowLog.rows[1].begin() + 4), (Bytes{5, 6, 0, 0}));
    EXPECT_EQ(rowLog.rows[2], Bytes(4, 0));
    EXPECT_EQ(rowLog.rows[3], Bytes(4, 0));
    kernel.expectClean();

    // page 1 of a DCX file read on into page 2's header
    Bytes page1 = pageOf(fieldsOf(1, 4, 4, 1), {9, 9, 9, 9});
    // The loader does not stop at the next page's offset. With page 1 used up, the second row is
    // decoded from page 2's header, whose first bytes 10 and 5 lie below 0xC0 and so stand for
    // themselves.
    path = writePage(dcxFileBytes({page1, page1}), "two.dcx");
    Bitmap tall(kernelCreateBitmap(8, 2, 4));
    EXPECT_EQ(loadLogged(path, tall.get()), FLT_SUCCESS);
    ASSERT_EQ(rowLog.rows.size(), 2u);
    EXPECT_EQ(Bytes(rowLog.rows[1].begin(), rowLog.rows[1].begin() + 2), (Bytes{10, 5})) << "page 2's header";
}

// The counts tell how far a load got: `allocations` includes the call that was made to fail, and
// `releases` is 1 once the loader has taken on giving up the host's bitmap.
struct FailureCase {
    const char* name;
    Bytes file;  // empty: no file
    int32_t bitmapDepth;
    bool nullName;
    // The fault hits call number faultCall of this service, counted from 1, so the cases depend on
    // the order of the loader's calls.
    uint32_t faultService;  // KERNEL_SERVICE_COUNT: no fault
    uint32_t faultCall;
    int32_t result;
    uint32_t releases;
    uint32_t allocations;  // allocate calls made
};

TEST(PageLoader, FailuresAndWhatTheyLeave) {
    const Bytes eightBit = pageOf(fieldsOf(1, 8, 4, 2), patterned(8, 1), trailingPaletteBytes(Bytes(768, 3)));
    const Bytes planar = pageOf(fieldsOf(4, 1, 2, 2), patterned(16, 1));
    Bytes shortHeader = pcxHeaderBytes(fieldsOf(1, 8, 4, 2));
    // 100 bytes are less than a whole header of 128.
    shortHeader.resize(100);
    Bytes notPcx = eightBit;
    notPcx[0] = 9;
    auto header = [](uint8_t planes, uint8_t bitsPerPlane, int16_t planeBytes) {
        return pageOf(fieldsOf(planes, bitsPerPlane, planeBytes, 2), patterned(40, 1));
    };
    const uint32_t none = KERNEL_SERVICE_COUNT;
    // The cases follow the order of the checks: depth, name, open, lookup, header and plane
    // layout, and up to there the bitmap is not released. Later failures release it once.
    // Allocation 1 is the lookup and 2 the line buffer; a planar page adds the merged row as 3,
    // which moves the read buffer from 3 to 4. An 8-bit page seeks to its palette first, so its
    // seek to the rows is number 5 where the planar page has number 4.
    const FailureCase cases[] = {
        {"depth 3 is checked before the name", eightBit, 3, true, none, 0, FLT_ERR_BITS_PER_PIXEL, 0, 0},
        {"depth 0", eightBit, 0, false, none, 0, FLT_ERR_BITS_PER_PIXEL, 0, 0},
        {"no file name", eightBit, 8, true, none, 0, FLT_ERR_PARAMETER, 0, 0},
        {"no such file", {}, 8, false, none, 0, FLT_ERR_OPEN, 0, 0},
        {"open fails", eightBit, 8, false, KERNEL_SERVICE_OPEN, 1, FLT_ERR_OPEN, 0, 0},
        {"lookup cannot allocate", eightBit, 8, false, KERNEL_SERVICE_ALLOCATE, 1, FLT_ERR_NO_MEMORY, 0, 1},
        {"short header", shortHeader, 8, false, none, 0, FLT_ERR_FORMAT, 0, 1},
        {"manufacturer 9", notPcx, 8, false, none, 0, FLT_ERR_FORMAT, 0, 1},
        {"empty DCX list", dcxFileBytes({}), 8, false, none, 0, FLT_ERR_FORMAT, 0, 1},
        {"no planes", header(0, 8, 4), 8, false, none, 0, FLT_ERR_FORMAT, 0, 1},
        {"two 8-bit planes", header(2, 8, 4), 8, false, none, 0, FLT_ERR_FORMAT, 0, 1},
        {"two 4-bit planes", header(2, 4, 4), 8, false, none, 0, FLT_ERR_FORMAT, 0, 1},
        {"two 0-bit planes", header(2, 0, 4), 8, false, none, 0, FLT_ERR_FORMAT, 0, 1},
        {"planeBytesPerLine 0", header(1, 8, 0), 8, false, none, 0, FLT_ERR_FORMAT, 0, 1},
        {"planeBytesPerLine -2", header(3, 8, -2), 8, false, none, 0, FLT_ERR_FORMAT, 0, 1},
        {"palette seek fails", eightBit, 8, false, KERNEL_SERVICE_SEEK, 4, FLT_ERR_SEEK, 1, 1},
        {"seek to the rows after the palette fails", eightBit, 8, false, KERNEL_SERVICE_SEEK, 5, FLT_ERR_SEEK, 1, 1},
        {"seek to the rows fails", planar, 4, false, KERNEL_SERVICE_SEEK, 4, FLT_ERR_SEEK, 1, 1},
        {"palette before the start of the file", joinBytes({pcxHeaderBytes(fieldsOf(1, 8, 4, 2)), patterned(8, 1)}), 8,
         false, none, 0, FLT_ERR_SEEK, 1, 1},
        {"line buffer", eightBit, 8, false, KERNEL_SERVICE_ALLOCATE, 2, FLT_ERR_NO_MEMORY, 1, 2},
        {"read buffer", eightBit, 8, false, KERNEL_SERVICE_ALLOCATE, 3, FLT_ERR_NO_MEMORY, 1, 3},
        {"planar line buffer", planar, 4, false, KERNEL_SERVICE_ALLOCATE, 2, FLT_ERR_NO_MEMORY, 1, 2},
        {"merged row buffer", planar, 4, false, KERNEL_SERVICE_ALLOCATE, 3, FLT_ERR_NO_MEMORY, 1, 3},
        {"planar read buffer", planar, 4, false, KERNEL_SERVICE_ALLOCATE, 4, FLT_ERR_NO_MEMORY, 1, 4},
        {"failed data read is no failure", eightBit, 8, false, KERNEL_SERVICE_READ, 5, FLT_SUCCESS, 0, 3},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.file.empty() ? scratchPath("missing.pcx") : writePage(c.file);
        Bitmap bitmap(kernelCreateBitmap(4, 2, 8));
        // Set behind the kernel's back after creation, so that depths such as 3 and 0 reach the
        // loader on a bitmap that was made with a valid depth.
        bitmap->handle.bitsPerPixel = c.bitmapDepth;
        // The pages built by fieldsOf carry 150, so 77 still being there means the loader has not
        // written the field.
        bitmap->handle.xResolution = 77;
        // Made after the file and the bitmap, so that their setup is not counted. Some cases
        // expect no kernel call at all.
        KernelCheck kernel;
        if (c.faultService != none) kernelTestFailCall(c.faultService, c.faultCall, KERNEL_FAULT_FAIL);
        rowLog = RowLog{};
        PageOptions options{};
        options.pageNumber = 1;
        LoadRequest request{};
        request.fileName = c.nullName ? nullptr : path.c_str();
        request.bitmap = &bitmap->handle;
        request.rowCallback = logRow;
        request.readBufferSize = 4096;
        request.pageOptions = &options;
        EXPECT_EQ(filter().fltLoad(&request), c.result);
        KernelCounters counters = kernel.counters();
        EXPECT_EQ(counters.calls[KERNEL_SERVICE_RELEASE_BITMAP], c.releases);
        EXPECT_EQ(counters.calls[KERNEL_SERVICE_ALLOCATE], c.allocations);
        // Ties the two together: pixels are gone exactly when a release was counted, so a caller
        // can tell from the handle that it no longer owns them.
        EXPECT_EQ(bitmap->pixels == nullptr, c.releases > 0);
        if (c.result == FLT_ERR_FORMAT || c.result == FLT_ERR_OPEN) {
            EXPECT_EQ(bitmap->handle.xResolution, 77) << "the bitmap was touched";
        }
        // The failed data read is the one case with a success result, and its rows are delivered.
        if (c.result != FLT_SUCCESS) EXPECT_TRUE(rowLog.rows.empty());
        // Both are refused before the file is touched, so not even an open may be counted.
        if (c.result == FLT_ERR_BITS_PER_PIXEL || c.result == FLT_ERR_PARAMETER) EXPECT_EQ(counters.allCalls, 0u);
        kernel.expectClean();
    }
}

// The size arithmetic of the host's row length does not wrap.
TEST(PageLoader, HugeHostRowIsAskedForWhole) {
    std::string path = writePage(pageOf(fieldsOf(3, 8, 4, 1), patterned(12, 1)));
    for (int32_t bytesPerLine : {0x7FFFFFFF, 0x7FFFFFF0}) {
        KernelCheck kernel;
        Bitmap bitmap(kernelCreateBitmap(4, 1, 24));
        // Set on the handle after creation, as real pixels of this size are not wanted. 0x7FFFFFFF
        // + 20 is 0x80000013, which is past the signed range but still fits the unsigned size.
        bitmap->handle.bytesPerLine = bytesPerLine;
        // the merged row buffer is the second block of the load
        kernelTestFailCall(KERNEL_SERVICE_ALLOCATE, 3, KERNEL_FAULT_FAIL);
        // The trace records the size asked for even though the allocation is made to fail, so the
        // sum can be checked without taking two gigabytes.
        kernelTestTrace(1);
        EXPECT_EQ(loadLogged(path, bitmap.get()), FLT_ERR_NO_MEMORY);
        std::vector<KernelTraceEntry> trace(64);
        trace.resize(std::min<uint32_t>(kernelTestTraceGet(trace.data(), 64), 64));
        kernelTestTrace(0);
        std::vector<uint32_t> sizes;
        for (const KernelTraceEntry& e : trace) {
            if (e.service == KERNEL_SERVICE_ALLOCATE) sizes.push_back(e.arg1);
        }
        // In order: the lookup, the line buffer for three planes of 4 bytes plus 8, and the merged
        // row at the host's length plus 20. The load ends at the third, so no read buffer follows.
        EXPECT_EQ(sizes, (std::vector<uint32_t>{4100, 3 * 4 + 8, static_cast<uint32_t>(bytesPerLine) + 20}));
        kernel.expectClean();
    }
    // a negative host row length leaves the page's own sizes
    KernelCheck kernel;
    Bitmap bitmap(kernelCreateBitmap(4, 1, 24));
    bitmap->handle.bytesPerLine = -1000;
    // The row sizes must come from the page here. logRow records empty rows for a negative length,
    // so the result and the clean kernel are what is checked.
    EXPECT_EQ(loadLogged(path, bitmap.get()), FLT_SUCCESS);
    kernel.expectClean();
}

std::vector<uint32_t> allocationSizes(const std::string& path, int32_t height) {
    Bitmap bitmap(kernelCreateBitmap(16, height, 24));
    kernelTestTrace(1);
    // The read buffer is set to 512 so that it can be recognised as the last size in the list.
    EXPECT_EQ(loadInto(path, bitmap.get(), 1, 512), FLT_SUCCESS);
    // A tall page makes many read calls, and they share the trace with the allocations. The array
    // must be large enough for both, or blocks taken late in the load would be missed.
    std::vector<KernelTraceEntry> trace(1u << 16);
    uint32_t n = std::min<uint32_t>(kernelTestTraceGet(trace.data(), 1u << 16), 1u << 16);
    kernelTestTrace(0);
    std::vector<uint32_t> sizes;
    for (uint32_t k = 0; k < n; ++k) {
        if (trace[k].service == KERNEL_SERVICE_ALLOCATE) sizes.push_back(trace[k].arg1);
    }
    return sizes;
}

// Memory of a load does not grow with the page: the same blocks for 10 rows as
// for 20000, none taken in the row loop.
TEST(PageLoader, MemoryDoesNotDependOnHeight) {
    KernelCheck kernel;
    PcxFields fields = fieldsOf(3, 8, 16, 20000);
    std::string tall = writePage(pageOf(fields, patterned(3 * 16 * 20000, 5)), "tall.pcx");
    // The height is the one field that changes, so the two headers ask for the same line lengths.
    fields.yMax = 9;
    std::string low = writePage(pageOf(fields, patterned(3 * 16 * 10, 5)), "low.pcx");
    std::vector<uint32_t> lowSizes = allocationSizes(low, 10);
    std::vector<uint32_t> tallSizes = allocationSizes(tall, 20000);
    // The lookup block, a line of three planes of 16 bytes plus 8, the merged row of 48 bytes plus
    // 20, and the read buffer. An allocation in the row loop would show as further entries.
    EXPECT_EQ(lowSizes, (std::vector<uint32_t>{4100, 3 * 16 + 8, 3 * 16 + 20, 512}));
    EXPECT_EQ(tallSizes, lowSizes);
    kernel.expectClean();
}

// Fixture pages of every layout load the same with any read block size, also
// one that puts a marker last in a block and its value first in the next.
TEST(PageLoader, BlockSizeDoesNotChangeTheRows) {
    struct Page {
        const char* name;
        PcxFields fields;
        Bytes raw;
        Bytes tail;
    };
    Bytes triples(768);
    for (size_t k = 0; k < triples.size(); ++k) triples[k] = static_cast<uint8_t>(k * 7);
    // Each raw length is planes * planeBytesPerLine * rows, for example 3 * 2 * 6 = 36. The
    // comparison with the raw lines at the end of the test reads past the data if the two do not
    // match.
    const Page pages[] = {
        {"1-bit", fieldsOf(1, 1, 4, 6), patterned(24, 0xF0), {}},
        {"2-bit", fieldsOf(1, 2, 4, 6), patterned(24, 0xC3), {}},
        {"4-bit", fieldsOf(1, 4, 6, 5), patterned(30, 0x11), {}},
        {"two planes", fieldsOf(2, 1, 2, 6), patterned(24, 0xE1), {}},
        {"three planes", fieldsOf(3, 1, 2, 6), patterned(36, 0xD2), {}},
        {"four planes", fieldsOf(4, 1, 2, 6), patterned(48, 0xC7), {}},
        {"8-bit", fieldsOf(1, 8, 10, 7), patterned(70, 0xFE), trailingPaletteBytes(triples)},
        {"24-bit", fieldsOf(3, 8, 6, 5), patterned(90, 0xCC), {}},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.name);
        // Kept apart from the file because the position of the first marker is searched in the
        // coded data alone, without header or palette.
        Bytes coded = rleCode(p.raw);
        std::string path = writePage(joinBytes({pcxHeaderBytes(p.fields), coded, p.tail}));
        // a block whose last byte is the first marker of the data
        size_t marker = std::find_if(coded.begin(), coded.end(), [](uint8_t b) { return b >= 0xC0; }) - coded.begin();
        // Without a marker in the data the last block size would not split a marker from its
        // value.
        ASSERT_LT(marker, coded.size());
        // The block is larger than the whole file, so the reference is decoded without a run being
        // cut by a refill.
        LoadedPage reference = loadedPage(path, 1, 65536);
        ASSERT_EQ(reference.loadResult, FLT_SUCCESS);
        // With blocks of 1 byte, every marker is parted from its value, so the decoder has to
        // carry its state over each refill. Sizes 2 and 3 move the cuts to other places.
        for (uint32_t blockSize : {1u, 2u, 3u, static_cast<uint32_t>(marker + 1)}) {
            KernelCheck kernel;
            LoadedPage got = loadedPage(path, 1, blockSize);
            ASSERT_EQ(got.loadResult, FLT_SUCCESS) << "block " << blockSize;
            EXPECT_TRUE(sameBytes(*got.bitmap, *reference.bitmap)) << "block " << blockSize;
            // The palette is compared in full for every layout, since the read block size must not
            // affect it either.
            EXPECT_EQ(memcmp(got.bitmap->palette, reference.bitmap->palette, sizeof got.bitmap->palette), 0);
            kernel.expectClean();
        }
        // and the rows are the raw lines, for the single-plane pages
        if (p.fields.planes == 1) {
            int32_t planeBytes = p.fields.planeBytesPerLine;
            for (int32_t y = 0; y < reference.height(); ++y) {
                // Compares planeBytes bytes, the part of the bitmap row that the page fills, and
                // leaves out what may follow it.
                EXPECT_EQ(memcmp(reference.row(y), &p.raw[size_t(y) * planeBytes], planeBytes), 0) << "row " << y;
            }
        }
    }
}

}  // namespace
