// pcxDecodeLine: the resumable run-length decoder.
//
// Three paths give the same bytes. The windowed path (SSSE3, AVX2 where the
// processor has it, offered where it beats the block path) takes blocks of
// two windows of 16 coded bytes: each window whose output fits in 32 bytes is
// written at once, with one shuffle (AVX2) or two, and one of long runs code
// by code. The block path takes the read buffer a block (64 bytes, 32 on
// 32-bit processors) at a time: one mask of the bytes with both top bits set
// gives every marker of the block at once, the literals between markers are
// copied in stretches and each run is one fill. Both run while the buffer and
// the line have room for their wide loads and stores; the plain path, one
// literal stretch or one run at a time, does the rest: the ends of lines and
// of buffers, runs that cross a line's end, and markers whose value lies past
// a refill.
#include <stddef.h>

#include "../interface/bytes.h"
#include "pcx.h"
#include "wide_bytes.h"

namespace {

// Reads the next block, asking for as many bytes as the last one delivered.
// False when the data has ended (end of file or a failed read).
bool refill(RleDecoderState* state, KernelFile file) {
    int32_t delivered = kernelRead(file, state->readBuffer, state->fillLevel);
    if (delivered <= 0) {
        state->fillLevel = 0;
        return false;
    }
    state->fillLevel = static_cast<uint32_t>(delivered);
    state->position = 0;
    return true;
}

bool fetchByte(RleDecoderState* state, KernelFile file, uint8_t* byte) {
    if (state->position >= state->fillLevel && !refill(state, file)) return false;
    *byte = state->readBuffer[state->position++];
    return true;
}

// How many of the first `limit` bytes at p are literals: the index of the first
// byte with both top bits set, or limit. Eight bytes at a time: a byte is a
// marker exactly when bit 7 of (word AND word << 1) is set in it, and the shift
// carries only into bit 0 of the next byte, which the mask drops.
uint32_t literalSpan(const uint8_t* p, uint32_t limit) {
    constexpr uint64_t TOP_BITS = 0x8080808080808080ull;
    uint32_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t word = loadWord(p + n);
        uint64_t markers = word & (word << 1) & TOP_BITS;
        if (markers != 0) return n + static_cast<uint32_t>(__builtin_ctzll(markers)) / 8;
    }
    while (n < limit && !pcxIsRunMarker(p[n])) ++n;
    return n;
}

// Emits up to `room` copies of the pending run at out; returns how many.
int32_t drainRun(RleDecoderState* state, uint8_t* out, int32_t room) {
    int32_t n = state->repeatCount < room ? state->repeatCount : room;
    fillBytes(out, state->pendingByte, static_cast<size_t>(n));
    state->repeatCount -= n;
    return n;
}

// The bytes of a block that are read as markers, given the bytes with both
// top bits set and a block that starts on a code (not on a value byte): in
// each stretch of such bytes the first is a marker, the next its value, the
// next a marker again. A stretch is told to start on an even or odd index by
// adding its first bit, which carries through the stretch and clears it.
template <typename Mask>
Mask markersOf(Mask topBits) {
    constexpr Mask EVEN = static_cast<Mask>(0x5555555555555555ull);
    Mask starts = topBits & ~(topBits << 1);
    Mask evenStretches = topBits & ~(topBits + (starts & EVEN));
    Mask oddStretches = topBits ^ evenStretches;
    return (evenStretches & EVEN) | (oddStretches & ~EVEN);
}

// Whether every code of a block up to its last marker is short: each
// literal stretch before a marker and each run at most 16 bytes, one wide
// store each. Such a block places at most a block of literals and 16 bytes a marker.
bool shortCodes(BlockMask markers, BlockMask longCounts) {
    if ((markers & longCounts) != 0) return false;
    const BlockMask literals = ~(markers | markers << 1);
    // Bit k of spans: bytes k to k + 16 are all literals.
    BlockMask spans = literals & literals >> 1;
    spans &= spans >> 2;
    spans &= spans >> 4;
    spans &= spans >> 8;
    spans &= literals >> 16;
    const BlockMask lastMarker = BlockMask{1} << highestBit(markers);
    return (spans & (lastMarker - 1)) == 0;
}

