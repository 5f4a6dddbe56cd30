// pcxDecodeLine: the resumable run-length decoder.
//
// Four paths give the same bytes. Where the processor and the system have
// AVX-512 with its byte permutes and compresses, the copies path takes a
// block of 64 coded bytes at a time: each byte's output length, each byte
// given 2, 8 or 16 slots by the block's longest run (runs longer than that
// split between their marker and their value), and the slots to keep packed
// by compresses, one store each; a block of longer runs goes on as below.
// The windowed path (SSSE3, AVX2 where the processor has it) takes the read buffer a block of 64 bytes at a time as
// windows of 16 coded bytes: a block whose runs are all of one or two bytes
// is its bytes without the markers of runs of one, each marker of a run of
// two standing in for its value, through a shuffle table; otherwise each window whose output fits in 32 bytes is
// laid out by shuffles from the sums of its bytes' output lengths. A block
// with a longer window (long runs) goes to the block path, which takes a
// block (64 bytes, 32 on 32-bit processors) code by code: one mask of the
// bytes with both top bits set gives every marker of the block at once, the
// literals between markers are copied in stretches and each run is one fill.
// Both run while the buffer and the line have room for their wide loads and
// stores; the plain path, one literal stretch or one run at a time, does the
// rest: the ends of lines and of buffers, runs that cross a line's end, and
// markers whose value lies past a refill.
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
// Takes at most `blocks` blocks. Leaves no run pending; returns the new output index.
int32_t decodeBlocks(RleDecoderState* state, uint8_t* line, int32_t i, int32_t length, uint32_t blocks) {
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
    for (; roomLeft && blocks > 0 && static_cast<size_t>(inEnd - in) >= BLOCK_READ; --blocks) {
        BlockMask markers = pcxMarkersOf(topBitsMask(in));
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

// The windowed path takes the read buffer a block (WINDOW_BLOCK bytes) at a
// time, as windows of 16 coded bytes. The markers of the whole block are
// found at once; each window then places its output with no branch of its
// own: the output length of each of its bytes (a literal 1, a marker 0, a
// value its marker's count), their sums, and one shuffle (AVX2) or two that
// lay its literals and runs out in 32 bytes. Windows depend on each other
// only through where their output goes, so the processor works on several at
// a time. A block whose windows are not all short (a window's output above
// 32 bytes: long runs) goes to the block path, code by code. The blocks are
// of 64 bytes on both targets: on 32-bit processors their masks take
// register pairs, but each block's fixed work is spread over twice the bytes
// (decoding photo-like pages with sensor noise 1.2 times as fast as with
// blocks of 32).
using WindowMask = uint64_t;
enum : uint32_t { WINDOW_BLOCK = 64, WINDOW = 16, WINDOWS = WINDOW_BLOCK / WINDOW, WINDOW_OUT = 32 };
// The line's room a block of short windows needs: each window's store of 32
// bytes starts at most 32 bytes after the one before.
constexpr size_t WINDOW_BLOCK_REACH = WINDOWS * WINDOW_OUT;
// Blocks given to the block path after one that was not short: long runs come
// in stretches (a page's margins), and each try of the windows costs a block's sums.
constexpr uint32_t LONG_BLOCKS = 4;

// A block whose runs are all of one or two bytes (the markers 0xC1 and
// 0xC2: noise, plain bytes of 0xC0 and above, and the short runs of a
// photograph's sensor noise) decodes to its bytes without the markers of runs
// of one, each marker of a run of two replaced by its value (the byte after
// it), 8 at a time through one table: for each mask of 8 bytes to keep, the
// indices of the kept bytes in order, and how many they are.
struct ShortRuns {
    uint8_t indices[256][8] = {};
    uint8_t counts[256] = {};
    constexpr ShortRuns() {
        for (uint32_t mask = 0; mask < 256; ++mask) {
            uint32_t n = 0;
            for (uint32_t k = 0; k < 8; ++k) {
                if (mask >> k & 1) indices[mask][n++] = static_cast<uint8_t>(k);
            }
            counts[mask] = static_cast<uint8_t>(n);
        }
    }
};
inline constexpr ShortRuns SHORT_RUNS{};
enum : uint8_t { SINGLE_RUN = PCX_RUN_MARKER | 1, DOUBLE_RUN = PCX_RUN_MARKER | 2 };
// The last byte of a block: a marker there has its value in the next block.
constexpr WindowMask LAST_BYTE = WindowMask{1} << (WINDOW_BLOCK - 1);

// Byte k all ones when bit k % 8 of byte k of spread is set.
PCX_SSSE3_STEP __m128i spreadBits(__m128i spread) {
    const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    return _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
}

// Byte k all ones when bit k of mask is set.
PCX_SSSE3_STEP __m128i byteMask(uint32_t mask) {
    return spreadBits(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(mask)),
                                       _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1)));
}

