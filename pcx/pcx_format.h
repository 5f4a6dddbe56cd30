// The PCX page format: the 128-byte header and the constants of the page.
//
// A page is a 128-byte header, the run-length coded rows from page start + 128
// (each row is `planes` plane lines of planeBytesPerLine bytes, top row first)
// and, on 256-colour pages, a trailing palette block: the marker byte 12 and
// 256 red, green, blue triples, the last 769 bytes of the page. Hosts that read
// the layout of files include this header alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Multi-byte fields little-endian; both targets are little-endian, and every
// field stands at its natural alignment, so the struct is the file's bytes.
struct PcxHeader {
    uint8_t manufacturer;  // 10
    uint8_t version;       // 0 to 5
    uint8_t encoding;      // 1: run-length coded (never read: every page is decoded so)
    uint8_t bitsPerPlane;
    int16_t xMin;
    int16_t yMin;
    int16_t xMax;  // inclusive
    int16_t yMax;  // inclusive
    int16_t hDpi;
    int16_t vDpi;
    uint8_t colorMap[48];  // 16 triples red, green, blue
    uint8_t reserved;
    uint8_t planes;
    int16_t planeBytesPerLine;
    uint16_t paletteInfo;
    uint8_t filler[58];
};
static_assert(sizeof(PcxHeader) == 128, "PcxHeader is 128 bytes");
static_assert(offsetof(PcxHeader, manufacturer) == 0 && offsetof(PcxHeader, version) == 1 &&
                  offsetof(PcxHeader, encoding) == 2 && offsetof(PcxHeader, bitsPerPlane) == 3 &&
                  offsetof(PcxHeader, xMin) == 4 && offsetof(PcxHeader, yMin) == 6 && offsetof(PcxHeader, xMax) == 8 &&
                  offsetof(PcxHeader, yMax) == 10 && offsetof(PcxHeader, hDpi) == 12 &&
                  offsetof(PcxHeader, vDpi) == 14 && offsetof(PcxHeader, colorMap) == 16 &&
                  offsetof(PcxHeader, reserved) == 64 && offsetof(PcxHeader, planes) == 65 &&
                  offsetof(PcxHeader, planeBytesPerLine) == 66 && offsetof(PcxHeader, paletteInfo) == 68 &&
                  offsetof(PcxHeader, filler) == 70,
              "PcxHeader layout");

enum : uint32_t {
    PCX_HEADER_SIZE = 128,
    PCX_MANUFACTURER = 10,
    PCX_VERSION = 5,
    PCX_RUN_LENGTH_ENCODING = 1,  // the one encoding byte of the format
    PCX_PALETTE_MARKER = 12,
    PCX_TRAILING_PALETTE_SIZE = 769,
    // A coded byte with both top bits set is a run marker; its six low bits
    // are the run's length.
    PCX_RUN_MARKER = 0xC0,
    PCX_RUN_MAX = 0x3F,
    // A mono page's two header colours are taken only when they differ by
    // more than this in some component.
    PCX_NEAR_COLOUR_DIFFERENCE = 4,
    // The paletteInfo every saved page carries: its header colours count.
    PCX_SAVED_PALETTE_INFO = 1,
    // The window's last column and row and planeBytesPerLine are signed
    // 16-bit, and the window starts at 0 on every page we write: a page of
    // more columns or rows, or a longer plane line, would read back as
    // another size.
    PCX_MAX_WINDOW = 32768,
    PCX_MAX_LINE_LENGTH = 32767,
    // The resolutions are signed 16-bit fields too: a saved page's are 0 to
    // this, a larger or negative one would read back as another.
    PCX_MAX_RESOLUTION = 32767,
};

// The run-length code: a byte with both top bits set is a marker that repeats
// the byte after it (its six low bits) times; any other byte stands for
// itself. A pair of coded bytes thus gives at most PCX_RUN_MAX bytes, a last
// odd byte one.
inline bool pcxIsRunMarker(uint8_t byte) { return (byte & PCX_RUN_MARKER) == PCX_RUN_MARKER; }
inline uint32_t pcxRunLength(uint8_t marker) { return marker & PCX_RUN_MAX; }
inline uint64_t pcxMostDecoded(uint64_t codedBytes) { return codedBytes / 2 * PCX_RUN_MAX + codedBytes % 2; }

// The bytes of a block that are read as markers, bit k for byte k, given the
// bytes with both top bits set and a block that starts on a code (not on a
// value byte; a reader carrying a marker into the block clears bit 0 first):
// in each stretch of such bytes the first is a marker, the next its value,
// the next a marker again. A stretch is told to start on an even or odd index
// by adding its first bit, which carries through the stretch and clears it.
template <typename Mask>
Mask pcxMarkersOf(Mask topBits) {
    constexpr Mask EVEN = static_cast<Mask>(0x5555555555555555ull);
    Mask starts = topBits & ~(topBits << 1);
    Mask evenStretches = topBits & ~(topBits + (starts & EVEN));
    Mask oddStretches = topBits ^ evenStretches;
    return (evenStretches & EVEN) | (oddStretches & ~EVEN);
}

