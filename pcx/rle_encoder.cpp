// pcxEncodeLine: one plane line to PCX run-length form.
//
// Each stretch of equal bytes is found first and then coded: full runs of 63
// from its start, then the rest as one run (a single byte below 0xC0 alone).
// This gives the same bytes as counting byte by byte. Three paths find the
// stretches. The windowed path (SSSE3, AVX2 where the processor has it,
// offered where it beats the block path) codes 16 bytes a step with
// shuffles, placing its output with one search (AVX2) or two; a window of
// single bytes and runs of two alone, as most of a photograph with sensor
// noise, needs no search: its bytes stay in order, with 0xC1 put before its
// single bytes of 0xC0 and above by a table's shuffle (AVX2 looks at two
// windows at once for such bytes, and codes them by two shuffles). The
// block path looks at a block (64 bytes, 32 on 32-bit processors) at once:
// a mask of the bytes equal to their neighbour marks where every stretch
// ends, a mask of the bytes of 0xC0 and above the singles that need a code,
// and the plain bytes between codes are copied in stretches. The plain
// path, one stretch at a time, skips long stretches eight bytes at a time
// and codes the line's end.
#include "../interface/bytes.h"
#include "pcx.h"
#include "wide_bytes.h"

namespace {

// Index of the first byte from start on (below end) that differs from value,
// or end.
uint32_t runEnd(const uint8_t* line, uint32_t start, uint32_t end, uint8_t value) {
    const uint64_t pattern = 0x0101010101010101ull * value;
    uint32_t i = start;
    while (end - i >= 8) {
        uint64_t differing = loadWord(line + i) ^ pattern;
        if (differing != 0) return i + static_cast<uint32_t>(__builtin_ctzll(differing) / 8);
        i += 8;
    }
    while (i < end && line[i] == value) ++i;
    return i;
}

// Codes a stretch of count equal bytes (count at least 1) at out; returns
// the end of the coded bytes.
uint8_t* codeStretch(uint8_t* out, uint8_t value, uint32_t count) {
    for (; count >= PCX_RUN_MAX; count -= PCX_RUN_MAX) {
        *out++ = PCX_RUN_MARKER | PCX_RUN_MAX;
        *out++ = value;
    }
    if (count == 1 && value < PCX_RUN_MARKER) {
        *out++ = value;
    } else if (count > 0) {
        *out++ = static_cast<uint8_t>(PCX_RUN_MARKER | count);
        *out++ = value;
    }
    return out;
}

// The bulk path over source[*at..n), starting on the first byte of a
// stretch and stopping where fewer than BLOCK_READ bytes are left, again on
// the first byte of a stretch. Returns the end of the coded bytes.
uint8_t* codeBlocks(const uint8_t* source, uint32_t* at, uint32_t n, uint8_t* out) {
    uint32_t i = *at;
    while (n - i >= BLOCK_READ) {
        const uint8_t* block = source + i;
        const BlockMask equalNext = equalNextMask(block);
        if (equalNext == static_cast<BlockMask>(~BlockMask{0})) {
            // One stretch covers the block and goes on: skip to its end.
            uint32_t end = runEnd(source, i + MASK_BLOCK + 1, n, block[0]);
            out = codeStretch(out, block[0], end - i);
            i = end;
            continue;
        }
        // The block starts a stretch, so nothing continues into byte 0.
        const BlockMask continues = equalNext << 1;
        const BlockMask ends = ~equalNext;
        const BlockMask starts = ~continues;
        const BlockMask top = topBitsMask(block);
        // Stretches that need a code: those of two or more, and single bytes
        // of 0xC0 and above; every other stretch is one plain byte. Their
        // ends within the block, and their starts: the k-th start and the
        // k-th end belong to the same stretch, as stretches do not overlap
        // (a stretch that goes on past the block adds a start above all
        // ends, never taken).
        BlockMask codedEnds = ends & (continues | top);
        BlockMask codedStarts = starts & (equalNext | (top & ends));
        size_t from = 0;
        while (codedEnds != 0) {
            const size_t last = lowestBit(codedEnds);
            codedEnds &= codedEnds - 1;
            const size_t first = lowestBit(codedStarts);
            codedStarts &= codedStarts - 1;
            copyStretch(out, block + from, first - from);
            out += first - from;
            const uint32_t count = static_cast<uint32_t>(last - first + 1);
            if (__builtin_expect(count <= PCX_RUN_MAX, 1)) {
                out[0] = static_cast<uint8_t>(PCX_RUN_MARKER | count);
                out[1] = block[last];
                out += 2;
            } else {
                out = codeStretch(out, block[last], count);
            }
            from = last + 1;
        }
        // Plain bytes up to the last stretch that ends in the block; the one
        // after it, if any, is coded from the next block.
        const size_t blockEnd = highestBit(ends) + 1;
        copyStretch(out, block + from, blockEnd - from);
        out += blockEnd - from;
        i += static_cast<uint32_t>(blockEnd);
    }
    *at = i;
    return out;
}

#if PCX_X86_PATHS

enum : uint32_t { WINDOW = 16 };

// The output of a window at out, 32 bytes (bytes past the window's output
// are overwritten later), from its bytes, its masks of bytes equal to the
// next and of stretches' starts that need a code, and the output lengths of
// its bytes and their sums up the window (ends). This step, two searches and
// two stores of 16 bytes, finds each count from the end of its stretch,
// spread down the window: pairing the sources as the wide step below does
// has two more shifts and a correction per half here, and measured no faster
// in the 32-bit build.
PCX_SSSE3_STEP void placeNarrow(uint8_t* out, __m128i bytes, __m128i equalNext, __m128i coded, __m128i lengths,
                                __m128i ends) {
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i firsts = _mm_sub_epi8(ends, lengths);
    // Byte k: 255 - the index of the end of its stretch (0 where none
    // ends in the window), spread down from each end; the count byte of
    // a stretch starting at k is then 0xC0 + (end - k + 1).
    __m128i toEnd = _mm_andnot_si128(equalNext, _mm_sub_epi8(_mm_set1_epi8(-1), iota));
    toEnd = _mm_max_epu8(toEnd, _mm_srli_si128(toEnd, 1));
    toEnd = _mm_max_epu8(toEnd, _mm_srli_si128(toEnd, 2));
    toEnd = _mm_max_epu8(toEnd, _mm_srli_si128(toEnd, 4));
    toEnd = _mm_max_epu8(toEnd, _mm_srli_si128(toEnd, 8));
    const __m128i counts = _mm_sub_epi8(_mm_sub_epi8(_mm_set1_epi8(static_cast<char>(PCX_RUN_MARKER)), toEnd), iota);
    for (uint32_t half = 0; half < 2; ++half) {
        const __m128i j = _mm_add_epi8(iota, _mm_set1_epi8(static_cast<char>(WIDE * half)));
        const __m128i from = sourceOf(ends, _mm_add_epi8(j, _mm_set1_epi8(1)));
        const __m128i isCount =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_shuffle_epi8(firsts, from), j), _mm_shuffle_epi8(coded, from));
        const __m128i placed = _mm_or_si128(_mm_and_si128(isCount, _mm_shuffle_epi8(counts, from)),
                                            _mm_andnot_si128(isCount, _mm_shuffle_epi8(bytes, from)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + WIDE * half), placed);
    }
}

