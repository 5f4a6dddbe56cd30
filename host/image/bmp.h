// BMP files as the common writers make them, read here because Leptonica
// refuses most of them (16 bits, run-length coding, bit fields, alpha) and
// swaps red and blue in 32-bit pixels: 1, 4 and 8 bits with a palette, the 8
// and 4 bits also run-length coded (RLE8, RLE4); 16 and 32 bits with bit
// fields, or 5-5-5 and blue, green, red, unused without; 24 bits; the 12-byte
// core header and the 40-byte info header with its 52, 56, 108 and 124-byte
// extensions; rows stored bottom-up or (a negative height) top-down.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pix.h"

namespace pcxhost {

// Whether the bytes begin as a BMP file does.
bool isBmp(const uint8_t* bytes, size_t size);

// The image: 1, 4 or 8 bits with its palette (2^depth entries, those the file
// does not give black; a pixel no run reaches is index 0), otherwise 32-bit
// RGB, with alpha (four samples) only where bit fields give an alpha mask and
// some pixel uses it. A 32-bit pixel's fourth byte without bit fields is
// unused, as the format defines it. The resolution from the pixels per metre.
// A run-length coded image over the pixel limit (DEFAULT_MAX_PIXELS) is
// refused: its few bytes could otherwise ask for gigabytes.
// Null, with problem saying why, when the bytes are not a BMP file read here.
PixPtr readBmp(const uint8_t* bytes, size_t size, std::string* problem);

}  // namespace pcxhost
