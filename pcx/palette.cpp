// pcxDerivePalette: colour count and palette of a page being loaded.
#include "../interface/bytes.h"
#include "../interface/flt_result.h"
#include "pcx_load.h"

namespace {

enum : uint32_t { TRAILING_COLOURS_SIZE = 768 };

PaletteEntry fromTriple(const uint8_t* rgb) { return PaletteEntry{rgb[2], rgb[1], rgb[0], 0}; }

PaletteEntry grey(uint32_t level) {
    auto v = static_cast<uint8_t>(level);
    return PaletteEntry{v, v, v, 0};
}

void fromTriples(PaletteEntry* table, const uint8_t* triples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) table[i] = fromTriple(triples + 3 * i);
}

void greyRamp(PaletteEntry* table, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) table[i] = grey(i * 255 / (count - 1));
}

// The header's two colours where they count, otherwise black and white.
void twoColours(PaletteEntry* table, const PcxHeader* header) {
    if (!pcxTwoHeaderColours(header->paletteInfo, header->colorMap)) {
        table[0] = grey(0);
        table[1] = grey(255);
        return;
    }
    uint8_t triples[6];
    for (int k = 0; k < 6; ++k) triples[k] = pcxTwoColourChannel(header->colorMap[k]);
    fromTriples(table, triples, 2);
}

void eightFixedColours(PaletteEntry* table) {
    for (uint32_t i = 0; i < 8; ++i) {
        table[i] = PaletteEntry{static_cast<uint8_t>(i & 1 ? 255 : 0), static_cast<uint8_t>(i & 2 ? 255 : 0),
                                static_cast<uint8_t>(i & 4 ? 255 : 0), 0};
    }
}

// The block at pageEnd - 769, or a grey ramp when it is missing or short.
// FLT_ERR_SEEK when the block cannot be reached; a page that ends less than a
// block from the start of the file has no place for it.
int32_t trailingPalette(PaletteEntry* table, KernelFile file, uint32_t pageEnd) {
    if (pageEnd < PCX_TRAILING_PALETTE_SIZE || !seekTo(file, pageEnd - PCX_TRAILING_PALETTE_SIZE)) return FLT_ERR_SEEK;
    uint8_t marker = 0;
    uint8_t triples[TRAILING_COLOURS_SIZE];
    if (kernelRead(file, &marker, 1) == 1 && marker == PCX_PALETTE_MARKER &&
        kernelRead(file, triples, TRAILING_COLOURS_SIZE) == static_cast<int32_t>(TRAILING_COLOURS_SIZE)) {
        fromTriples(table, triples, 256);
    } else {
        greyRamp(table, 256);
    }
    return FLT_SUCCESS;
}

}  // namespace

int32_t pcxDerivePalette(const PcxHeader* header, KernelFile file, uint32_t pageEnd, BitmapHandle* bitmap) {
    PaletteEntry table[256];
    fillBytes(table, 0, sizeof table);
    uint32_t depth = pcxDepth(header->planes, header->bitsPerPlane);
    uint32_t count = pcxColourCount(depth);

    switch (pcxPaletteRule(header->version, depth)) {
        case PCX_PALETTE_GREY_RAMP: greyRamp(table, count); break;
        case PCX_PALETTE_BLOCK: {
            int32_t result = trailingPalette(table, file, pageEnd);
            if (result != FLT_SUCCESS) return result;
            break;
        }
        case PCX_PALETTE_EIGHT_FIXED: eightFixedColours(table); break;
        case PCX_PALETTE_HEADER: fromTriples(table, header->colorMap, count); break;
        case PCX_PALETTE_TWO: twoColours(table, header); break;
        case PCX_PALETTE_NONE: break;
    }

    bitmap->colorCount = static_cast<int32_t>(count);
    if (count > 0) kernelSetPalette(bitmap, table, count);
    return FLT_SUCCESS;
}