// Byte k all ones when bit 16 * w + k of a block's mask is set. Where a
// register holds the mask (64-bit processors), it is moved into a vector
// register once for the block's four windows (noise decodes 1.04 times as
// fast, the sensor pages 1.05); 32-bit processors move each window's bits
// alone.
struct WindowByteMasks {
    WindowMask mask;
    __m128i vector;
    PCX_SSSE3_STEP explicit WindowByteMasks(WindowMask blockMask)
        : mask(blockMask), vector(MASK_BLOCK < 64 ? __m128i{} : _mm_set_epi64x(0, static_cast<long long>(blockMask))) {}
    PCX_SSSE3_STEP __m128i window(uint32_t w) const {
        if constexpr (MASK_BLOCK < 64) {
            return byteMask(static_cast<uint32_t>(mask >> (WINDOW * w)) & 0xFFFF);
        } else {
            const char b = static_cast<char>(2 * w);
            return spreadBits(_mm_shuffle_epi8(
                vector, _mm_setr_epi8(b, b, b, b, b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1)));
        }
    }
};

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

// The kept bytes of a block of short runs (given with the markers of its
// runs of two replaced by their values) at out, 8 at a time (touching up to
// 8 bytes past them); returns the new end of the output.
// The mask is read 32 bits at a time, which 32-bit processors hold in one
// register.
PCX_SSSE3_STEP uint8_t* takeShortRuns(const uint8_t* bytes, uint8_t* out, WindowMask kept) {
#pragma GCC unroll 8
    for (uint32_t h = 0; h < WINDOW_BLOCK / 8; ++h) {
        const uint32_t keep = static_cast<uint32_t>(kept >> (32 * (h / 4))) >> (8 * (h % 4)) & 0xFF;
        const __m128i half = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * h));
        const __m128i from = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SHORT_RUNS.indices[keep]));
        // Stored as two floats: on 32-bit processors the compiler takes the
        // integer store through a register pair.
        _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_castsi128_ps(_mm_shuffle_epi8(half, from)));
        out += SHORT_RUNS.counts[keep];
    }
    return out;
}

// Where the windowed path stands: the next block, the next output byte, and
// the value of the last code taken (0 after a literal). Blocks follow each
// other at a fixed step, so that the next block's loads and masks need not
// wait for this block's markers: a marker in a block's last byte is carried,
// and the next block starts on its value.
struct WindowCursor {
    const uint8_t* in;
    const uint8_t* inEnd;
    uint8_t* out;
    uint8_t* outEnd;
    uint8_t pending;
    WindowMask carry;          // 1 when the block's first byte is the value of the marker before it
    WindowMask carriedLong;    // 1 when that marker is neither 0xC1 nor 0xC2
    WindowMask carriedDouble;  // 1 when it is 0xC2

    // Whether the buffer holds a block and the line the reach of its stores.
    bool roomForBlock() const {
        return static_cast<size_t>(inEnd - in) >= WINDOW_BLOCK &&
               static_cast<size_t>(outEnd - out) >= WINDOW_BLOCK_REACH;
    }
    // The block's markers, given its bytes with both top bits set.
    // On 32-bit processors each half is found in one register, the second
    // starting on a value when the first ends on a marker.
    WindowMask markers(WindowMask top) const {
        if constexpr (MASK_BLOCK < 64) {
            const uint32_t low = pcxMarkersOf(static_cast<uint32_t>(top) & ~static_cast<uint32_t>(carry));
            const uint32_t high = pcxMarkersOf(static_cast<uint32_t>(top >> 32) & ~(low >> 31));
            return WindowMask{high} << 32 | low;
        } else {
            return pcxMarkersOf(top & ~carry);
        }
    }
    // Steps past a block taken whole.
    // shortRuns, doubleRuns: the block's bytes 0xC1 or 0xC2, and 0xC2.
    void finishBlock(WindowMask markers, WindowMask shortRuns, WindowMask doubleRuns) {
        // The last code's last byte is byte 63, or 62 when 63 is a marker;
        // bit 1 of lastTwo stands for byte 63 (a value when byte 62 is a
        // marker), bit 0 for byte 62.
        const uint32_t markerLast = static_cast<uint32_t>(markers >> (WINDOW_BLOCK - 1));
        const uint32_t lastTwo = static_cast<uint32_t>((markers << 1 | carry) >> (WINDOW_BLOCK - 2));
        const uint32_t last = WINDOW_BLOCK - 1 - markerLast;
        pending = (lastTwo >> (1 - markerLast)) & 1 ? in[last] : 0;
        carry = markers >> (WINDOW_BLOCK - 1);
        carriedLong = carry & ~(shortRuns >> (WINDOW_BLOCK - 1));
        carriedDouble = carry & (doubleRuns >> (WINDOW_BLOCK - 1));
        in += WINDOW_BLOCK;
    }
};

