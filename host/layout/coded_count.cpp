#include "coded_count.h"

#include "pcx/pcx_format.h"
#include "pcx/vector_switch.h"

#if PCX_SSE2_PATHS
#include <emmintrin.h>
#endif

namespace pcxhost {

size_t countCodedBytesPlain(const uint8_t* data, size_t n, uint64_t asked, CodedCount* count) {
    size_t k = 0;
    for (; k < n && count->produced < asked; ++k) {
        const uint8_t b = data[k];
        if (count->afterMarker) {
            count->produced += count->pendingRun;
            count->afterMarker = false;
        } else if (pcxIsRunMarker(b)) {
            count->pendingRun = pcxRunLength(b);
            count->afterMarker = true;
        } else {
            ++count->produced;
        }
    }
    return k;
}

#if PCX_SSE2_PATHS

namespace {

constexpr size_t BLOCK = 64;

// Bytes 0..15 of the result all ones where bit i of `bits` is set.
__m128i bytesOfBits(uint32_t bits) {
    const __m128i select = _mm_set1_epi64x(int64_t(0x8040201008040201));
    __m128i b = _mm_cvtsi32_si128(int(bits));
    b = _mm_unpacklo_epi8(b, b);   // each of the two bytes twice
    b = _mm_unpacklo_epi16(b, b);  // four times
    b = _mm_unpacklo_epi32(b, b);  // eight times
    return _mm_cmpeq_epi8(_mm_and_si128(b, select), select);
}

// The whole blocks, then the rest byte by byte; built into both entries below.
__attribute__((always_inline)) inline size_t countBlocks(const uint8_t* data, size_t n, uint64_t asked,
                                                         CodedCount* count) {
    const __m128i top = _mm_set1_epi8(char(PCX_RUN_MARKER));
    const __m128i length = _mm_set1_epi8(PCX_RUN_MAX);
    size_t at = 0;
    for (; n - at >= BLOCK && count->produced < asked; at += BLOCK) {
        __m128i v[4];
        uint64_t shaped = 0;
        for (int i = 0; i < 4; ++i) {
            v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16 * i));
            const uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v[i], top), top)));
            shaped |= uint64_t(bits) << (16 * i);
        }
        // A block whose first byte is the value of a marker before it starts on its second.
        const uint64_t markers = pcxMarkersOf(shaped & ~uint64_t(count->afterMarker));
        const uint64_t values = markers << 1 | uint64_t(count->afterMarker);
        // The last byte's run, when it is a marker, is given with the next block.
        const uint64_t valued = markers & ~(uint64_t(1) << 63);
        __m128i lengths = _mm_setzero_si128();  // four runs of at most 63 each fit a byte
        for (int i = 0; i < 4; ++i)
            lengths = _mm_add_epi8(lengths, _mm_and_si128(_mm_and_si128(v[i], length),
                                                          bytesOfBits(uint32_t(valued >> (16 * i)) & 0xFFFF)));
        const __m128i sums = _mm_sad_epu8(lengths, _mm_setzero_si128());
        const uint64_t runs =
            uint64_t(_mm_cvtsi128_si64(sums)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        const uint64_t given = BLOCK - uint64_t(__builtin_popcountll(markers | values)) + runs +
                               (count->afterMarker ? count->pendingRun : 0);
        // The count ends inside this block: find the very byte.
        if (given >= asked - count->produced) break;
        count->produced += given;
        count->afterMarker = markers >> 63;
        if (count->afterMarker) count->pendingRun = data[at + BLOCK - 1] & PCX_RUN_MAX;
    }
    return at + countCodedBytesPlain(data + at, n - at, asked, count);
}

// With the processor's population count, and without it, where the builtin
// is a library call in every block (a build for x86-64's baseline).
__attribute__((target("popcnt"))) size_t countWithPopcnt(const uint8_t* data, size_t n, uint64_t asked,
                                                         CodedCount* count) {
    return countBlocks(data, n, asked, count);
}
size_t countWithoutPopcnt(const uint8_t* data, size_t n, uint64_t asked, CodedCount* count) {
    return countBlocks(data, n, asked, count);
}

}  // namespace

size_t countCodedBytes(const uint8_t* data, size_t n, uint64_t asked, CodedCount* count) {
    // Asked once, as a page is counted through many blocks of its file.
    static const bool popcnt = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") != 0;
    }();
    return popcnt ? countWithPopcnt(data, n, asked, count) : countWithoutPopcnt(data, n, asked, count);
}

#else

size_t countCodedBytes(const uint8_t* data, size_t n, uint64_t asked, CodedCount* count) {
    return countCodedBytesPlain(data, n, asked, count);
}

#endif

}  // namespace pcxhost