// The sizes a header gives, from its fields' values (so that hosts holding
// them in fields of their own take the same rule).
//
// The window's width and height: its last column and row are inclusive, and
// the fields are signed 16-bit, so the result (in 32 bits, where it cannot
// overflow) may be 0 or negative.
inline int32_t pcxWindowWidth(int32_t xMin, int32_t xMax) { return xMax - xMin + 1; }
inline int32_t pcxWindowHeight(int32_t yMin, int32_t yMax) { return yMax - yMin + 1; }

// The pixel depth: planes x bits per plane (both unsigned bytes).
inline uint32_t pcxDepth(uint32_t planes, uint32_t bitsPerPlane) { return planes * bitsPerPlane; }

// The decoded bytes of one row: its planes' lines side by side. In 64 bits,
// so that any header's fields give it exactly (planeBytesPerLine is signed).
inline int64_t pcxDecodedLineLength(uint32_t planes, int32_t planeBytesPerLine) {
    return int64_t{planes} * planeBytesPerLine;
}

// Where a page's colours come from, by its version and depth (planes x bits
// per plane), as the loader takes them and hosts that look at a page first
// report them.
enum PcxPaletteRule : uint32_t {
    PCX_PALETTE_NONE,         // 24-bit pages, and depths without a palette
    PCX_PALETTE_GREY_RAMP,    // version 3 pages: a grey ramp of the depth's colours
    PCX_PALETTE_BLOCK,        // 256 colours: the block at the page's end, a grey ramp without it
    PCX_PALETTE_EIGHT_FIXED,  // a 3-bit page of version 4: the eight colours of the three bits
    PCX_PALETTE_HEADER,       // 4 and 16 colours: the header's
    PCX_PALETTE_TWO,          // 2 colours: the header's two (pcxTwoHeaderColours), else black and white
};

// The colours of a page of this depth: 2, 4, 16 or 256; 0 for 24 bits and
// depths no page has.
inline uint32_t pcxColourCount(uint32_t depth) {
    switch (depth) {
        case 1: return 2;
        case 2: return 4;
        case 3:
        case 4: return 16;
        case 8: return 256;
    }
    return 0;
}

inline PcxPaletteRule pcxPaletteRule(uint32_t version, uint32_t depth) {
    const uint32_t count = pcxColourCount(depth);
    if (count == 0) return PCX_PALETTE_NONE;
    if (version == 3) return PCX_PALETTE_GREY_RAMP;
    if (count == 256) return PCX_PALETTE_BLOCK;
    if (depth == 3 && version == 4) return PCX_PALETTE_EIGHT_FIXED;
    if (count == 2) return PCX_PALETTE_TWO;
    return PCX_PALETTE_HEADER;
}

// Whether a page of this version and depth carries a palette block at its end
// (the marker and 256 triples), where its 256 colours are read; without one
// they are a grey ramp.
inline bool pcxHasPaletteBlock(uint32_t version, uint32_t depth) {
    return pcxPaletteRule(version, depth) == PCX_PALETTE_BLOCK;
}

// A 2-colour page takes the header's first two colours only when paletteInfo
// asks for them and they are far enough apart to tell the two indices apart.
inline bool pcxTwoHeaderColours(uint32_t paletteInfo, const uint8_t* colorMap) {
    bool distinct = false;
    for (int c = 0; c < 3; ++c) {
        const uint32_t a = colorMap[c], b = colorMap[3 + c];
        distinct |= (a > b ? a - b : b - a) > PCX_NEAR_COLOUR_DIFFERENCE;
    }
    return (paletteInfo == 1 || paletteInfo == 2) && distinct;
}

// A channel of a 2-colour page's header colour as it is loaded: a value of
// exactly 1 stands for 255.
inline uint8_t pcxTwoColourChannel(uint8_t value) { return value == 1 ? 255 : value; }

// Whether a loader can build a page's rows inside its buffers: planes, a plane
// line of at least one byte, and no two planes but of 1 bit (a merge of two
// wider planes would read a third that is not there). Pages without are
// refused before anything is decoded, by the filter and by hosts that look
// at a page first.
inline bool pcxHasRowLayout(const PcxHeader& header) {
    if (header.planes == 0 || header.planeBytesPerLine <= 0) return false;
    return header.planes != 2 || header.bitsPerPlane == 1;
}
