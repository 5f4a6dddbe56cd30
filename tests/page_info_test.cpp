// fltInfo: the fields it reports from a page header, the bytes it leaves, and
// its failures.
#include <gtest/gtest.h>
#include <string.h>

#include "testing/load_host.h"

namespace {

// Filled over the whole FileInfo before a call, so a byte that still has this value counts as not
// written. A field set to the very same bytes would go unnoticed.
const uint8_t UNTOUCHED = 0x5A;

// Offsets and sizes of the bytes fltInfo may write.
bool isWrittenByte(size_t offset) {
    // The ranges are half open. The 22 bytes from 0x3C are the compression name: ten UTF-16
    // letters and the closing zero, two bytes each. The gap from 0x34 to 0x38 has to stay as the
    // caller left it.
    return (offset >= 0x04 && offset < 0x08) || (offset >= 0x28 && offset < 0x34) ||
           (offset >= 0x38 && offset < 0x3C + 22) || (offset >= 0x64 && offset < 0x7C);
}

struct InfoCall {
    int32_t result;
    FileInfo info;
};

// Each call writes the file anew under one scratch name, so a result never depends on the file of
// an earlier case.
InfoCall infoOf(const Bytes& file, int32_t page = 1) {
    std::string path = scratchPath("info.pcx");
    writeFileBytes(path, file);
    InfoCall call{};
    // Must come before the call, and replaces the zeros of the initialiser: zeros could not be
    // told from fields that fltInfo sets to 0.
    memset(&call.info, UNTOUCHED, sizeof call.info);
    call.result = describePage(path, page, &call.info);
    return call;
}

// `mayWrite` is a plain function pointer, so a lambda passed here cannot capture anything. The
// loop goes over raw bytes rather than fields, which covers padding and reserved space as well.
void expectUntouched(const FileInfo& info, bool (*mayWrite)(size_t)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (size_t k = 0; k < sizeof info; ++k) {
        if (!mayWrite(k)) EXPECT_EQ(bytes[k], UNTOUCHED) << "byte " << k << " was written";
    }
}

PcxFields window(int16_t width, int16_t height, uint8_t planes, uint8_t bitsPerPlane) {
    PcxFields f;
    // The header holds the last column and row, both inclusive, so 640 pixels give 639 and a width
    // of 0 gives -1. The minimum corner stays at the default of PcxFields.
    f.xMax = static_cast<int16_t>(width - 1);
    f.yMax = static_cast<int16_t>(height - 1);
    f.planes = planes;
    f.bitsPerPlane = bitsPerPlane;
    return f;
}

TEST(PageInfo, FieldsOfAPage) {
    // The corners set below keep the size of 640 by 480 with a start other than zero: 649 - 10 + 1
    // = 640 and 474 - (-5) + 1 = 480. A reader that ignored the minimum or dropped its sign would
    // report another size.
    PcxFields f = window(640, 480, 1, 8);
    f.xMin = 10;
    f.xMax = 649;
    f.yMin = -5;
    f.yMax = 474;
    f.hDpi = 300;
    f.vDpi = -1;  // 0xFFFF
    f.encoding = 0;
    KernelCheck kernel;
    InfoCall call = infoOf(pcxHeaderBytes(f), 3);
    ASSERT_EQ(call.result, FLT_SUCCESS);
    const FileInfo& info = call.info;
    EXPECT_EQ(info.format, FORMAT_PCX);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.imageSize, 307200u);
    const char16_t text[] = u"Run Length";
    // The 22 bytes include the closing zero. The header above says encoding 0, so the name is
    // reported whatever that byte holds.
    EXPECT_EQ(memcmp(info.compression, text, 22), 0);
    EXPECT_EQ(info.viewPerspective, uint32_t{VIEW_TOP_DOWN});
    EXPECT_EQ(info.colorOrder, 0u);
    EXPECT_EQ(info.pageNumber, 1) << "a plain file has page 1 only";
    EXPECT_EQ(info.totalPages, 1);
    EXPECT_EQ(info.xResolution, 300);
    // The resolution is read as a signed 16-bit value, so 0xFFFF arrives as -1 and not as 65535.
    EXPECT_EQ(info.yResolution, -1);
    expectUntouched(info, isWrittenByte);
    kernel.expectClean();
}