WindowCursor startWindows(const RleDecoderState* state, uint8_t* line, int32_t i, int32_t length) {
    return WindowCursor{state->readBuffer + state->position,
                        state->readBuffer + state->fillLevel,
                        line + i,
                        line + length,
                        state->pendingByte,
                        0,
                        0,
                        0};
}

// Leaves the state on the next whole code: a carried marker is the bulk
// path's no longer.
int32_t endWindows(RleDecoderState* state, uint8_t* line, const WindowCursor& c) {
    state->position = static_cast<uint32_t>(c.in - c.carry - state->readBuffer);
    state->pendingByte = c.pending;
    state->repeatCount = 0;
    return static_cast<int32_t>(c.out - line);
}

// Bit k set when byte k of the 16 is `value`.
PCX_SSSE3_STEP uint32_t bytesOf(__m128i bytes, uint8_t value) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)))));
}

// Blocks of short windows from line byte i on, while the buffer holds a block
// and the line the reach of its stores, each window with two shuffles of 16
// bytes. Leaves no run pending; returns the new output index.
__attribute__((target("ssse3"))) int32_t decodeWindows(RleDecoderState* state, uint8_t* line, int32_t i,
                                                       int32_t length) {
    const __m128i low = _mm_set1_epi8(PCX_RUN_MAX);
    WindowCursor c = startWindows(state, line, i, length);
    __m128i previous = _mm_setzero_si128();  // the last window before the block
    while (c.roomForBlock()) {
        __m128i bytes[WINDOWS], ends[WINDOWS];
        WindowMask top = 0, singles = 0, doubleRuns = 0;
#pragma GCC unroll 4
        for (uint32_t w = 0; w < WINDOWS; ++w) {
            bytes[w] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.in + WINDOW * w));
            top |= WindowMask{static_cast<uint32_t>(_mm_movemask_epi8(topBytes(bytes[w])))} << (WINDOW * w);
            singles |= WindowMask{bytesOf(bytes[w], SINGLE_RUN)} << (WINDOW * w);
            doubleRuns |= WindowMask{bytesOf(bytes[w], DOUBLE_RUN)} << (WINDOW * w);
        }
        const WindowMask markers = c.markers(top);
        const WindowMask shortRuns = singles | doubleRuns;
        if (((markers & ~shortRuns) | c.carriedLong) == 0) {
            // The markers of runs of two take their values; one in the last
            // byte is dropped with those of runs of one, and the next block
            // places its value twice.
            const WindowMask twice = markers & doubleRuns & ~LAST_BYTE;
            alignas(16) uint8_t taken[WINDOW_BLOCK];
            const WindowByteMasks twiceMasks(twice);
#pragma GCC unroll 4
            for (uint32_t w = 0; w < WINDOWS; ++w) {
                const __m128i next = _mm_alignr_epi8(w + 1 < WINDOWS ? bytes[w + 1] : bytes[w], bytes[w], 1);
                const __m128i twiceBytes = twiceMasks.window(w);
                _mm_store_si128(reinterpret_cast<__m128i*>(taken + WINDOW * w),
                                _mm_or_si128(_mm_and_si128(twiceBytes, next), _mm_andnot_si128(twiceBytes, bytes[w])));
            }
            // A run of two carried from the last block: the first copy of
            // its value, which the block's bytes overwrite when there is none.
            *c.out = *c.in;
            c.out = takeShortRuns(taken, c.out + c.carriedDouble, ~(markers & ~twice));
            c.finishBlock(markers, shortRuns, doubleRuns);
            previous = bytes[WINDOWS - 1];
            continue;
        }
        const WindowMask values = markers << 1 | c.carry;
        uint32_t placed[WINDOWS];
        uint32_t longest = 0;
