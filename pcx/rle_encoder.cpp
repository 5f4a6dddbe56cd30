// pcxEncodeLine: one plane line to PCX run-length form.
//
// Each stretch of equal bytes is found first and then coded: full runs of 63
// from its start, then the rest as one run (a single byte below 0xC0 alone).
// This gives the same bytes as counting byte by byte, and lets long stretches
// be skipped eight bytes at a time.
#include "pcx.h"

#include "../interface/bytes.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the first differing byte is found from the low end of a loaded word");

namespace {

enum : uint32_t { RUN_MARKER = 0xC0, RUN_MAX = 63 };

inline uint64_t loadWord(const uint8_t* p) {
    uint64_t word;
    copyBytes(&word, p, sizeof word);
    return word;
}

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

}  // namespace

int32_t pcxEncodeLine(const uint8_t* source, int32_t length, uint8_t* output) {
    // Below one byte the line has nothing to code (the saver never asks).
    if (length <= 0) return 0;
    const uint32_t n = (static_cast<uint32_t>(length) + 1u) & ~1u;
    uint8_t* out = output;
    uint32_t i = 0;
    while (i < n) {
        const uint8_t value = source[i];
        // Most bytes of busy lines stand alone: try the neighbour before scanning.
        uint32_t end = (i + 1 < n && source[i + 1] == value) ? runEnd(source, i + 2, n, value) : i + 1;
        uint32_t count = end - i;
        for (; count >= RUN_MAX; count -= RUN_MAX) {
            *out++ = RUN_MARKER | RUN_MAX;
            *out++ = value;
        }
        if (count == 1 && value < RUN_MARKER) {
            *out++ = value;
        } else if (count > 0) {
            *out++ = static_cast<uint8_t>(RUN_MARKER | count);
            *out++ = value;
        }
        i = end;
    }
    return static_cast<int32_t>(out - output);
}