TEST(PageInfo, DepthsAndImageSizes) {
    struct Case {
        int16_t width, height;
        uint8_t planes, bitsPerPlane;
        int32_t result;
        int32_t bitsPerPixel;
        uint32_t imageSize;
    };
    // Rows are rounded up to 4 bytes in imageSize. 101 pixels of 24 bits take 303 bytes and count
    // as 304; 101 pixels of 2 bits take 26 and count as 28. Three bits per pixel, as three planes
    // or as one, are reported as depth 4, so 9 pixels need 36 bits and count as 8 bytes. A refused
    // layout reports the plain product, such as 5 * 5 = 25.
    const Case cases[] = {
        {640, 480, 1, 1, FLT_SUCCESS, 1, 38400}, {640, 480, 1, 8, FLT_SUCCESS, 8, 307200},
        {101, 1, 3, 8, FLT_SUCCESS, 24, 304},    {101, 2, 1, 2, FLT_SUCCESS, 2, 2 * 28},
        {9, 3, 3, 1, FLT_SUCCESS, 4, 3 * 8},     {9, 3, 1, 3, FLT_SUCCESS, 4, 3 * 8},
        {9, 3, 4, 1, FLT_SUCCESS, 4, 3 * 8},     {9, 3, 2, 1, FLT_SUCCESS, 2, 3 * 4},
        {9, 3, 1, 4, FLT_SUCCESS, 4, 3 * 8},     {0, 7, 1, 8, FLT_SUCCESS, 8, 0},
        {9, 3, 4, 8, FLT_ERR_FORMAT, 32, 0},     {9, 3, 0, 8, FLT_ERR_FORMAT, 0, 0},
        {9, 3, 1, 5, FLT_ERR_FORMAT, 5, 0},      {9, 3, 3, 3, FLT_ERR_FORMAT, 9, 0},
        {9, 3, 1, 16, FLT_ERR_FORMAT, 16, 0},    {9, 3, 5, 5, FLT_ERR_FORMAT, 25, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.planes) << " planes of " << int(c.bitsPerPlane) << " bits, " << c.width
                                        << " x " << c.height);
        InfoCall call = infoOf(pcxHeaderBytes(window(c.width, c.height, c.planes, c.bitsPerPlane)));
        EXPECT_EQ(call.result, c.result);
        // Checked for refused layouts too, because the caller finds the size and the raw depth
        // filled in even when the result is FLT_ERR_FORMAT.
        EXPECT_EQ(call.info.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(call.info.width, c.width);
        EXPECT_EQ(call.info.height, c.height);
        if (c.result == FLT_SUCCESS) {
            EXPECT_EQ(call.info.imageSize, c.imageSize);
        } else {
            // format, width, height and depth are written before the depth is refused
            expectUntouched(call.info, [](size_t k) { return (k >= 0x04 && k < 0x08) || (k >= 0x28 && k < 0x34); });
        }
    }
}