// The bulk path, from line byte i on: whole codes only, each one taken only
// when it and the reach of the wide stores fit in the line. A block of short
// codes that fits as a whole is taken without a check or a branch per code.
// Leaves no run pending; returns the new output index.
int32_t decodeBlocks(RleDecoderState* state, uint8_t* line, int32_t i, int32_t length) {
    const uint8_t* in = state->readBuffer + state->position;
    const uint8_t* const inEnd = state->readBuffer + state->fillLevel;
    const size_t end = static_cast<size_t>(length);
    // Below this index any code fits: at most a block of literals, 63 copies, and the
    // reach of a wide store.
    constexpr size_t LARGEST_CODE = MASK_BLOCK + PCX_RUN_MAX + WIDE;
    uint8_t* out = line + i;
    uint8_t* const roomy = line + (end > LARGEST_CODE ? end - LARGEST_CODE : 0);
    uint8_t* const outEnd = line + end;
    uint8_t pending = state->pendingByte;
    bool roomLeft = true;
    while (roomLeft && static_cast<size_t>(inEnd - in) >= BLOCK_READ) {
        BlockMask markers = markersOf(topBitsMask(in));
        const uint8_t* from = in;  // first byte of the block not yet used
        // The room for 32 markers, the most a block holds, spares counting them
        // away from the line's end; the room is looked at before the codes,
        // which short lines seldom get to.
        const size_t room = static_cast<size_t>(outEnd - out);
        constexpr size_t SHORT_BLOCK_REACH = MASK_BLOCK + WIDE * (1 + MASK_BLOCK / 2);
        if (markers != 0 && (room >= SHORT_BLOCK_REACH || room >= MASK_BLOCK + WIDE * (1 + popcount(markers))) &&
            shortCodes(markers, longCountMask(in))) {
            do {
                const uint8_t* marker = in + lowestBit(markers);
                markers &= markers - 1;
                copyWide(out, from);
                out += marker - from;
                fillWide(out, marker[1]);
                out += *marker & PCX_RUN_MAX;
                from = marker + 2;
            } while (markers != 0);
            pending = from[-1];
        }
        while (markers != 0) {
            const uint8_t* marker = in + lowestBit(markers);
            const size_t literals = static_cast<size_t>(marker - from);
            const size_t count = *marker & PCX_RUN_MAX;
            if (__builtin_expect(out >= roomy, 0) && static_cast<size_t>(outEnd - out) < literals + count + WIDE) {
                roomLeft = false;
                break;
            }
            markers &= markers - 1;
            copyStretch(out, from, literals);
            out += literals;
            pending = marker[1];
            fillStretch(out, pending, count);
            out += count;
            from = marker + 2;
        }
        const uint8_t* blockEnd = in + MASK_BLOCK;
        if (roomLeft && from < blockEnd) {
            const size_t literals = static_cast<size_t>(blockEnd - from);
            if (static_cast<size_t>(outEnd - out) < literals + WIDE) {
                roomLeft = false;
            } else {
                copyStretch(out, from, literals);
                out += literals;
                pending = 0;
                from = blockEnd;
            }
        }
        in = from;
    }
    state->position = static_cast<uint32_t>(in - state->readBuffer);
    state->pendingByte = pending;
    state->repeatCount = 0;
    return static_cast<int32_t>(out - line);
}

#if PCX_X86_PATHS

// The windowed path takes blocks of two windows of 16 coded bytes. Its masks
// are 32 bits wide, so that the 32-bit build spends no register pairs. The
// markers of a block are found at once, so that each window's work depends
// on the one before only through where its output goes. A block is taken
// while the buffer also holds the reach of a wide copy from its last byte.
enum : uint32_t { WINDOW = 16, WINDOW_BLOCK = 2 * WINDOW, WINDOW_READ = WINDOW_BLOCK + WIDE, WINDOW_OUT = 32 };

// Byte k all ones when bit k of mask is set.
PCX_SSSE3_STEP __m128i byteMask(uint32_t mask) {
    const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(mask)),
                                            _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    return _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
}

// Byte k: the output of window bytes 0 to k, saturated at 255. A literal
// places 1, a marker 0, a value its marker's count (counts: byte k holds the
// count of byte k - 1); values: bit k set when byte k is a value.
PCX_SSSE3_STEP __m128i summedLengths(__m128i bytes, __m128i counts, uint32_t values) {
    const __m128i valueBytes = byteMask(values);
    __m128i ends = _mm_or_si128(_mm_and_si128(valueBytes, counts),
                                _mm_andnot_si128(_mm_or_si128(valueBytes, topBytes(bytes)), _mm_set1_epi8(1)));
    ends = _mm_adds_epu8(ends, _mm_slli_si128(ends, 1));
    ends = _mm_adds_epu8(ends, _mm_slli_si128(ends, 2));
    ends = _mm_adds_epu8(ends, _mm_slli_si128(ends, 4));
    return _mm_adds_epu8(ends, _mm_slli_si128(ends, 8));
}