#pragma GCC unroll 4
        for (uint32_t w = 0; w < WINDOWS; ++w) {
            // Each byte's count is the six low bits of the byte before it.
            const __m128i counts = _mm_and_si128(_mm_alignr_epi8(bytes[w], w == 0 ? previous : bytes[w - 1], 15), low);
            ends[w] = summedLengths(bytes[w], counts, static_cast<uint32_t>(values >> (WINDOW * w)) & 0xFFFF);
            placed[w] = static_cast<uint32_t>(_mm_extract_epi16(ends[w], 7)) >> 8;
            longest |= placed[w];
        }
        // Only a window of 32 bytes or more sets a bit from 32 up.
        if (longest >= WINDOW_OUT) {
            bool any = false;
            for (uint32_t w = 0; w < WINDOWS; ++w) any |= placed[w] > WINDOW_OUT;
            if (any) break;
        }
#pragma GCC unroll 4
        for (uint32_t w = 0; w < WINDOWS; ++w) {
            writeNarrow(c.out, bytes[w], ends[w]);
            c.out += placed[w];
        }
        c.finishBlock(markers, shortRuns, doubleRuns);
        previous = bytes[WINDOWS - 1];
    }
    return endWindows(state, line, c);
}

// Byte k all ones when bit k of mask is set, for two windows: bits 0 to 15
// in the low lane, 16 to 31 in the high one.
PCX_AVX2_STEP __m256i pairByteMask(uint32_t mask) {
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)),
                                               _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                                                2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bits), bits);
}

// Byte k all ones when bit 32 * pair + k of a block's mask is set. Where a
// register holds the mask (64-bit processors), it is moved into a vector
// register once for both pairs (sensor-noise lines decode 1.04 times as
// fast); 32-bit processors move each half alone, which is faster there than
// assembling the mask from a register pair (1.2 times).
struct BlockByteMasks {
    WindowMask mask;
    __m256i vector;
    PCX_AVX2_STEP explicit BlockByteMasks(WindowMask blockMask)
        : mask(blockMask),
          vector(MASK_BLOCK < 64 ? __m256i{} : _mm256_set1_epi64x(static_cast<long long>(blockMask))) {}
    PCX_AVX2_STEP __m256i pair(uint32_t p) const {
        if constexpr (MASK_BLOCK < 64) {
            return pairByteMask(static_cast<uint32_t>(mask >> (32 * p)));
        } else {
            const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
            const char b = static_cast<char>(4 * p);
            const __m256i spread = _mm256_shuffle_epi8(
                vector, _mm256_setr_epi8(b, b, b, b, b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1,
                                         b + 2, b + 2, b + 2, b + 2, b + 2, b + 2, b + 2, b + 2, b + 3, b + 3, b + 3,
                                         b + 3, b + 3, b + 3, b + 3, b + 3));
            return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bits), bits);
        }
    }
};

PCX_AVX2_STEP __m256i topBytes(__m256i bytes) {
    const __m256i topBits = _mm256_set1_epi8(static_cast<char>(0xC0));
    return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, topBits), topBits);
}

// The first WINDOW_OUT output bytes of a window at out, given its bytes and
// their sums in both lanes: one shuffle and one store.
PCX_AVX2_STEP void writeLane(uint8_t* out, __m256i bytes, __m256i ends) {
    const __m256i above = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(bytes, sourceOf(ends, above)));
}

