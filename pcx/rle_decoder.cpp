// pcxDecodeLine: the resumable run-length decoder.
//
// Two paths give the same bytes. The bulk path takes the read buffer 64
// bytes at a time: one mask of the bytes with both top bits set gives every
// marker of the block at once, the literals between markers are copied in
// stretches and each run is one fill. It runs while the buffer and the line
// have room for its wide loads and stores; the plain path, one literal
// stretch or one run at a time, does the rest: the ends of lines and of
// blocks, and markers whose value lies past a refill.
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

bool isRunMarker(uint8_t byte) { return (byte & PCX_RUN_MARKER) == PCX_RUN_MARKER; }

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
    while (n < limit && !isRunMarker(p[n])) ++n;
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
uint64_t markersOf(uint64_t topBits) {
    constexpr uint64_t EVEN = 0x5555555555555555ull;
    uint64_t starts = topBits & ~(topBits << 1);
    uint64_t evenStretches = topBits & ~(topBits + (starts & EVEN));
    uint64_t oddStretches = topBits ^ evenStretches;
    return (evenStretches & EVEN) | (oddStretches & ~EVEN);
}

// Whether every code of a block up to its last marker is short: each
// literal stretch before a marker and each run at most 16 bytes, one wide
// store each. Such a block places at most 64 literals and 16 bytes a marker.
bool shortCodes(uint64_t markers, uint64_t longCounts) {
    if ((markers & longCounts) != 0) return false;
    const uint64_t literals = ~(markers | markers << 1);
    // Bit k of spans: bytes k to k + 16 are all literals.
    uint64_t spans = literals & literals >> 1;
    spans &= spans >> 2;
    spans &= spans >> 4;
    spans &= spans >> 8;
    spans &= literals >> 16;
    const uint64_t lastMarker = uint64_t{1} << highestBit(markers);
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
    // Below this index any code fits: at most 64 literals, 63 copies, and the
    // reach of a wide store.
    constexpr size_t LARGEST_CODE = MASK_BLOCK + PCX_RUN_MAX + WIDE;
    uint8_t* out = line + i;
    uint8_t* const roomy = line + (end > LARGEST_CODE ? end - LARGEST_CODE : 0);
    uint8_t* const outEnd = line + end;
    uint8_t pending = state->pendingByte;
    bool roomLeft = true;
    while (roomLeft && static_cast<size_t>(inEnd - in) >= BLOCK_READ) {
        uint64_t markers = markersOf(topBitsMask(in));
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

}  // namespace

int32_t pcxDecodeLine(RleDecoderState* state, KernelFile file, uint8_t* line, int32_t length) {
    if (length <= 0) return 0;

    int32_t i = 0;
    if (state->repeatCount > 0) i = drainRun(state, line, length);
    while (i < length) {
        if (state->position >= state->fillLevel && !refill(state, file)) break;

        if (state->fillLevel - state->position >= BLOCK_READ && length - i > static_cast<int32_t>(WIDE)) {
            uint32_t before = state->position;
            i = decodeBlocks(state, line, i, length);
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
