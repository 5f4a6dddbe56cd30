// Sixteen bytes at a time, and masks of a block of 64 bytes (32 on 32-bit
// processors, where a mask of 64 bits takes two registers and carries), for
// the bulk paths of the run-length decoder and encoder. Stores of 16 bytes
// may reach up to 15 bytes past the end of what they place; callers keep
// that much room.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../interface/bytes.h"
#include "cpu.h"

#if PCX_SSE2_PATHS
#include <emmintrin.h>
#endif
#if PCX_X86_PATHS
#include <immintrin.h>
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bit k of a mask is byte k of the block");

// Bit k of a mask stands for byte k of a block.
#if defined(__x86_64__)
using BlockMask = uint64_t;
#else
using BlockMask = uint32_t;
#endif
enum : uint32_t { WIDE = 16, MASK_BLOCK = 8 * sizeof(BlockMask) };
// What the bulk paths need ahead of a block: its masks read one byte past it
// (the encoder's equal-neighbour mask, the decoder's value byte of a last
// marker), and a stretch copied from its last byte 16.
enum : uint32_t { BLOCK_READ = MASK_BLOCK + WIDE };

// The decoder's windowed paths beat its block path on both targets: they are
// offered wherever the processor has them. The encoder's windowed step
// beats its block path where a block's masks are 32 bits; with masks of 64
// bits the block path is faster (coding photo-like pages at 2.2 against 1.6
// GB/s with SSSE3's step), except for the AVX2 step (coding photo-like pages
// at 2.3 against 2.2, noise at 2.4 against 2.1, the document at 5.7 against
// 4.4), so the operations offer the encoder its windowed steps on 32-bit
// processors and its AVX2 step everywhere.
enum : uint32_t {
    WINDOW_PATHS = PATH_SSSE3 | PATH_AVX2 | PATH_AVX512,
    ENCODER_WINDOW_PATHS = (MASK_BLOCK < 64 ? PATH_SSSE3 : 0u) | PATH_AVX2
};

inline uint64_t loadWord(const uint8_t* p) {
    uint64_t word;
    copyBytes(&word, p, sizeof word);
    return word;
}

// Sixteen copies of every byte value: one load makes a fill pattern.
struct FillPatterns {
    uint8_t bytes[256][16] = {};
    constexpr FillPatterns() {
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < 16; ++k) bytes[v][k] = static_cast<uint8_t>(v);
        }
    }
};
inline constexpr FillPatterns FILL_PATTERNS{};

inline void copyWide(uint8_t* to, const uint8_t* from) { copyBytes(to, from, WIDE); }
inline void fillWide(uint8_t* to, uint8_t value) { copyBytes(to, FILL_PATTERNS.bytes[value], WIDE); }

// Places n bytes (0 to 64) from `from` at `to`, touching max(n, 16) bytes of
// each.
inline void copyStretch(uint8_t* to, const uint8_t* from, size_t n) {
    copyWide(to, from);
    if (__builtin_expect(n <= WIDE, 1)) return;
    for (size_t k = WIDE; k + WIDE < n; k += WIDE) copyWide(to + k, from + k);
    copyWide(to + n - WIDE, from + n - WIDE);
}

// Places n copies (0 to 63) of value at `to`, touching max(n, 16) bytes.
inline void fillStretch(uint8_t* to, uint8_t value, size_t n) {
    fillWide(to, value);
    if (__builtin_expect(n <= WIDE, 1)) return;
    for (size_t k = WIDE; k + WIDE < n; k += WIDE) fillWide(to + k, value);
    fillWide(to + n - WIDE, value);
}

inline size_t lowestBit(uint64_t mask) { return static_cast<uint32_t>(__builtin_ctzll(mask)); }
inline size_t highestBit(uint64_t mask) { return 63u - static_cast<size_t>(__builtin_clzll(mask)); }
inline size_t lowestBit(uint32_t mask) { return static_cast<uint32_t>(__builtin_ctz(mask)); }
inline size_t highestBit(uint32_t mask) { return 31u - static_cast<size_t>(__builtin_clz(mask)); }
// Counted in the register: without a population count instruction the
// builtin becomes a library call.
inline size_t popcount(BlockMask mask) {
    constexpr BlockMask ONES = static_cast<BlockMask>(0x0101010101010101ull);
    mask -= (mask >> 1) & (ONES * 0x55);
    mask = (mask & (ONES * 0x33)) + ((mask >> 2) & (ONES * 0x33));
    mask = (mask + (mask >> 4)) & (ONES * 0x0F);
    return static_cast<size_t>((mask * ONES) >> (8 * sizeof(BlockMask) - 8));
}

#if PCX_SSE2_PATHS

// Bit k set when byte k of the block at p has both top bits set (0xC0 to 0xFF).
inline BlockMask topBitsMask(const uint8_t* p) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
    BlockMask mask = 0;
    for (uint32_t k = 0; k < MASK_BLOCK; k += WIDE) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top)));
        mask |= BlockMask{bits} << k;
    }
    return mask;
}

// Bit k set when the six low bits of byte k of the block at p exceed 16: a
// marker there starts a run longer than one wide store.
inline BlockMask longCountMask(const uint8_t* p) {
    const __m128i low = _mm_set1_epi8(0x3F), wide = _mm_set1_epi8(16);
    BlockMask mask = 0;
    for (uint32_t k = 0; k < MASK_BLOCK; k += WIDE) {
        __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), low);
        mask |= BlockMask{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, wide)))} << k;
    }
    return mask;
}

