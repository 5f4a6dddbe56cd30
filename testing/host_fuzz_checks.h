// Hostile inputs for the host's own readers of a file's bytes, those that read
// without the filter: the coded-byte count, the directory and page ranges with
// each page's scan, the layout of a whole file with its unused ranges and
// the compacted copy, and the BMP reader. One input runs one reader and is checked for what it
// promises whatever the bytes are. The host's fuzz targets and the host tests'
// replay of fuzz/regressions/ share this.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum HostFuzzTarget {
    HOST_FUZZ_CODED_COUNT,
    HOST_FUZZ_LAYOUT,
    HOST_FUZZ_INSPECT,
    HOST_FUZZ_BMP,
    HOST_FUZZ_TARGET_COUNT
};

// "coded_count", "layout", "inspect", "bmp": the target's name and the folder of its
// regressions.
const char* hostFuzzTargetName(HostFuzzTarget target);

// Runs one input through the target's reader. A file goes to path (and the
// compacted copy beside it). Returns "" when everything held, otherwise what
// did not.
//
//   coded_count: bytes to count up to (4, little-endian; 0xFFFFFFFF for no
//                limit), the count's state on entry (1: bit 7 after a marker,
//                bits 0-5 that marker's run), the block size of a streamed
//                count (2, little-endian; 0 for one block); then the coded
//                bytes. The vector count must give what the plain one gives,
//                streamed in blocks or at once.
//   layout:      the whole input is the file; its start and every listed
//                page's scan are checked against the bytes.
//   inspect:     the whole input is the file; it is laid out (each page loaded
//                through the filter under a pixel limit that keeps the loads
//                within a hostile file's limits, a page over it left
//                unloaded) and compacted.
//   bmp:         the whole input is a BMP file's bytes, read by the host's BMP
//                reader: a failure gives its reason; an image has a depth a
//                host bitmap takes, becomes one, and reads the same with
//                bytes appended (nothing is read past its data).
// Missing parameter bytes read as 0.
std::string runHostFuzzInput(HostFuzzTarget target, const uint8_t* data, size_t size, const std::string& path);