// The same with one search of 32 output bytes, the window in both lanes, a
// blend and one store. Output byte j comes from source byte from[j]; a coded
// stretch's two bytes share their source, so a count byte is one whose
// source equals the next byte's, and the source two bytes on is the next
// stretch's start, which makes the count their difference. The search's
// sources stop at byte 15, so output bytes past the window's sum are given
// WINDOW, past the window, for the last stretch's count.
PCX_AVX2_STEP void placeWide(uint8_t* out, __m128i bytes, __m128i, __m128i, __m128i, __m128i ends) {
    const __m256i above = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    const __m256i sums = _mm256_broadcastsi128_si256(ends);
    const __m256i from = _mm256_sub_epi8(sourceOf(sums, above),
                                         _mm256_cmpgt_epi8(above, _mm256_shuffle_epi8(sums, _mm256_set1_epi8(15))));
    // Each lane followed by the next: the high lane, then the sources past the window.
    const __m256i after = _mm256_permute2x128_si256(from, _mm256_set1_epi8(WINDOW), 0x21);
    const __m256i isCount = _mm256_cmpeq_epi8(from, _mm256_alignr_epi8(after, from, 1));
    const __m256i count = _mm256_sub_epi8(
        _mm256_add_epi8(_mm256_alignr_epi8(after, from, 2), _mm256_set1_epi8(static_cast<char>(PCX_RUN_MARKER))), from);
    const __m256i plain = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(bytes), from);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(plain, count, isCount));
}