// The same for AVX2, two windows to a register (one to each lane) up to the
// sums, and each window's output one shuffle of 32 bytes.
__attribute__((target("avx2"))) int32_t decodeWindowsWide(RleDecoderState* state, uint8_t* line, int32_t i,
                                                          int32_t length) {
    constexpr uint32_t PAIRS = WINDOWS / 2;
    const __m256i low = _mm256_set1_epi8(PCX_RUN_MAX), one = _mm256_set1_epi8(1);
    WindowCursor c = startWindows(state, line, i, length);
    __m256i previous = _mm256_setzero_si256();  // the last two windows before the block
    while (c.roomForBlock()) {
        __m256i bytes[PAIRS], tops[PAIRS], ends[PAIRS];
        WindowMask top = 0, singles = 0, doubleRuns = 0;
#pragma GCC unroll 2
        for (uint32_t p = 0; p < PAIRS; ++p) {
            bytes[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.in + 2 * WINDOW * p));
            tops[p] = topBytes(bytes[p]);
            top |= WindowMask{static_cast<uint32_t>(_mm256_movemask_epi8(tops[p]))} << (2 * WINDOW * p);
            const __m256i single = _mm256_cmpeq_epi8(bytes[p], _mm256_set1_epi8(static_cast<char>(SINGLE_RUN)));
            singles |= WindowMask{static_cast<uint32_t>(_mm256_movemask_epi8(single))} << (2 * WINDOW * p);
            const __m256i twice = _mm256_cmpeq_epi8(bytes[p], _mm256_set1_epi8(static_cast<char>(DOUBLE_RUN)));
            doubleRuns |= WindowMask{static_cast<uint32_t>(_mm256_movemask_epi8(twice))} << (2 * WINDOW * p);
        }
        const WindowMask markers = c.markers(top);
        const WindowMask shortRuns = singles | doubleRuns;
        // The short-runs step as in decodeWindows, written out here too: taken
        // through one shared function, the cursor leaves its registers and
        // noise decodes a tenth slower.
        if (((markers & ~shortRuns) | c.carriedLong) == 0) {
            const WindowMask twice = markers & doubleRuns & ~LAST_BYTE;
            alignas(32) uint8_t taken[WINDOW_BLOCK];
            const BlockByteMasks twiceMasks(twice);
#pragma GCC unroll 2
            for (uint32_t p = 0; p < PAIRS; ++p) {
                const __m256i later =
                    _mm256_permute2x128_si256(bytes[p], p + 1 < PAIRS ? bytes[p + 1] : bytes[p], 0x21);
                const __m256i next = _mm256_alignr_epi8(later, bytes[p], 1);
                const __m256i twiceBytes = twiceMasks.pair(p);
                _mm256_store_si256(reinterpret_cast<__m256i*>(taken + 2 * WINDOW * p),
                                   _mm256_blendv_epi8(bytes[p], next, twiceBytes));
            }
            *c.out = *c.in;
            c.out = takeShortRuns(taken, c.out + c.carriedDouble, ~(markers & ~twice));
            c.finishBlock(markers, shortRuns, doubleRuns);
            previous = bytes[PAIRS - 1];
            continue;
        }
        const WindowMask values = markers << 1 | c.carry;
        uint32_t placed[WINDOWS];
        uint32_t longest = 0;
#pragma GCC unroll 2
        for (uint32_t p = 0; p < PAIRS; ++p) {
            // Each byte's count is the six low bits of the byte before it.
            const __m256i earlier = _mm256_permute2x128_si256(p == 0 ? previous : bytes[p - 1], bytes[p], 0x21);
            const __m256i before = _mm256_alignr_epi8(bytes[p], earlier, 15);
            const __m256i valueBytes = pairByteMask(static_cast<uint32_t>(values >> (2 * WINDOW * p)));
            __m256i e = _mm256_or_si256(_mm256_and_si256(valueBytes, _mm256_and_si256(before, low)),
                                        _mm256_andnot_si256(_mm256_or_si256(valueBytes, tops[p]), one));
            e = _mm256_adds_epu8(e, _mm256_slli_si256(e, 1));
            e = _mm256_adds_epu8(e, _mm256_slli_si256(e, 2));
            e = _mm256_adds_epu8(e, _mm256_slli_si256(e, 4));
            ends[p] = _mm256_adds_epu8(e, _mm256_slli_si256(e, 8));
            placed[2 * p] = static_cast<uint32_t>(_mm256_extract_epi8(ends[p], 15));
            placed[2 * p + 1] = static_cast<uint32_t>(_mm256_extract_epi8(ends[p], 31));
            longest |= placed[2 * p] | placed[2 * p + 1];
        }
        // Only a window of 32 bytes or more sets a bit from 32 up.
        if (longest >= WINDOW_OUT) {
            bool any = false;
            for (uint32_t w = 0; w < WINDOWS; ++w) any |= placed[w] > WINDOW_OUT;
            if (any) break;
        }
#pragma GCC unroll 2
        for (uint32_t p = 0; p < PAIRS; ++p) {
            // Each window's lane in both lanes, then its 32 bytes.
            writeLane(c.out, _mm256_permute4x64_epi64(bytes[p], 0x44), _mm256_permute4x64_epi64(ends[p], 0x44));
            c.out += placed[2 * p];
            writeLane(c.out, _mm256_permute4x64_epi64(bytes[p], 0xEE), _mm256_permute4x64_epi64(ends[p], 0xEE));
            c.out += placed[2 * p + 1];
        }
        c.finishBlock(markers, shortRuns, doubleRuns);
        previous = bytes[PAIRS - 1];
    }
    return endWindows(state, line, c);
}

// The AVX-512 path takes a block of 64 coded bytes a step, its output laid
// out by byte compresses: the output length of each byte (a literal 1, a
// marker 0, a value its marker's count), and for a block whose lengths are
// all at most COPIES (2, 8 or 16, runs longer than COPIES split between
// marker and value), each coded byte spread over COPIES slots of its own,
// its first `length` slots kept. Compressing the kept slots of 64 at a time
// (64 / COPIES coded bytes) gives their output in order, one compress and
// one store of 64 bytes each. A block with a longer run goes to the block
// path, code by code. The compresses are into registers: into
// memory they are slow on some processors.
enum : uint32_t { MOST_COPIES = 16 };

