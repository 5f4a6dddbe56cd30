// The writing side: header and trailing palette, and the line length rule.
#pragma once

#include "../interface/kernel.h"

// planeBytesPerLine for a width at a requested depth (1, 4, 8 or 24): the
// bytes of one plane line, rounded up to even. Computed in 64 bits so that no
// width overflows; the caller decides what is too long for it.
int64_t pcxLineLength(int32_t width, int32_t bitsPerPixel);

// Builds the 128-byte header for workingBitmap at bitsPerPixel and writes it at
// the file's current position. *invertRows tells whether every row byte must
// be complemented before coding (a white-then-black mono palette stored as
// black-then-white). FLT_SUCCESS or FLT_ERR_WRITE.
int32_t pcxWriteHeader(KernelFile file, const BitmapHandle* workingBitmap, int32_t bitsPerPixel,
                       const SavePalette* palette, int32_t* invertRows);

// Byte `plane` (0, 1 or 2) of each of `width` 3-byte pixels at row, into out:
// 32 pixels a step where paths has PATH_AVX2, 16 where it has PATH_SSSE3,
// otherwise one at a time.
void pcxSplitPlane(const uint8_t* row, int32_t width, uint32_t plane, uint8_t* out, uint32_t paths);

// Writes the marker byte and the 256 red, green, blue triples of palette.
// FLT_SUCCESS or FLT_ERR_WRITE.
int32_t pcxWriteTrailingPalette(KernelFile file, const SavePalette* palette);