// For each 8-bit mask of the bytes of a half window that take a count byte
// of their own (0xC1 before a single byte of 0xC0 and above), the source of
// each of the half's up to 16 output bytes: its bytes in lanes 0 to 7, in
// order, and lane 8 (0xC1) before each marked one; and the half's output
// length, 8 and one for each marked byte.
struct SingleCodeShuffles {
    uint8_t sources[256][16] = {};
    uint8_t lengths[256] = {};
    constexpr SingleCodeShuffles() {
        for (int mask = 0; mask < 256; ++mask) {
            int at = 0;
            for (int k = 0; k < 8; ++k) {
                if (mask & (1 << k)) sources[mask][at++] = 8;
                sources[mask][at++] = static_cast<uint8_t>(k);
            }
            lengths[mask] = static_cast<uint8_t>(at);
        }
    }
};
inline constexpr SingleCodeShuffles SINGLE_CODE_SHUFFLES{};

// The output of a window whose stretches are all of one or two bytes (none
// of three or more within its 16 bytes and the one after; equal has bit k
// set where byte k equals byte k + 1), at out; returns the source bytes it
// codes, 16, or 15 where the last byte starts a run of two that goes on
// into the next window, which is then coded from there. A run of two takes
// as many bytes as it covers (0xC2, then the value, in place of the first
// byte and the second), so the window's bytes stay where they are, with
// 0xC1 put before each single byte of 0xC0 and above: each half of 8 bytes
// is laid out with one shuffle from a table and stored, 16 bytes.
PCX_SSSE3_STEP uint32_t placeShort(uint8_t*& out, __m128i bytes, __m128i equalNext, uint32_t equal) {
    const uint32_t marked = static_cast<uint32_t>(_mm_movemask_epi8(topBytes(bytes))) & ~equal & ~(equal << 1);
    const __m128i single = _mm_set1_epi8(static_cast<char>(PCX_RUN_MARKER | 1));
    const __m128i coded = _mm_or_si128(_mm_andnot_si128(equalNext, bytes),
                                       _mm_and_si128(equalNext, _mm_set1_epi8(static_cast<char>(PCX_RUN_MARKER | 2))));
    const uint32_t carried = (equal >> 15) & 1;
    const uint32_t low = marked & 0xFF, high = (marked >> 8) & 0xFF;
    const auto* sources = reinterpret_cast<const __m128i*>(SINGLE_CODE_SHUFFLES.sources);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_unpacklo_epi64(coded, single), _mm_loadu_si128(sources + low)));
    out += SINGLE_CODE_SHUFFLES.lengths[low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_unpackhi_epi64(coded, single), _mm_loadu_si128(sources + high)));
    out += SINGLE_CODE_SHUFFLES.lengths[high] - carried;
    return WINDOW - carried;
}