// The first WINDOW_OUT output bytes of a window at out, two shuffles and
// two stores (bytes past the window's output are overwritten later, or
// cleared at the line's end). Callers take this step only when the window's
// output is at most WINDOW_OUT, so every sum in ends is within sourceOf's
// reach.
PCX_SSSE3_STEP void writeNarrow(uint8_t* out, __m128i bytes, __m128i ends) {
    const __m128i above = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i low = _mm_shuffle_epi8(bytes, sourceOf(ends, above));
    const __m128i high = _mm_shuffle_epi8(bytes, sourceOf(ends, _mm_add_epi8(above, _mm_set1_epi8(16))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + WIDE), high);
}

// The same with one shuffle and one store of 32 bytes.
PCX_AVX2_STEP void writeWide(uint8_t* out, __m128i bytes, __m128i ends) {
    const __m256i above = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    const __m256i from = sourceOf(_mm256_broadcastsi128_si256(ends), above);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(bytes), from));
}

// Where the windowed path stands: the next coded byte, the next output
// byte, and the value of the last code taken (0 after a literal).
struct WindowCursor {
    const uint8_t* in;
    const uint8_t* inEnd;
    uint8_t* out;
    uint8_t* outEnd;
    uint8_t pending;

    // The codes that end in the window at `at` (its masks of values and
    // markers), as the block path takes them: each stretch of literals one
    // wide copy, each run one fill, as far as the line has room for a code
    // and the reach of its stores. False when a code did not fit, with in
    // on its first byte.
    bool takeCodes(const uint8_t* at, uint32_t values, uint32_t markers) {
        int32_t from = 0;  // the first byte of the window not yet placed
        for (uint32_t runs = values; runs != 0; runs &= runs - 1) {
            const int32_t value = static_cast<int32_t>(lowestBit(runs));
            // A value in byte 0 has its marker in the window before.
            const size_t literals = value > from ? static_cast<size_t>(value - 1 - from) : 0;
            const size_t count = at[value - 1] & PCX_RUN_MAX;
            if (static_cast<size_t>(outEnd - out) < literals + count + WIDE) {
                return stopAt(at + (value > from ? from : value - 1));
            }
            if (literals != 0) {
                copyWide(out, at + from);
                out += literals;
            }
            fillStretch(out, at[value], count);
            out += count;
            pending = at[value];
            from = value + 1;
        }
        // A marker in the last byte is the next window's.
        const int32_t end = static_cast<int32_t>(WINDOW - ((markers >> (WINDOW - 1)) & 1));
        if (from < end) {
            const size_t literals = static_cast<size_t>(end - from);
            if (static_cast<size_t>(outEnd - out) < literals + WIDE) return stopAt(at + from);
            copyWide(out, at + from);
            out += literals;
            pending = 0;
        }
        return true;
    }

    bool stopAt(const uint8_t* code) {
        in = code;
        return false;
    }
};

