// Counting what a page's run-length-coded bytes give, block by block, the way
// the filter's decoder reads them: a byte with both top bits set is a marker
// whose low six bits are a run's length and whose next byte (whatever it is)
// the run's value; any other byte is one literal. A marker without its value
// gives nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace pcxhost {

// Where a count stands between blocks.
struct CodedCount {
    uint64_t produced = 0;     // bytes given so far
    uint32_t pendingRun = 0;   // the length of the marker just read, given with its value byte
    bool afterMarker = false;  // the last byte read was a marker
};

// Reads data[0, n) until the bytes given reach `asked` or the block ends, and
// returns how many it read: it stops right after the byte that reached it.
// Whole 64-byte blocks at a time where the codec takes its SSE2 paths (not
// in a plain build).
size_t countCodedBytes(const uint8_t* data, size_t n, uint64_t asked, CodedCount* count);

// The same, a byte at a time: the path for short blocks and the block where
// the count ends.
size_t countCodedBytesPlain(const uint8_t* data, size_t n, uint64_t asked, CodedCount* count);

}  // namespace pcxhost
