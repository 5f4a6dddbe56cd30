// pcxDecodeLine: the resumable run-length decoder.
//
// Literals are copied in stretches straight out of the read buffer and runs
// become one fill; the refill happens only when the buffer is used up, so a
// marker, its value byte and the bytes of a run may lie on either side of one.
#include <stddef.h>

#include "../interface/bytes.h"
#include "pcx.h"

namespace {

enum : uint8_t { RUN_MARKER_BITS = 0xC0, RUN_LENGTH_MASK = 0x3F };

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

bool isRunMarker(uint8_t byte) { return (byte & RUN_MARKER_BITS) == RUN_MARKER_BITS; }

// How many of the first `limit` bytes at p are literals: the index of the first
// byte with both top bits set, or limit. Eight bytes at a time: a byte is a
// marker exactly when bit 7 of (word AND word << 1) is set in it, and the shift
// carries only into bit 0 of the next byte, which the mask drops.
uint32_t literalSpan(const uint8_t* p, uint32_t limit) {
    constexpr uint64_t TOP_BITS = 0x8080808080808080ull;
    uint32_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t word;
        copyBytes(&word, p + n, sizeof word);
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

}  // namespace

int32_t pcxDecodeLine(RleDecoderState* state, KernelFile file, uint8_t* line, int32_t length) {
    if (length <= 0) return 0;
    fillBytes(line, 0, static_cast<size_t>(length));

    int32_t i = 0;
    if (state->repeatCount > 0) i = drainRun(state, line, length);
    while (i < length) {
        if (state->position >= state->fillLevel && !refill(state, file)) return i;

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
        if (!fetchByte(state, file, &state->pendingByte)) return i;
        state->repeatCount = marker & RUN_LENGTH_MASK;
        i += drainRun(state, line + i, length - i);
    }
    return i;
}