// Bit k set when byte k of the block at p equals byte k + 1 (one byte past the block is read).
inline BlockMask equalNextMask(const uint8_t* p) {
    BlockMask mask = 0;
    for (uint32_t k = 0; k < MASK_BLOCK; k += WIDE) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
        mask |= BlockMask{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))} << k;
    }
    return mask;
}

#else

// The same masks eight bytes at a time: bit 7 of each byte of a word is
// gathered into the word's top byte by one multiplication (the products of
// different bytes never meet there).
inline uint64_t gatherByteTops(uint64_t tops) { return (tops * 0x0002040810204081ull) >> 56; }

inline BlockMask topBitsMask(const uint8_t* p) {
    constexpr uint64_t TOPS = 0x8080808080808080ull;
    BlockMask mask = 0;
    for (uint32_t k = 0; k < MASK_BLOCK; k += 8) {
        uint64_t w = loadWord(p + k);
        // Bit 6 of a byte moves to its bit 7; the carry into the next byte's bit 0 is masked off.
        mask |= static_cast<BlockMask>(gatherByteTops(w & (w << 1) & TOPS) << k);
    }
    return mask;
}

inline BlockMask longCountMask(const uint8_t* p) {
    constexpr uint64_t LOW_BITS = 0x3F3F3F3F3F3F3F3Full, ABOVE_16 = 0x6F6F6F6F6F6F6F6Full;
    BlockMask mask = 0;
    for (uint32_t k = 0; k < MASK_BLOCK; k += 8) {
        // (b AND 0x3F) + 0x6F reaches bit 7 exactly when b AND 0x3F exceeds 16, and never carries out.
        mask |= static_cast<BlockMask>(gatherByteTops(((loadWord(p + k) & LOW_BITS) + ABOVE_16) & 0x8080808080808080ull)
                                       << k);
    }
    return mask;
}

inline BlockMask equalNextMask(const uint8_t* p) {
    constexpr uint64_t LOWS = 0x7F7F7F7F7F7F7F7Full;
    BlockMask mask = 0;
    for (uint32_t k = 0; k < MASK_BLOCK; k += 8) {
        uint64_t diff = loadWord(p + k) ^ loadWord(p + k + 1);
        // Bit 7 of a byte set exactly when the byte is 0 (no borrow between bytes).
        uint64_t zero = ~(((diff & LOWS) + LOWS) | diff | LOWS);
        mask |= static_cast<BlockMask>(gatherByteTops(zero) << k);
    }
    return mask;
}

#endif

#if PCX_X86_PATHS

// Steps of the paths that the processor is asked for, part of functions
// compiled for them.
#define PCX_SSSE3_STEP __attribute__((target("ssse3"), always_inline)) inline
#define PCX_AVX2_STEP __attribute__((target("avx2"), always_inline)) inline
#define PCX_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt"
#define PCX_AVX512_STEP __attribute__((target(PCX_AVX512_TARGET), always_inline)) inline

// Byte k all ones when byte k of bytes has both top bits set (0xC0 to 0xFF).
PCX_SSSE3_STEP __m128i topBytes(__m128i bytes) {
    const __m128i topBits = _mm_set1_epi8(static_cast<char>(0xC0));
    return _mm_cmpeq_epi8(_mm_and_si128(bytes, topBits), topBits);
}

// For each output byte j (given as above = j + 1), the byte of a window of
// 16 whose summed output length is the first above j: a branch-free binary
// search over the 16 sums (at most 64, so that they compare as signed
// bytes), one shuffle a step. The windowed paths of both coders place their
// output so.
PCX_SSSE3_STEP __m128i sourceOf(__m128i ends, __m128i above) {
    __m128i at = _mm_and_si128(_mm_cmpgt_epi8(above, _mm_shuffle_epi8(ends, _mm_set1_epi8(7))), _mm_set1_epi8(8));
    __m128i probe = _mm_shuffle_epi8(ends, _mm_add_epi8(at, _mm_set1_epi8(3)));
    at = _mm_add_epi8(at, _mm_and_si128(_mm_cmpgt_epi8(above, probe), _mm_set1_epi8(4)));
    probe = _mm_shuffle_epi8(ends, _mm_add_epi8(at, _mm_set1_epi8(1)));
    at = _mm_add_epi8(at, _mm_and_si128(_mm_cmpgt_epi8(above, probe), _mm_set1_epi8(2)));
    return _mm_sub_epi8(at, _mm_cmpgt_epi8(above, _mm_shuffle_epi8(ends, at)));
}

// The same search for 32 output bytes at once, the window in both lanes.
PCX_AVX2_STEP __m256i sourceOf(__m256i ends, __m256i above) {
    __m256i at =
        _mm256_and_si256(_mm256_cmpgt_epi8(above, _mm256_shuffle_epi8(ends, _mm256_set1_epi8(7))), _mm256_set1_epi8(8));
    __m256i probe = _mm256_shuffle_epi8(ends, _mm256_add_epi8(at, _mm256_set1_epi8(3)));
    at = _mm256_add_epi8(at, _mm256_and_si256(_mm256_cmpgt_epi8(above, probe), _mm256_set1_epi8(4)));
    probe = _mm256_shuffle_epi8(ends, _mm256_add_epi8(at, _mm256_set1_epi8(1)));
    at = _mm256_add_epi8(at, _mm256_and_si256(_mm256_cmpgt_epi8(above, probe), _mm256_set1_epi8(2)));
    return _mm256_sub_epi8(at, _mm256_cmpgt_epi8(above, _mm256_shuffle_epi8(ends, at)));
}

#endif