// The window path's first look at a window: its bytes, which of them equal
// the next (as a vector and as a mask), and 0, nothing placed yet.
PCX_SSSE3_STEP uint32_t lookNarrow(uint8_t*&, const uint8_t* window, uint32_t, __m128i& bytes, __m128i& equalNext,
                                   uint32_t& equal) {
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
    equalNext = _mm_cmpeq_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 1)));
    equal = static_cast<uint32_t>(_mm_movemask_epi8(equalNext));
    return 0;
}

// The same look at two windows at once, where left (the bytes from the
// window on) has 33: if they hold single bytes and runs of two alone, they
// are placed as placeShort does, the four halves by two shuffles of both
// lanes, and the source bytes coded are returned (32, or 31 where the last
// starts a run of two); otherwise the first window is given as lookNarrow
// gives it.
PCX_AVX2_STEP uint32_t lookWide(uint8_t*& out, const uint8_t* window, uint32_t left, __m128i& firstBytes,
                                __m128i& firstEqualNext, uint32_t& firstEqual) {
    if (left <= 2 * WINDOW) return lookNarrow(out, window, left, firstBytes, firstEqualNext, firstEqual);
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
    const __m256i equalNext =
        _mm256_cmpeq_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 1)));
    const uint32_t equal = static_cast<uint32_t>(_mm256_movemask_epi8(equalNext));
    if ((equal & (equal << 1)) != 0) {
        firstBytes = _mm256_castsi256_si128(bytes);
        firstEqualNext = _mm256_castsi256_si128(equalNext);
        firstEqual = equal & 0xFFFF;
        return 0;
    }
    const __m256i topBits = _mm256_set1_epi8(static_cast<char>(0xC0));
    const uint32_t marked =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, topBits), topBits))) &
        ~equal & ~(equal << 1);
    const __m256i coded = _mm256_blendv_epi8(bytes, _mm256_set1_epi8(static_cast<char>(PCX_RUN_MARKER | 2)), equalNext);
    const __m256i single = _mm256_set1_epi8(static_cast<char>(PCX_RUN_MARKER | 1));
    const uint32_t carried = equal >> 31;
    const uint32_t m0 = marked & 0xFF, m1 = (marked >> 8) & 0xFF, m2 = (marked >> 16) & 0xFF, m3 = marked >> 24;
    const auto* sources = reinterpret_cast<const __m128i*>(SINGLE_CODE_SHUFFLES.sources);
    // Bytes 0 to 7 and 16 to 23 in one register, 8 to 15 and 24 to 31 in the other.
    const __m256i firsts =
        _mm256_shuffle_epi8(_mm256_unpacklo_epi64(coded, single),
                            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(sources + m0)),
                                                    _mm_loadu_si128(sources + m2), 1));
    const __m256i seconds =
        _mm256_shuffle_epi8(_mm256_unpackhi_epi64(coded, single),
                            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(sources + m1)),
                                                    _mm_loadu_si128(sources + m3), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(firsts));
    out += SINGLE_CODE_SHUFFLES.lengths[m0];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(seconds));
    out += SINGLE_CODE_SHUFFLES.lengths[m1];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(firsts, 1));
    out += SINGLE_CODE_SHUFFLES.lengths[m2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(seconds, 1));
    out += SINGLE_CODE_SHUFFLES.lengths[m3] - carried;
    return 2 * WINDOW - carried;
}

