// pcxSplitPlane: one plane of a row of 24-bit pixels, for the saver.
#include "cpu.h"
#include "pcx_save.h"

#if PCX_X86_PATHS
#include <immintrin.h>
#endif

namespace {

void splitPlane(const uint8_t* row, int32_t width, uint32_t plane, uint8_t* out) {
    for (int32_t i = 0; i < width; ++i) out[i] = row[3 * static_cast<size_t>(i) + plane];
}

#if PCX_X86_PATHS

// For each plane and each 16-byte third of 16 pixels, the byte of the third
// that goes to each of the plane's 16 bytes (0x80: none, the shuffle gives 0).
struct PlanePicks {
    uint8_t bytes[3][3][16] = {};
    constexpr PlanePicks() {
        for (int plane = 0; plane < 3; ++plane) {
            for (int third = 0; third < 3; ++third) {
                for (int k = 0; k < 16; ++k) {
                    const int at = 3 * k + plane - 16 * third;
                    bytes[plane][third][k] = static_cast<uint8_t>(at >= 0 && at < 16 ? at : 0x80);
                }
            }
        }
    }
};
inline constexpr PlanePicks PLANE_PICKS{};

// splitPlane 16 pixels at a time: one shuffle per 16 bytes of the row puts
// that third's bytes of the plane in place.
__attribute__((target("ssse3"))) void splitPlaneShuffled(const uint8_t* row, int32_t width, uint32_t plane,
                                                         uint8_t* out) {
    const auto* picks = reinterpret_cast<const __m128i*>(PLANE_PICKS.bytes[plane]);
    const __m128i first = _mm_loadu_si128(picks), second = _mm_loadu_si128(picks + 1),
                  third = _mm_loadu_si128(picks + 2);
    int32_t i = 0;
    for (; width - i >= 16; i += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(row + 3 * static_cast<size_t>(i));
        const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(from), first),
                                                        _mm_shuffle_epi8(_mm_loadu_si128(from + 1), second)),
                                           _mm_shuffle_epi8(_mm_loadu_si128(from + 2), third));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    splitPlane(row + 3 * static_cast<size_t>(i), width - i, plane, out + i);
}

// The same 32 pixels at a time, each lane 16 of them: the three thirds of
// each lane's pixels gathered from the three loads, then picked as above.
__attribute__((target("avx2"))) void splitPlaneWide(const uint8_t* row, int32_t width, uint32_t plane, uint8_t* out) {
    const auto* picks = reinterpret_cast<const __m128i*>(PLANE_PICKS.bytes[plane]);
    const __m256i first = _mm256_broadcastsi128_si256(_mm_loadu_si128(picks)),
                  second = _mm256_broadcastsi128_si256(_mm_loadu_si128(picks + 1)),
                  third = _mm256_broadcastsi128_si256(_mm_loadu_si128(picks + 2));
    int32_t i = 0;
    for (; width - i >= 32; i += 32) {
        const auto* from = reinterpret_cast<const __m256i*>(row + 3 * static_cast<size_t>(i));
        // Row bytes 0 to 31, 32 to 63 and 64 to 95: pixels 0 to 15 lie in a's
        // lanes and b's low one, pixels 16 to 31 in b's high lane and c's.
        const __m256i a = _mm256_loadu_si256(from), b = _mm256_loadu_si256(from + 1), c = _mm256_loadu_si256(from + 2);
        const __m256i bytes =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(_mm256_permute2x128_si256(a, b, 0x30), first),
                                            _mm256_shuffle_epi8(_mm256_permute2x128_si256(a, c, 0x21), second)),
                            _mm256_shuffle_epi8(_mm256_permute2x128_si256(b, c, 0x30), third));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    splitPlaneShuffled(row + 3 * static_cast<size_t>(i), width - i, plane, out + i);
}

#endif

}  // namespace

void pcxSplitPlane(const uint8_t* row, int32_t width, uint32_t plane, uint8_t* out, uint32_t paths) {
#if PCX_X86_PATHS
    if (paths & PATH_AVX2) return splitPlaneWide(row, width, plane, out);
    if (paths & PATH_SSSE3) return splitPlaneShuffled(row, width, plane, out);
#else
    (void)paths;
#endif
    splitPlane(row, width, plane, out);
}