// For COPIES slots to a coded byte: for each group of 64 slots, the coded byte
// of the block that each slot stands for, and which copy of it the slot is.
template <uint32_t COPIES>
struct CopySlots {
    uint8_t source[COPIES][WINDOW_BLOCK] = {};
    uint8_t copy[WINDOW_BLOCK] = {};
    constexpr CopySlots() {
        for (uint32_t s = 0; s < WINDOW_BLOCK; ++s) {
            for (uint32_t g = 0; g < COPIES; ++g)
                source[g][s] = static_cast<uint8_t>(g * WINDOW_BLOCK / COPIES + s / COPIES);
            copy[s] = static_cast<uint8_t>(s % COPIES);
        }
    }
};
template <uint32_t COPIES>
inline constexpr CopySlots<COPIES> COPY_SLOTS{};

// Byte k: byte FROM + k of a permute's table (the low 7 bits: of two
// registers, or the low 6 of one).
template <uint32_t FROM>
struct ByteIndices {
    uint8_t index[WINDOW_BLOCK] = {};
    constexpr ByteIndices() {
        for (uint32_t k = 0; k < WINDOW_BLOCK; ++k) index[k] = static_cast<uint8_t>((FROM + k) % (2 * WINDOW_BLOCK));
    }
};
// The byte before each of a block, from the block before and the block; the byte after, in the block.
inline constexpr ByteIndices<WINDOW_BLOCK - 1> BYTE_BEFORE{};
inline constexpr ByteIndices<1> BYTE_AFTER{};

PCX_AVX512_STEP __m512i load64(const uint8_t* p) { return _mm512_loadu_si512(reinterpret_cast<const void*>(p)); }

// Every lane of a mask, for the masked forms of instructions whose plain
// forms the compiler's headers spell with an undefined operand.
constexpr __mmask64 ALL = ~__mmask64{0};

// The sum of the 64 bytes.
PCX_AVX512_STEP uint32_t sumOfBytes(__m512i bytes) {
    const __m512i eighths = _mm512_sad_epu8(bytes, _mm512_setzero_si512());
    const __m256i quarters = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, eighths, 0),
                                              _mm512_maskz_extracti64x4_epi64(0xF, eighths, 1));
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(quarters), _mm256_extracti128_si256(quarters, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
}

// The output of a block whose lengths are all at most COPIES at out
// (touching up to 64 bytes past it); returns the new end of the output.
// Each group's output is the count of its kept slots; on 32-bit processors,
// where a mask of 64 bits reaches general registers only through memory,
// the sum of its coded bytes' lengths instead, from their sums of 8 bytes
// (4 with 16 slots). With 8 or 16 slots to a coded byte, each group's kept
// slots are the low `length` bits of its bytes' fields of as many bits,
// loaded as masks of 64.
template <uint32_t COPIES>
PCX_AVX512_STEP uint8_t* placeCopies(uint8_t* out, __m512i bytes, __m512i lengths) {
    constexpr uint32_t SUMS = COPIES == MOST_COPIES ? 16 : 8, SUMS_PER_GROUP = SUMS / COPIES;
    alignas(64) uint32_t sums[16];
    if constexpr (MASK_BLOCK < 64 && SUMS == 16) {
        const __m512i pairs = _mm512_maddubs_epi16(lengths, _mm512_set1_epi8(1));
        _mm512_store_si512(sums, _mm512_madd_epi16(pairs, _mm512_set1_epi16(1)));
    } else if constexpr (MASK_BLOCK < 64) {
        // Each sum of 8 in the low half of 64 bits.
        _mm512_store_si512(sums, _mm512_maskz_compress_epi32(0x5555, _mm512_sad_epu8(lengths, _mm512_setzero_si512())));
    }
    auto placed = [&sums](uint32_t g, __mmask64 keep) {
        if constexpr (MASK_BLOCK == 64) return static_cast<uint32_t>(__builtin_popcountll(keep));
        uint32_t n = 0;
        for (uint32_t k = 0; k < SUMS_PER_GROUP; ++k) n += sums[g * SUMS_PER_GROUP + k];
        return n;
    };
    if constexpr (COPIES == 2) {
        const __m512i copy = load64(COPY_SLOTS<COPIES>.copy);
#pragma GCC unroll 2
        for (uint32_t g = 0; g < COPIES; ++g) {
            const __m512i from = load64(COPY_SLOTS<COPIES>.source[g]);
            const __mmask64 keep = _mm512_cmpgt_epu8_mask(_mm512_maskz_permutexvar_epi8(ALL, from, lengths), copy);
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, _mm512_maskz_permutexvar_epi8(ALL, from, bytes)));
            out += placed(g, keep);
        }
        return out;
    } else {
        alignas(64) uint64_t keeps[COPIES];
        if constexpr (COPIES == 8) {
            const __m512i lowBits = _mm512_maskz_broadcast_i32x4(
                0xFFFF, _mm_setr_epi8(0, 1, 3, 7, 15, 31, 63, 127, -1, 0, 0, 0, 0, 0, 0, 0));
            _mm512_store_si512(keeps, _mm512_maskz_shuffle_epi8(ALL, lowBits, lengths));
        } else {
            const __m512i ones = _mm512_set1_epi16(1);
            const __m512i low = _mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xF, lengths, 0));
            const __m512i high = _mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xF, lengths, 1));
            _mm512_store_si512(keeps, _mm512_sub_epi16(_mm512_sllv_epi16(ones, low), ones));
            _mm512_store_si512(keeps + 8, _mm512_sub_epi16(_mm512_sllv_epi16(ones, high), ones));
        }
