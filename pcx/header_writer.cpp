// pcxWriteHeader and pcxWriteTrailingPalette: the parts of a page around its rows.
#include "../interface/bytes.h"
#include "../interface/flt_result.h"
#include "pcx.h"
#include "pcx_save.h"

namespace {

// Writes the parts of a page that surround its coded rows: the header in front and the 256-colour
// block behind. pcxWriteHeader fills a zeroed header, and fillHeaderPalette picks its colours and
// decides whether the rows must be inverted, so the header has to come before the rows are coded.
// Neither writer seeks; the caller positions the file, and a short write gives FLT_ERR_WRITE.
enum : uint32_t { HEADER_PALETTE_ENTRIES = 16, TRAILING_PALETTE_ENTRIES = 256 };

// Host entries are blue, green, red; the file holds red, green, blue.
void storeTriples(uint8_t* triples, const PaletteEntry* entries, uint32_t count) {
    // triples needs room for 3 * count bytes: 6, 48 or 768 for the counts used here.
    for (uint32_t i = 0; i < count; ++i) {
        triples[3 * i] = entries[i].red;
        triples[3 * i + 1] = entries[i].green;
        triples[3 * i + 2] = entries[i].blue;
    }
}

bool isGrey(const PaletteEntry& entry, uint8_t level) {
    return entry.red == level && entry.green == level && entry.blue == level;
}

// Returns whether the rows must be inverted.
bool fillHeaderPalette(uint8_t* colorMap, const BitmapHandle* workingBitmap, int32_t bitsPerPixel,
                       const SavePalette* palette) {
    // Either depth being 1 means only two colours matter, even when a 1-bit bitmap is saved
    // deeper.
    if (workingBitmap->bitsPerPixel == 1 || bitsPerPixel == 1) {
        // White on index 0 is stored as black on index 0 with the bits
        // flipped, so the file's index 0 is black and the image looks the same.
        if (isGrey(palette->entries[0], 255) && isGrey(palette->entries[1], 0)) {
            // Only entry 1 is written; entry 0 is black because the caller zeroed the header.
            fillBytes(colorMap + 3, 255, 3);
            return true;
        }
        storeTriples(colorMap, palette->entries, 2);
    } else if (bitsPerPixel == 4) {
        if (workingBitmap->bitsPerPixel == 8) {
            // An 8-bit bitmap's 256 entries do not fit 16 places, so a grey ramp from 0 in steps
            // of 17 up to 17 * 15 = 255 is stored and the palette is ignored.
            for (uint32_t i = 0; i < HEADER_PALETTE_ENTRIES; ++i) fillBytes(colorMap + 3 * i, 17 * i, 3);
        } else {
            storeTriples(colorMap, palette->entries, HEADER_PALETTE_ENTRIES);
        }
    }
    return false;
}

}  // namespace

int64_t pcxLineLength(int32_t width, int32_t bitsPerPixel) {
    // 64 bits keep the rounding from overflowing at large widths. At 24 bits the result is for one
    // plane. Width 37 gives 5, 19 or 37 bytes, made even as 6, 20 or 38.
    int64_t w = width;
    int64_t bytes = bitsPerPixel == 1 ? (w + 7) / 8 : bitsPerPixel == 4 ? (w + 1) / 2 : w;
    return (bytes + 1) & ~static_cast<int64_t>(1);
}

int32_t pcxWriteHeader(KernelFile file, const BitmapHandle* workingBitmap, int32_t bitsPerPixel,
                       const SavePalette* palette, int32_t* invertRows) {
    PcxHeader header;
    fillBytes(&header, 0, sizeof header);
    header.manufacturer = PCX_MANUFACTURER;
    header.version = PCX_VERSION;
    header.encoding = PCX_RUN_LENGTH_ENCODING;
    // The window and resolution fields keep the low 16 bits.
    header.xMax = static_cast<int16_t>(static_cast<uint32_t>(workingBitmap->width) - 1u);
    // The maximum is inclusive, so 23 rows store 22.
    header.yMax = static_cast<int16_t>(static_cast<uint32_t>(workingBitmap->height) - 1u);
    header.hDpi = static_cast<int16_t>(workingBitmap->xResolution);
    header.vDpi = static_cast<int16_t>(workingBitmap->yResolution);
    // A 24-bit page is stored as three planes of 8 bits, other depths as a single plane.
    header.planes = bitsPerPixel == 24 ? 3 : 1;
    header.bitsPerPlane = static_cast<uint8_t>(bitsPerPixel == 24 ? 8 : bitsPerPixel);
    header.planeBytesPerLine = static_cast<int16_t>(pcxLineLength(workingBitmap->width, bitsPerPixel));
    header.paletteInfo = PCX_SAVED_PALETTE_INFO;
    *invertRows = fillHeaderPalette(header.colorMap, workingBitmap, bitsPerPixel, palette) ? 1 : 0;
    return kernelWrite(file, &header, PCX_HEADER_SIZE) == static_cast<int32_t>(PCX_HEADER_SIZE) ? FLT_SUCCESS
                                                                                                : FLT_ERR_WRITE;
}

// Reads all 256 entries, whatever number the image uses. The block must end the page, because
// trailingPalette looks for the marker at a fixed distance before the page's end.
int32_t pcxWriteTrailingPalette(KernelFile file, const SavePalette* palette) {
    const uint8_t marker = PCX_PALETTE_MARKER;
    if (kernelWrite(file, &marker, 1) != 1) return FLT_ERR_WRITE;
    uint8_t triples[3 * TRAILING_PALETTE_ENTRIES];
    storeTriples(triples, palette->entries, TRAILING_PALETTE_ENTRIES);
    return kernelWrite(file, triples, sizeof triples) == static_cast<int32_t>(sizeof triples) ? FLT_SUCCESS
                                                                                              : FLT_ERR_WRITE;
}
