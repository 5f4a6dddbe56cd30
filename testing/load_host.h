// Reading pages the way a host does, for the tests of the reading side and for
// round trips of saved pages. Every call goes through the built library
// (filter()), and every file opened here is closed again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/base/bitmap.h"
#include "host/base/filter_library.h"
#include "host/base/reading.h"
#include "test_files.h"

// Rows into a KernelBitmap and a page's description, as the host has them.
using pcxhost::describePage;
using pcxhost::storeRow;

// A LoadRequest for page options->pageNumber of path into bitmap, rows to
// callback; for tests that look at the records after the call.
LoadRequest loadRequest(const std::string& path, KernelBitmap* bitmap, PageOptions* options,
                        uint32_t readBufferSize = 4096, RowCallback callback = storeRow, uint32_t userData = 0,
                        uint32_t callbackParam = 0);

// fltLoad of page `page` into bitmap, rows to callback.
int32_t loadInto(const std::string& path, KernelBitmap* bitmap, int32_t page = 1, uint32_t readBufferSize = 4096,
                 RowCallback callback = storeRow, uint32_t userData = 0, uint32_t callbackParam = 0);

using pcxhost::Bitmap;

// A page as fltInfo describes it and fltLoad delivers it.
struct LoadedPage {
    int32_t infoResult = 0;
    int32_t loadResult = 0;  // 0 when nothing was loaded
    FileInfo info{};
    // info.width x info.height at info.bitsPerPixel; null if fltInfo failed or
    // the page was not loaded
    Bitmap bitmap;

    int32_t width() const { return bitmap->handle.width; }
    int32_t height() const { return bitmap->handle.height; }
    const uint8_t* row(int32_t y) const { return bitmap->pixels + int64_t{y} * bitmap->handle.bytesPerLine; }
    // The palette index of a pixel of a page of 1 to 8 bits per pixel, first
    // pixel in the high bits of a byte.
    uint32_t index(int32_t x, int32_t y) const { return pcxhost::pixelIndex(*bitmap, x, y); }
    // The colour of a pixel: through the palette the load set, or the three
    // bytes of a 24-bit pixel taken as red, green, blue (planes 0, 1, 2).
    Rgb rgb(int32_t x, int32_t y) const { return pcxhost::pixelColour(*bitmap, x, y); }
    // Every row's bytes; empty without a bitmap or after the kernel released its pixels.
    Bytes rows() const;
    std::vector<PaletteEntry> palette() const;
    // The same results and, for a described page, the same size, depth and
    // rows; the palette is not compared.
    bool sameRows(const LoadedPage& other) const;
};

// The pages a load takes on: larger ones are described and not loaded.
struct PageLimits {
    int32_t maxSide;
    int64_t maxBitmapBytes;
    bool admits(const FileInfo& info) const;
};

// fltInfo sizes a bitmap (kernelCreateBitmap), fltLoad fills it with
// storeRow. With limits, a page beyond them, or one the kernel makes no bitmap
// for, is left unloaded; without, that is a test failure.
LoadedPage loadedPage(const std::string& path, int32_t page = 1, uint32_t readBufferSize = 4096,
                      const PageLimits* limits = nullptr);

// --- PCX bytes for fixtures with hand-coded data ---

// The header fields a fixture sets; everything else in the 128 bytes is 0.
struct PcxFields {
    uint8_t version = 5;
    uint8_t encoding = 1;
    uint8_t bitsPerPlane = 8;
    uint8_t planes = 1;
    int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int16_t hDpi = 0, vDpi = 0;
    uint8_t colorMap[48] = {};
    int16_t planeBytesPerLine = 2;
    uint16_t paletteInfo = 1;
};
Bytes pcxHeaderBytes(const PcxFields& fields);

// Run-length codes bytes the plain way: each stretch of up to 63 equal bytes
// that is longer than one byte, and every byte of 0xC0 or more, as a run;
// other bytes as literals. Rows and planes are not looked at.
Bytes rleCode(const Bytes& raw);

// The trailing palette block: 0x0C and the 768 bytes given (256 red, green,
// blue triples).
Bytes trailingPaletteBytes(const Bytes& triples);

// A DCX file: the 4100-byte directory listing the pages in order, then the pages.
Bytes dcxFileBytes(const std::vector<Bytes>& pages);

// a, then b, then ...
Bytes joinBytes(std::initializer_list<Bytes> parts);
