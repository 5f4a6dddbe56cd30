// The filter over built-in pages with the kernel under test: a page of each
// depth saved over a longer file and read back, and a DCX file built by a
// save, an append, an insert and a delete. Each file written must have its
// known checksum (what the filter writes with a kernel that behaves as it
// should), and each page read back must hold the rows saved.
#include <string.h>

#include "../interface/flt_result.h"
#include "../interface/kernel.h"
#include "checks.h"

namespace {

// Drives the filter's info, load, save and delete exports on built-in 37x23 pages and reports
// whether the bytes on disk and the rows read back are right. makePage builds a page from a seed;
// save and loadsAs wrap the requests, and the filter calls back for the page's rows and palette or
// to hand over loaded rows. Those callbacks work on saving, rowBuffer and loaded, which are set
// just before each request, so requests must not overlap. checkPages does the single pages first,
// then a DCX file whose four steps depend on their order.
enum : int32_t { WIDTH = 37, HEIGHT = 23 };

// Addresses in the exports table are cast to these types, so the compiler cannot catch a mismatch:
// signature and calling convention must agree with the exports.
typedef int32_t(FLT_API* InfoExport)(InfoRequest*);
typedef int32_t(FLT_API* LoadExport)(LoadRequest*);
typedef int32_t(FLT_API* SaveExport)(SaveRequest*);
typedef int32_t(FLT_API* DeleteExport)(DeleteRequest*);

InfoExport infoExport() { return reinterpret_cast<InfoExport>(exports[EXPORT_fltInfo].address); }

// Bytes of a row that hold pixels, the last perhaps in part: 37 pixels take 5, 19, 37 and 111
// bytes at 1, 4, 8 and 24 bits.
int32_t usedBytes(int32_t bitsPerPixel) { return (WIDTH * bitsPerPixel + 7) / 8; }
// Rows are padded to whole 32-bit words, which gives 8, 20, 40 and 112 bytes for the same depths.
int32_t stride(int32_t bitsPerPixel) { return (WIDTH * bitsPerPixel + 31) / 32 * 4; }

// The filter gets pointers to handle and palette during a save, so a page must stay in place until
// save returns.
struct Page {
    int32_t bitsPerPixel;
    std::vector<uint8_t> pixels;
    BitmapHandle handle;
    SavePalette palette;
};

// Rows of a pattern, with the bits and bytes past each row's pixels 0.
Page makePage(int32_t bitsPerPixel, uint32_t seed) {
    Page page{};
    page.bitsPerPixel = bitsPerPixel;
    const int32_t used = usedBytes(bitsPerPixel), bytesPerLine = stride(bitsPerPixel);
    const std::vector<uint8_t> bytes = pattern(static_cast<size_t>(bytesPerLine) * HEIGHT, seed);
    // The padding has to be 0 because takeRow copies only the used bytes into a zeroed buffer and
    // loadsAs compares whole buffers; pattern bytes left there would fail a correct load.
    page.pixels.assign(bytes.size(), 0);
    const int32_t lastBits = WIDTH * bitsPerPixel % 8;
    for (int32_t y = 0; y < HEIGHT; ++y) {
        uint8_t* row = &page.pixels[static_cast<size_t>(y) * bytesPerLine];
        memcpy(row, &bytes[static_cast<size_t>(y) * bytesPerLine], static_cast<size_t>(used));
        // Keeps the high bits that belong to pixels: at 1 bit 37 % 8 = 5 bits remain and the mask
        // is 0xF8, at 4 bits 148 % 8 = 4 and it is 0xF0. At 8 and 24 bits the last byte is full.
        if (lastBits != 0) row[used - 1] &= static_cast<uint8_t>(0xFF << (8 - lastBits));
    }
    for (int i = 0; i < 256; ++i) {
        // Values wrap to 8 bits, and the seed makes blue differ between pages: entry 255 with seed
        // 21 is 1785 + 21 = 1806, stored as 14.
        page.palette.entries[i] = {static_cast<uint8_t>(i * 7 + seed), static_cast<uint8_t>(255 - i),
                                   static_cast<uint8_t>(i * 3), 0};
    }
    // Black first, then white: the opposite order would make fillHeaderPalette ask for inverted
    // rows.
    if (bitsPerPixel == 1) {
        page.palette.entries[0] = {0, 0, 0, 0};
        page.palette.entries[1] = {255, 255, 255, 0};
    }
    page.handle.width = WIDTH;
    page.handle.height = HEIGHT;
    page.handle.bitsPerPixel = bitsPerPixel;
    page.handle.bytesPerLine = bytesPerLine;
    page.handle.viewPerspective = VIEW_TOP_DOWN;
    // The two resolutions differ from each other and from page to page (seed 11 gives 83 and 107),
    // so loadsAs notices swapped fields or another page's header.
    page.handle.xResolution = static_cast<int32_t>(72 + seed);
    page.handle.yResolution = static_cast<int32_t>(96 + seed);
    return page;
}

// The page being saved, for the callbacks.
Page* saving = nullptr;
std::vector<uint8_t> rowBuffer;
// The rows being loaded.
std::vector<uint8_t> loaded;

// Asks fltInfo through an open handle instead of a file name, and closes the handle whatever the
// result.
int32_t describe(const char* path, int32_t pageNumber, FileInfo* info) {
    KernelFile file = openFile(path, KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    if (file == KERNEL_NO_FILE) return FLT_ERR_OPEN;
    PageOptions options{};
    options.pageNumber = pageNumber;
    InfoRequest request{};
    request.fileHandle = file;
    request.info = info;
    request.pageOptions = &options;
    const int32_t result = infoExport()(&request);
    closeFile(file);
    return result;
}

// A host's answer: what fltInfo says of page 1 of a file that exists.
int32_t FLT_API fileInfo(const char* fileName, FileInfo* info, uint32_t, uint32_t, uint32_t) {
    // For a null name or a missing file the answer is 0 and info is left as it was.
    return fileName != nullptr && exists(fileName) ? describe(fileName, 1, info) : 0;
}

// Lends the filter the page's own handle and palette and the shared row buffer. The working bitmap
// therefore has the depth the request asks for, and no conversion is involved.
int32_t FLT_API saveBegin(BitmapHandle*, BitmapHandle** workingBitmap, int32_t, uint32_t*, uint8_t** row, uint32_t,
                          uint32_t, uint32_t, SavePalette** palette) {
    *workingBitmap = &saving->handle;
    *row = rowBuffer.data();
    *palette = &saving->palette;
    return FLT_SUCCESS;
}

// Nothing to release: what saveBegin lent belongs to the page and to rowBuffer.
int32_t FLT_API saveEnd(BitmapHandle*, BitmapHandle**, uint32_t*, uint8_t**, SavePalette**) { return FLT_SUCCESS; }

int32_t FLT_API saveGetRow(BitmapHandle*, BitmapHandle*, uint8_t* row, int32_t rowIndex, uint32_t, uint32_t, uint32_t,
                           uint32_t, SavePalette*) {
    // Rows run from 0 to 22; any other index would read outside pixels. The code differs from the
    // one takeRow returns, so the two can be told apart.
    if (rowIndex < 0 || rowIndex >= HEIGHT) return -999;
    const size_t bytesPerLine = static_cast<size_t>(saving->handle.bytesPerLine);
    memcpy(row, &saving->pixels[static_cast<size_t>(rowIndex) * bytesPerLine], bytesPerLine);
    return FLT_SUCCESS;
}

int32_t FLT_API takeRow(uint32_t, BitmapHandle* bitmap, uint8_t* rowData, uint32_t, int32_t rowIndex, uint32_t,
                        uint32_t) {
    if (rowIndex < 0 || rowIndex >= HEIGHT) return -998;
    const size_t bytesPerLine = static_cast<size_t>(bitmap->bytesPerLine);
    // Rows are placed by index, so they may arrive in any order, and a row that never arrives
    // stays zero and shows in the comparison.
    memcpy(&loaded[static_cast<size_t>(rowIndex) * bytesPerLine], rowData,
           static_cast<size_t>(usedBytes(bitmap->bitsPerPixel)));
    return FLT_SUCCESS;
}

int32_t save(const std::string& path, Page& page, int32_t pageNumber, uint32_t pageFlags, uint32_t saveFlags) {
    // Must be set before the export runs, since saveBegin and saveGetRow reach the page only
    // through this pointer. It is stale once the page is gone, until the next save.
    saving = &page;
    rowBuffer.assign(static_cast<size_t>(page.handle.bytesPerLine) + 8, 0);
    PageOptions options{};
    options.pageNumber = pageNumber;
    options.flags = pageFlags;
    static SaveRequest request;
    // The request is static, so it is cleared to keep anything from an earlier save out of this
    // one.
    request = SaveRequest{};
    request.fileName = path.c_str();
    request.bitmap = &page.handle;
    request.bitsPerPixel = page.bitsPerPixel;
    request.flags = saveFlags;
    request.fileInfoFn = fileInfo;
    request.saveBeginFn = saveBegin;
    request.saveEndFn = saveEnd;
    request.saveGetRowFn = saveGetRow;
    request.pageOptions = &options;
    return reinterpret_cast<SaveExport>(exports[EXPORT_fltSave].address)(&request);
}

// Loads a page into a bitmap of its depth and tells whether it holds page's rows.
bool loadsAs(const std::string& path, int32_t pageNumber, const Page& page, int32_t* result) {
    static HostBitmap bitmap;
    bitmap = HostBitmap{};
    bitmap.handle.width = WIDTH;
    bitmap.handle.height = HEIGHT;
    bitmap.handle.bitsPerPixel = page.bitsPerPixel;
    bitmap.handle.bytesPerLine = page.handle.bytesPerLine;
    // Sized in full beforehand because takeRow writes into it without growing it.
    loaded.assign(page.pixels.size(), 0);
    PageOptions options{};
    options.pageNumber = pageNumber;
    static LoadRequest request;
    request = LoadRequest{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap.handle;
    request.rowCallback = takeRow;
    request.readBufferSize = 4096;
    request.pageOptions = &options;
    *result = reinterpret_cast<LoadExport>(exports[EXPORT_fltLoad].address)(&request);
    // The resolution was not set on this bitmap above, so a match means that the load filled it in
    // from the file.
    return *result == FLT_SUCCESS && loaded == page.pixels && bitmap.handle.xResolution == page.handle.xResolution &&
           bitmap.handle.yResolution == page.handle.yResolution;
}

std::string depthText(int32_t bitsPerPixel) { return std::to_string(bitsPerPixel) + "-bit"; }

// What a file holds, as the checks print it.
std::string fileText(int32_t result, const std::vector<uint8_t>& bytes) {
    return std::string(fltResultName(result)) + ", " + std::to_string(bytes.size()) + " bytes, crc32 " +
           hex(crc32(bytes));
}

}  // namespace

void checkPages() {
    // The files as this filter writes them with the reference kernel.
    static const struct {
        // These sizes and checksums hold only for these seeds and for what makePage produces; a
        // change to its pattern, palette, resolution or dimensions calls for new values.
        int32_t bitsPerPixel;
        uint32_t seed;
        uint32_t size;
        uint32_t crc;
    } singles[] = {
        {1, 11, 296, 0xC8F1BF22u}, {4, 12, 698, 0x94CC0B06u}, {8, 13, 1986, 0x851DF657u}, {24, 14, 3388, 0x8854A239u}};
    for (const auto& single : singles) {
        Page page = makePage(single.bitsPerPixel, single.seed);
        const std::string id = "page." + std::to_string(single.bitsPerPixel);
        const std::string path = scratch(id + ".pcx");
        // An older, longer file in its place: the page alone must be left.
        putFile(path, pattern(5000, 99));
        // The old file's 5000 bytes exceed the largest expected size, 3388, so a save that fails
        // to cut the file shows in the size as well as in the checksum.
        const int32_t saved = save(path, page, 1, 0, 0);
        const std::vector<uint8_t> bytes = takeFile(path);
        report(saved == FLT_SUCCESS && bytes.size() == single.size && crc32(bytes) == single.crc, id + ".save",
               "save of a 37x23 " + depthText(single.bitsPerPixel) + " page over a 5000-byte file",
               "FLT_SUCCESS, " + std::to_string(single.size) + " bytes, crc32 " + hex(single.crc),
               fileText(saved, bytes));
        FileInfo info{};
        const int32_t described = describe(path.c_str(), 1, &info);
        int32_t result = 0;
        const bool same = loadsAs(path, 1, page, &result);
        report(described == FLT_SUCCESS && info.width == WIDTH && info.height == HEIGHT &&
                   info.bitsPerPixel == single.bitsPerPixel && info.totalPages == 1 && same,
               id + ".load", "information on it and a load of it", "37x23, 1 page, the rows saved",
               std::string(fltResultName(described)) + " " + std::to_string(info.width) + "x" +
                   std::to_string(info.height) + ", " + std::to_string(info.totalPages) + " page(s), " +
                   fltResultName(result) + (same ? ", the rows saved" : ", other rows"));
    }

    const uint32_t DCX_SIZE = 10164, DCX_CRC = 0x9E3EC1CFu;
    Page first = makePage(8, 21), appended = makePage(24, 22), inserted = makePage(4, 23);
    const std::string path = scratch("pages.dcx");
    int32_t results[4];
    // The order matters: first alone, then first and appended, then inserted, first and appended.
    // Deleting page 2 removes first and leaves inserted and appended.
    results[0] = save(path, first, 2, 0, 0);
    results[1] = save(path, appended, 1, 0, SAVE_APPEND);
    results[2] = save(path, inserted, 1, PAGE_INSERT, 0);
    DeleteRequest deletion{path.c_str(), 2};
    results[3] = reinterpret_cast<DeleteExport>(exports[EXPORT_fltDeletePage].address)(&deletion);
    std::string got;
    bool all = true;
    // Every step has run even if an earlier one failed, and all four results are printed, so the
    // report shows where the trouble began.
    for (int32_t result : results) {
        got += std::string(fltResultName(result)) + ", ";
        all = all && result == FLT_SUCCESS;
    }
    const std::vector<uint8_t> bytes = takeFile(path);
    report(all && bytes.size() == DCX_SIZE && crc32(bytes) == DCX_CRC, "dcx.build",
           "a DCX file: a page, one appended, one inserted before page 1, page 2 deleted",
           "FLT_SUCCESS four times, " + std::to_string(DCX_SIZE) + " bytes, crc32 " + hex(DCX_CRC),
           got + std::to_string(bytes.size()) + " bytes, crc32 " + hex(crc32(bytes)));
    FileInfo info{};
    const int32_t described = describe(path.c_str(), 1, &info);
    int32_t loads[2] = {0, 0};
    // Pages of 4 and 24 bits are left, so a wrong page in either place differs in depth as well as
    // in rows.
    const bool firstSame = loadsAs(path, 1, inserted, &loads[0]);
    const bool secondSame = loadsAs(path, 2, appended, &loads[1]);
    report(
        described == FLT_SUCCESS && info.totalPages == 2 && firstSame && secondSame, "dcx.pages", "its pages read back",
        "2 pages: the inserted one, then the appended one",
        std::string(fltResultName(described)) + ", " + std::to_string(info.totalPages) + " page(s), page 1 " +
            (firstSame ? "the inserted one" : std::string("not the inserted one (") + fltResultName(loads[0]) + ")") +
            ", page 2 " +
            (secondSame ? "the appended one" : std::string("not the appended one (") + fltResultName(loads[1]) + ")"));
}
