// pcxEncodeLine: one plane line to PCX run-length form.
//
// Each stretch of equal bytes is found first and then coded: full runs of 63
// from its start, then the rest as one run (a single byte below 0xC0 alone).
// This gives the same bytes as counting byte by byte. Two paths find the
// stretches. The bulk path looks at a block (64 bytes, 32 on 32-bit processors) at once: a mask of the bytes
// equal to their neighbour marks where every stretch ends, a mask of the
// bytes of 0xC0 and above the singles that need a code, and the plain bytes
// between codes are copied in stretches. The plain path, one stretch at a
// time, skips long stretches eight bytes at a time and codes the line's end.
#include "pcx.h"

#include "../interface/bytes.h"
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

}  // namespace

int32_t pcxEncodeLine(const uint8_t* source, int32_t length, uint8_t* output) {
    // Below one byte the line has nothing to code (the saver never asks).
    if (length <= 0) return 0;
    const uint32_t n = (static_cast<uint32_t>(length) + 1u) & ~1u;
    uint32_t i = 0;
    uint8_t* out = codeBlocks(source, &i, n, output);
    while (i < n) {
        const uint8_t value = source[i];
        // Most bytes of busy lines stand alone: try the neighbour before scanning.
        uint32_t end = (i + 1 < n && source[i + 1] == value) ? runEnd(source, i + 2, n, value) : i + 1;
        out = codeStretch(out, value, end - i);
        i = end;
    }
    return static_cast<int32_t>(out - output);
}