// The windowed path, 16 source bytes a step (17 read), starting on the first
// byte of a stretch: each byte gets its output length (2 at the start of a
// stretch that needs a code, 1 at the start of one plain byte, 0 inside a
// stretch), the lengths are summed up the window, and the stretches that end
// in the window are placed at once. The stretch that goes on past the window
// is coded from the next one; one that covers the window whole is skipped to
// its end. Stops, again on the first byte of a stretch, where fewer than 17
// bytes are left. Each window is first looked at (LOOK, which may code it
// and the next one at once); one of single bytes and runs of two takes
// placeShort. Defined once for each look and placing step, since a step of
// AVX2 can only be part of a function compiled for it.
#define PCX_WINDOW_PATH(NAME, TARGET, LOOK, PLACE)                                                                 \
    __attribute__((target(TARGET))) uint8_t* NAME(const uint8_t* source, uint32_t* at, uint32_t n, uint8_t* out) { \
        uint32_t i = *at;                                                                                          \
        while (n - i > WINDOW) {                                                                                   \
            const uint8_t* const window = source + i;                                                              \
            __m128i bytes, equalNext;                                                                              \
            uint32_t equal;                                                                                        \
            if (const uint32_t placed = LOOK(out, window, n - i, bytes, equalNext, equal)) {                       \
                i += placed;                                                                                       \
                continue;                                                                                          \
            }                                                                                                      \
            if ((equal & (equal << 1)) == 0) {                                                                     \
                i += placeShort(out, bytes, equalNext, equal);                                                     \
                continue;                                                                                          \
            }                                                                                                      \
            if (equal == 0xFFFF) {                                                                                 \
                const uint32_t end = runEnd(source, i + WINDOW + 1, n, window[0]);                                 \
                out = codeStretch(out, window[0], end - i);                                                        \
                i = end;                                                                                           \
                continue;                                                                                          \
            }                                                                                                      \
            const uint32_t last = static_cast<uint32_t>(highestBit(~equal & 0xFFFF));                              \
            /* The window starts a stretch, so nothing continues into byte 0. */                                   \
            const __m128i starts = _mm_andnot_si128(_mm_slli_si128(equalNext, 1), _mm_set1_epi8(-1));              \
            const __m128i coded = _mm_and_si128(starts, _mm_or_si128(equalNext, topBytes(bytes)));                 \
            const __m128i lengths = _mm_sub_epi8(_mm_setzero_si128(), _mm_add_epi8(starts, coded));                \
            __m128i ends = _mm_add_epi8(lengths, _mm_slli_si128(lengths, 1));                                      \
            ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 2));                                                    \
            ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 4));                                                    \
            ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 8));                                                    \
            PLACE(out, bytes, equalNext, coded, lengths, ends);                                                    \
            out += static_cast<uint32_t>(                                                                          \
                       _mm_cvtsi128_si32(_mm_shuffle_epi8(ends, _mm_cvtsi32_si128(static_cast<int>(last))))) &     \
                   0xFF;                                                                                           \
            i += last + 1;                                                                                         \
        }                                                                                                          \
        *at = i;                                                                                                   \
        return out;                                                                                                \
    }

PCX_WINDOW_PATH(codeWindows, "ssse3", lookNarrow, placeNarrow)
PCX_WINDOW_PATH(codeWindowsWide, "avx2", lookWide, placeWide)

#undef PCX_WINDOW_PATH

#endif

}  // namespace

int32_t pcxEncodeLine(const uint8_t* source, int32_t length, uint8_t* output, uint32_t paths) {
    // Below one byte the line has nothing to code (the saver never asks).
    if (length <= 0) return 0;
    const uint32_t n = (static_cast<uint32_t>(length) + 1u) & ~1u;
    uint32_t i = 0;
    uint8_t* out = output;
#if PCX_X86_PATHS
    if (paths & PATH_AVX2) {
        out = codeWindowsWide(source, &i, n, out);
    } else if (paths & PATH_SSSE3) {
        out = codeWindows(source, &i, n, out);
    }
#else
    (void)paths;
#endif
    out = codeBlocks(source, &i, n, out);
    while (i < n) {
        const uint8_t value = source[i];
        // Most bytes of busy lines stand alone: try the neighbour before scanning.
        uint32_t end = (i + 1 < n && source[i + 1] == value) ? runEnd(source, i + 2, n, value) : i + 1;
        out = codeStretch(out, value, end - i);
        i = end;
    }
    return static_cast<int32_t>(out - output);
}