#pragma GCC unroll 16
        for (uint32_t g = 0; g < COPIES; ++g) {
            const __m512i from = load64(COPY_SLOTS<COPIES>.source[g]);
            const __mmask64 keep = _load_mask64(reinterpret_cast<__mmask64*>(&keeps[g]));
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, _mm512_maskz_permutexvar_epi8(ALL, from, bytes)));
            out += placed(g, keep);
        }
        return out;
    }
}

// pcxMarkersOf in mask registers: the same rule, one mask instruction a
// step, for masks that never leave them (on 32-bit processors a mask of 64
// bits in general registers takes two, and the rule's addition carries
// between them).
PCX_AVX512_STEP __mmask64 markersInMasks(__mmask64 tops) {
    static const __mmask64 EVEN_BITS = 0x5555555555555555ull;
    const __mmask64 even = _load_mask64(const_cast<__mmask64*>(&EVEN_BITS));
    const __mmask64 starts = _kandn_mask64(_kshiftli_mask64(tops, 1), tops);
    const __mmask64 evenStretches = _kandn_mask64(_kadd_mask64(tops, _kand_mask64(starts, even)), tops);
    const __mmask64 oddStretches = _kxor_mask64(tops, evenStretches);
    return _kor_mask64(_kand_mask64(evenStretches, even), _kandn_mask64(even, oddStretches));
}

// Whether no byte of runs is above bound, tested in the mask register (on
// 32-bit processors the mask would go through memory to be tested).
PCX_AVX512_STEP bool noRunOver(__m512i runs, __m512i bound) {
    const __mmask64 over = _mm512_cmpgt_epu8_mask(runs, bound);
    return _kortestz_mask64_u8(over, over) != 0;
}

// The lengths with each run of a marker in the block split between its
// value (at most `most` copies: runs, at ownValues) and the marker (the
// rest: ownCounts, at splitMarkers).
PCX_AVX512_STEP __m512i splitRuns(__m512i lengths, __m512i runs, __m512i ownCounts, __mmask64 ownValues,
                                  __mmask64 splitMarkers, __m512i most) {
    const __m512i valueParts = _mm512_mask_min_epu8(lengths, ownValues, runs, most);
    return _mm512_mask_subs_epu8(valueParts, splitMarkers, ownCounts, most);
}