// One window: whole in one write when its output fits, else code by code;
// false when the line's end stopped it. Then blocks of two windows while the
// buffer holds one: a marker in the block's last byte has its value in the
// next block, which starts on it. Defined once for each write, since a step
// of AVX2 can only be part of a function compiled for it.
#define PCX_WINDOW_PATH(NAME, TARGET, STEP, WRITE)                                                             \
    STEP bool NAME##Window(WindowCursor& c, const uint8_t* at, __m128i bytes, __m128i counts, uint32_t values, \
                           uint32_t markers) {                                                                 \
        const __m128i ends = summedLengths(bytes, counts, values);                                             \
        const uint32_t placed = static_cast<uint32_t>(_mm_extract_epi16(ends, 7)) >> 8;                        \
        if (placed > WINDOW_OUT || static_cast<size_t>(c.outEnd - c.out) <= WINDOW_OUT) {                      \
            return c.takeCodes(at, values, markers);                                                           \
        }                                                                                                      \
        WRITE(c.out, bytes, ends);                                                                             \
        c.out += placed;                                                                                       \
        const uint32_t last = static_cast<uint32_t>(highestBit(~markers & 0xFFFF));                            \
        c.pending = (values >> last) & 1 ? at[last] : 0;                                                       \
        return true;                                                                                           \
    }                                                                                                          \
    __attribute__((target(TARGET))) WindowCursor NAME(WindowCursor c) {                                        \
        const __m128i low = _mm_set1_epi8(PCX_RUN_MAX);                                                        \
        while (static_cast<size_t>(c.inEnd - c.in) >= WINDOW_READ) {                                           \
            const uint8_t* const block = c.in;                                                                 \
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));                    \
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + WINDOW));          \
            const uint32_t top = static_cast<uint32_t>(_mm_movemask_epi8(topBytes(first))) |                   \
                                 static_cast<uint32_t>(_mm_movemask_epi8(topBytes(second))) << WINDOW;         \
            const uint32_t markers = markersOf(top);                                                           \
            const uint32_t values = markers << 1;                                                              \
            const __m128i firstCounts = _mm_and_si128(_mm_slli_si128(first, 1), low);                          \
            if (!NAME##Window(c, block, first, firstCounts, values & 0xFFFF, markers & 0xFFFF)) return c;      \
            const __m128i secondCounts =                                                                       \
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + WINDOW - 1)), low);     \
            if (!NAME##Window(c, block + WINDOW, second, secondCounts, values >> WINDOW, markers >> WINDOW)) { \
                return c;                                                                                      \
            }                                                                                                  \
            c.in = block + WINDOW_BLOCK - (markers >> 31);                                                     \
        }                                                                                                      \
        return c;                                                                                              \
    }

PCX_WINDOW_PATH(decodeWindows, "ssse3", PCX_SSSE3_STEP, writeNarrow)
PCX_WINDOW_PATH(decodeWindowsWide, "avx2", PCX_AVX2_STEP, writeWide)

#undef PCX_WINDOW_PATH

#endif

// The bulk path the processor offers from line byte i on: whole codes only,
// leaving no run pending; returns the new output index, unchanged when no
// code could be taken.
int32_t decodeBulk(RleDecoderState* state, uint8_t* line, int32_t i, int32_t length) {
#if PCX_X86_PATHS
    if (state->paths & PATH_SSSE3) {
        WindowCursor c{state->readBuffer + state->position, state->readBuffer + state->fillLevel, line + i,
                       line + length, state->pendingByte};
        c = state->paths & PATH_AVX2 ? decodeWindowsWide(c) : decodeWindows(c);
        state->position = static_cast<uint32_t>(c.in - state->readBuffer);
        state->pendingByte = c.pending;
        state->repeatCount = 0;
        return static_cast<int32_t>(c.out - line);
    }
#endif
    return decodeBlocks(state, line, i, length);
}

}  // namespace

int32_t pcxDecodeLine(RleDecoderState* state, KernelFile file, uint8_t* line, int32_t length) {
    if (length <= 0) return 0;

    int32_t i = 0;
    if (state->repeatCount > 0) i = drainRun(state, line, length);
    while (i < length) {
        if (state->position >= state->fillLevel && !refill(state, file)) break;

        if (state->fillLevel - state->position >= BLOCK_READ && length - i > static_cast<int32_t>(WIDE)) {
            uint32_t before = state->position;
            i = decodeBulk(state, line, i, length);
            if (state->position != before) continue;
        }

        const uint8_t* next = state->readBuffer + state->position;
        uint32_t buffered = state->fillLevel - state->position;
        uint32_t room = static_cast<uint32_t>(length - i);
        uint32_t literals = literalSpan(next, buffered < room ? buffered : room);
        if (literals > 0) {
            copyBytes(line + i, next, literals);
            i += static_cast<int32_t>(literals);
            state->position += literals;
            state->repeatCount = 0;
            state->pendingByte = 0;
            continue;
        }

        uint8_t marker = *next;
        ++state->position;
        // Data that ends between a marker and its value drops the run.
        if (!fetchByte(state, file, &state->pendingByte)) break;
        state->repeatCount = marker & PCX_RUN_MAX;
        i += drainRun(state, line + i, length - i);
    }
    // Every byte the call does not place is 0, as if the line had been
    // cleared first; clearing only the rest spares a pass over full lines.
    if (i < length) fillBytes(line + i, 0, static_cast<size_t>(length - i));
    return i;
}
