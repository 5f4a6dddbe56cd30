// pcxMergePlanes: the plane lines of one row into packed pixels.
#include "cpu.h"
#include "pcx_load.h"

#if PCX_X86_PATHS
#include <tmmintrin.h>
#endif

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

// Pixels from..length of three planes.
void interleaveThree(const uint8_t* lines, int32_t length, int32_t from, uint8_t* out) {
    for (int32_t j = from; j < length; ++j) {
        out[3 * j] = lines[j];
        out[3 * j + 1] = lines[length + j];
        out[3 * j + 2] = lines[2 * length + j];
    }
}

#if PCX_X86_PATHS

// For each 16-byte third of 16 interleaved pixels and each plane, the plane
// byte that goes to each of the third's bytes (0x80: none, the shuffle gives
// 0): output byte 16 * third + k is byte (16 * third + k) / 3 of plane
// (16 * third + k) % 3.
struct InterleavePicks {
    uint8_t bytes[3][3][16] = {};
    constexpr InterleavePicks() {
        for (int third = 0; third < 3; ++third) {
            for (int plane = 0; plane < 3; ++plane) {
                for (int k = 0; k < 16; ++k) {
                    const int at = 16 * third + k;
                    bytes[third][plane][k] = static_cast<uint8_t>(at % 3 == plane ? at / 3 : 0x80);
                }
            }
        }
    }
};
inline constexpr InterleavePicks INTERLEAVE_PICKS{};

// interleaveThree 16 pixels at a time: each 16-byte third of the output is
// three shuffles, one of 16 bytes of each plane, put together.
__attribute__((target("ssse3"))) void interleaveThreeShuffled(const uint8_t* lines, int32_t length, uint8_t* out) {
    __m128i picks[3][3];
    for (int third = 0; third < 3; ++third) {
        for (int plane = 0; plane < 3; ++plane) {
            picks[third][plane] =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(INTERLEAVE_PICKS.bytes[third][plane]));
        }
    }
    int32_t j = 0;
    for (; length - j >= 16; j += 16) {
        __m128i plane[3];
        for (int p = 0; p < 3; ++p) {
            plane[p] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines + static_cast<size_t>(p) * length + j));
        }
        for (int third = 0; third < 3; ++third) {
            const __m128i bytes = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(plane[0], picks[third][0]), _mm_shuffle_epi8(plane[1], picks[third][1])),
                _mm_shuffle_epi8(plane[2], picks[third][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * static_cast<size_t>(j) + 16 * third), bytes);
        }
    }
    interleaveThree(lines, length, j, out);
}

#endif

}  // namespace

void pcxMergePlanes(const uint8_t* lineBuffer, int32_t planeBytesPerLine, uint32_t planes, uint32_t bitsPerPlane,
                    uint8_t* mergedRowBuffer, uint32_t paths) {
    switch (pcxDepth(planes, bitsPerPlane)) {
        case 2: mergeTwo(lineBuffer, lineBuffer + planeBytesPerLine, planeBytesPerLine, mergedRowBuffer); break;
        case 3:
        case 4: mergeNibbles(lineBuffer, planeBytesPerLine, planes, mergedRowBuffer); break;
        default:
#if PCX_X86_PATHS
            if (paths & PATH_SSSE3) {
                interleaveThreeShuffled(lineBuffer, planeBytesPerLine, mergedRowBuffer);
                break;
            }
#else
            (void)paths;
#endif
            interleaveThree(lineBuffer, planeBytesPerLine, 0, mergedRowBuffer);
            break;
    }
}