// Blocks of runs of at most MOST_COPIES bytes from line byte i on, while the
// buffer holds a block and the line the block's output and the reach of its
// stores. Leaves no run pending; returns the new output index.
__attribute__((target(PCX_AVX512_TARGET))) int32_t decodeCopies(RleDecoderState* state, uint8_t* line, int32_t i,
                                                                int32_t length) {
    const __m512i low = _mm512_set1_epi8(PCX_RUN_MAX), one = _mm512_set1_epi8(1);
    const __m512i top = _mm512_set1_epi8(static_cast<char>(PCX_RUN_MARKER));
    const __m512i before = load64(BYTE_BEFORE.index);
    WindowCursor c = startWindows(state, line, i, length);
    __m512i previous = _mm512_setzero_si512();  // the block before
    // The block's masks stay in mask registers; the cursor takes the last
    // block's when the step ends.
    __mmask64 carry = 0;
    // The last block's markers, for the cursor (which finds the run value
    // that ends the block from them; the carry into it plays no part).
    __mmask64 lastMarkers = 0;
    bool stepped = false;
    while (static_cast<size_t>(c.inEnd - c.in) >= WINDOW_BLOCK) {
        const __m512i bytes = load64(c.in);
        const __mmask64 markers = markersInMasks(_kandn_mask64(carry, _mm512_cmpge_epu8_mask(bytes, top)));
        const __mmask64 values = _kor_mask64(_kshiftli_mask64(markers, 1), carry);
        // Each value's count is the six low bits of the byte before it.
        const __m512i counts = _mm512_and_si512(_mm512_maskz_permutex2var_epi8(ALL, previous, before, bytes), low);
        const __m512i runs = _mm512_maskz_mov_epi8(values, counts);
        const __m512i lengths = _mm512_mask_mov_epi8(runs, _knot_mask64(_kor_mask64(markers, values)), one);
        // The line's room for the block's output and the reach of its last
        // store: at most 64 codes of MOST_COPIES bytes and a store of 64, and
        // where the room is shorter the block's own sum.
        const size_t room = static_cast<size_t>(c.outEnd - c.out);
        if (room < (MOST_COPIES + 1) * WINDOW_BLOCK && room < sumOfBytes(lengths) + WINDOW_BLOCK) break;
        // Three sizes of slot: a block of single literals and short runs
        // (photographs' sensor noise, and noise) and two for longer runs. The
        // choice changes from block to block, each change a mispredicted
        // branch: sizes in between cost more in those than they save.
        if (noRunOver(lengths, _mm512_set1_epi8(2))) {
            c.out = placeCopies<2>(c.out, bytes, lengths);
        } else {
            // Longer runs are split between the marker and its value: the
            // marker's slots take the value byte and place the copies past
            // the value's own slots, so that runs of up to 16 take 8 slots to
            // a byte, and up to 32 16. A marker in the block's last byte
            // places nothing (its value, the next block's first byte, all).
            const __mmask64 ownValues = _kshiftli_mask64(markers, 1);
            const __mmask64 splitMarkers = _kshiftri_mask64(ownValues, 1);
            const __m512i sources = _mm512_mask_permutexvar_epi8(bytes, splitMarkers, load64(BYTE_AFTER.index), bytes);
            const __m512i ownCounts = _mm512_and_si512(bytes, low);
            const __m512i eighths = splitRuns(lengths, runs, ownCounts, ownValues, splitMarkers, _mm512_set1_epi8(8));
            if (noRunOver(eighths, _mm512_set1_epi8(8))) {
                c.out = placeCopies<8>(c.out, sources, eighths);
            } else {
                const __m512i sixteenths =
                    splitRuns(lengths, runs, ownCounts, ownValues, splitMarkers, _mm512_set1_epi8(MOST_COPIES));
                if (!noRunOver(sixteenths, _mm512_set1_epi8(MOST_COPIES))) break;
                c.out = placeCopies<MOST_COPIES>(c.out, sources, sixteenths);
            }
        }
        // Stored from the mask register as it is: kept in a variable, the
        // compiler moves it through general registers on 32-bit processors,
        // the carry with it.
        _store_mask64(&lastMarkers, markers);
        carry = _kshiftri_mask64(markers, WINDOW_BLOCK - 1);
        stepped = true;
        c.in += WINDOW_BLOCK;
        previous = bytes;
    }
    if (stepped) {
        c.in -= WINDOW_BLOCK;
        c.finishBlock(lastMarkers, 0, 0);
    }
    return endWindows(state, line, c);
}

#endif

// The bulk path the processor offers from line byte i on: whole codes only,
// leaving no run pending; returns the new output index, unchanged when no
// code could be taken.
int32_t decodeBulk(RleDecoderState* state, uint8_t* line, int32_t i, int32_t length) {
#if PCX_X86_PATHS
    if (state->paths & PATH_SSSE3) {
        // Windows while they are short, then a few blocks code by code,
        // until neither path can take a block.
        for (;;) {
            i = state->paths & PATH_AVX512 ? decodeCopies(state, line, i, length)
                : state->paths & PATH_AVX2 ? decodeWindowsWide(state, line, i, length)
                                           : decodeWindows(state, line, i, length);
            const uint32_t windowed = state->position;
            i = decodeBlocks(state, line, i, length, LONG_BLOCKS);
            if (state->position == windowed) return i;
        }
    }
#endif
    return decodeBlocks(state, line, i, length, UINT32_MAX);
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