TEST(PageInfo, HeaderChecks) {
    PcxFields f = window(4, 4, 1, 8);
    struct Case {
        const char* name;
        Bytes file;
        int32_t result;
    };
    // Works on a copy of the fields, so each case differs from the valid header in its version
    // alone.
    auto version = [&f](uint8_t v) {
        PcxFields g = f;
        g.version = v;
        return pcxHeaderBytes(g);
    };
    Bytes notPcx = pcxHeaderBytes(f);
    notPcx[0] = 11;
    Bytes shortHeader = pcxHeaderBytes(f);
    // One byte less than the 128 of a PCX header, so a partly read header must be refused.
    shortHeader.resize(127);
    const Case cases[] = {
        {"version 0", version(0), FLT_SUCCESS},
        {"version 1", version(1), FLT_SUCCESS},
        {"version 5", version(5), FLT_SUCCESS},
        {"version 6", version(6), FLT_ERR_FORMAT},
        {"version 255", version(255), FLT_ERR_FORMAT},
        {"manufacturer 11", notPcx, FLT_ERR_FORMAT},
        {"127 header bytes", shortHeader, FLT_ERR_FORMAT},
        {"empty file", {}, FLT_ERR_FORMAT},
        {"DCX with an empty list", dcxFileBytes({}), FLT_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelCheck kernel;
        InfoCall call = infoOf(c.file);
        EXPECT_EQ(call.result, c.result);
        // Unlike a refused depth, a header that fails these checks leaves the caller's structure
        // wholly untouched, format field included.
        if (c.result != FLT_SUCCESS) expectUntouched(call.info, [](size_t) { return false; });
        kernel.expectClean();
    }
}

TEST(PageInfo, PagesOfADcxFile) {
    Bytes file = dcxFileBytes({pcxHeaderBytes(window(10, 20, 1, 1)), pcxHeaderBytes(window(30, 40, 1, 8)),
                               pcxHeaderBytes(window(50, 60, 3, 8))});
    struct Case {
        int32_t request;
        int32_t page;
        int32_t width;
        int32_t bitsPerPixel;
    };
    // Requests outside the list are clamped instead of refused: 5 gives the last page, 3, while 0
    // and -2 give page 1. The three pages differ in width and depth, so reading the wrong header
    // cannot pass.
    const Case cases[] = {{1, 1, 10, 1}, {2, 2, 30, 8}, {3, 3, 50, 24}, {5, 3, 50, 24}, {0, 1, 10, 1}, {-2, 1, 10, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        InfoCall call = infoOf(file, c.request);
        ASSERT_EQ(call.result, FLT_SUCCESS);
        EXPECT_EQ(call.info.pageNumber, c.page);
        EXPECT_EQ(call.info.totalPages, 3);
        EXPECT_EQ(call.info.width, c.width);
        EXPECT_EQ(call.info.bitsPerPixel, c.bitsPerPixel);
    }
}

TEST(PageInfo, PageOptionsAreNotChanged) {
    std::string path = scratchPath("options.dcx");
    writeFileBytes(path, dcxFileBytes({pcxHeaderBytes(window(1, 1, 1, 8))}));
    PageOptions options{};
    // Page 9 of a one-page file is clamped to 1. The clamped number belongs in info.pageNumber,
    // and the caller's options must still say 9 afterwards.
    options.pageNumber = 9;
    options.flags = PAGE_INSERT;
    PageOptions before = options;
    FileInfo info{};
    InfoRequest request{};
    request.fileHandle = kernelOpen(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    request.info = &info;
    request.pageOptions = &options;
    EXPECT_EQ(filter().fltInfo(&request), FLT_SUCCESS);
    // The handle is still the caller's after fltInfo returns, so the test closes it itself.
    kernelClose(request.fileHandle);
    EXPECT_EQ(info.pageNumber, 1);
    EXPECT_EQ(memcmp(&options, &before, sizeof options), 0);
}

// Either lookup failing to get its buffer makes the page unreadable: FLT_ERR_FORMAT.
TEST(PageInfo, LookupFailureIsFormatError) {
    Bytes file = dcxFileBytes({pcxHeaderBytes(window(3, 3, 1, 8))});
    // The page information takes two lookups with one buffer each. Failing the first and then the
    // second allocation covers both.
    for (uint32_t lookup : {1u, 2u}) {
        SCOPED_TRACE(lookup);
        KernelCheck kernel;
        std::string path = scratchPath("lookup.dcx");
        writeFileBytes(path, file);
        FileInfo info;
        memset(&info, UNTOUCHED, sizeof info);
        kernelTestFailCall(KERNEL_SERVICE_ALLOCATE, lookup, KERNEL_FAULT_FAIL);
        EXPECT_EQ(describePage(path, 1, &info), FLT_ERR_FORMAT);
        // Holds for the second lookup as well, so both must be finished before the first field is
        // written.
        expectUntouched(info, [](size_t) { return false; });
        kernel.expectClean();
    }
}

}  // namespace
