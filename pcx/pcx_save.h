// The writing side: header and trailing palette, the line length rule, and
// the directory helpers that the update on save and the page deletion share.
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

// Writes the marker byte and the 256 red, green, blue triples of palette.
// FLT_SUCCESS or FLT_ERR_WRITE.
int32_t pcxWriteTrailingPalette(KernelFile file, const SavePalette* palette);

// A zero-filled DCX_DIRECTORY_SIZE block holding what one read from offset 0
// gave, or null when no block could be had (the file is then not touched).
uint8_t* dcxReadDirectory(KernelFile file);
// Pages listed: nonzero entries before the first zero among the first
// DCX_MAX_PAGES entries. The magic is not looked at.
uint32_t dcxCountPages(const uint8_t* directory);
// Writes the first size bytes of directory at offset 0: FLT_SUCCESS, or
// FLT_ERR_WRITE when the file could not be positioned or the write came up
// short.
int32_t dcxWriteDirectory(KernelFile file, const uint8_t* directory, uint32_t size);
