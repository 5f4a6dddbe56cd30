// pcxMergePlanes: the plane lines of one row into packed pixels.
#include "pcx_load.h"

namespace {

// Entry v: bit k of v moved to bit k * stride + offset, every other bit 0.
template <typename Word, int STRIDE, int OFFSET>
struct BitSpread {
    Word entry[256] = {};
    constexpr BitSpread() {
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < 8; ++k) {
                if (v & (1 << k)) entry[v] = static_cast<Word>(entry[v] | (Word{1} << (k * STRIDE + OFFSET)));
            }
        }
    }
};

// Two planes: bit k of a plane byte at bit 2k + 1 (0x01 -> 0x0002, 0x80 -> 0x8000).
constexpr BitSpread<uint16_t, 2, 1> BIT_SPREAD{};
// Three and four planes: bit k of a plane byte at bit 4k, the low bit of pixel k's nibble.
constexpr BitSpread<uint32_t, 4, 0> NIBBLE_SPREAD{};

static_assert(BIT_SPREAD.entry[0x01] == 0x0002 && BIT_SPREAD.entry[0x80] == 0x8000 && BIT_SPREAD.entry[0xFF] == 0xAAAA,
              "bit-spread table");

void mergeTwo(const uint8_t* plane0, const uint8_t* plane1, int32_t length, uint8_t* out) {
    for (int32_t j = 0; j < length; ++j) {
        uint32_t w = (BIT_SPREAD.entry[plane0[j]] >> 1) + BIT_SPREAD.entry[plane1[j]];
        out[2 * j] = static_cast<uint8_t>(w >> 8);
        out[2 * j + 1] = static_cast<uint8_t>(w);
    }
}

// Pixel k of a byte takes nibble k of the word, so the leftmost pixel (bit 7)
// ends up in the high nibble of the first output byte.
void mergeNibbles(const uint8_t* lines, int32_t length, uint32_t planes, uint8_t* out) {
    for (int32_t j = 0; j < length; ++j) {
        uint32_t w = 0;
        for (uint32_t p = 0; p < planes; ++p) w |= NIBBLE_SPREAD.entry[lines[p * length + j]] << p;
        out[4 * j] = static_cast<uint8_t>(w >> 24);
        out[4 * j + 1] = static_cast<uint8_t>(w >> 16);
        out[4 * j + 2] = static_cast<uint8_t>(w >> 8);
        out[4 * j + 3] = static_cast<uint8_t>(w);
    }
}

void interleaveThree(const uint8_t* lines, int32_t length, uint8_t* out) {
    for (int32_t j = 0; j < length; ++j) {
        out[3 * j] = lines[j];
        out[3 * j + 1] = lines[length + j];
        out[3 * j + 2] = lines[2 * length + j];
    }
}

}  // namespace

void pcxMergePlanes(const uint8_t* lineBuffer, int32_t planeBytesPerLine, uint32_t planes, uint32_t bitsPerPlane,
                    uint8_t* mergedRowBuffer) {
    switch (planes * bitsPerPlane) {
        case 2: mergeTwo(lineBuffer, lineBuffer + planeBytesPerLine, planeBytesPerLine, mergedRowBuffer); break;
        case 3:
        case 4: mergeNibbles(lineBuffer, planeBytesPerLine, planes, mergedRowBuffer); break;
        default: interleaveThree(lineBuffer, planeBytesPerLine, mergedRowBuffer); break;
    }
}
