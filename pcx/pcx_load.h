// Steps of the page reader shared by the page information and the loader.
#pragma once

#include "pcx.h"

// Seeks to pageStart and reads the 128-byte header there. FLT_SUCCESS;
// FLT_ERR_SEEK when the seek fails or lands elsewhere; FLT_ERR_FORMAT when
// fewer than 128 bytes arrive or the manufacturer byte is not 10 (no other
// field is checked).
int32_t pcxReadHeader(KernelFile file, uint32_t pageStart, PcxHeader* header);

// Sets bitmap->colorCount and hands the page's palette to the kernel.
// FLT_SUCCESS, or FLT_ERR_SEEK when the trailing palette of a 256-colour page
// cannot be reached. Reading that palette moves the file; the caller
// positions it for the rows.
int32_t pcxDerivePalette(const PcxHeader* header, KernelFile file, uint32_t pageEnd, BitmapHandle* bitmap);

// Merges the plane lines of one row (plane p at lineBuffer + p * planeBytesPerLine)
// into packed pixels: 2 bits per pixel for two 1-bit planes, 4 bits for three or
// four 1-bit planes, otherwise bytes 0, 1 and 2 of each pixel from planes 0, 1
// and 2. The caller sizes both buffers for the layout; planes must be at least 3
// unless the layout is two 1-bit planes. paths: the processor's vector paths
// (PATH_ bits), asked once per load.
void pcxMergePlanes(const uint8_t* lineBuffer, int32_t planeBytesPerLine, uint32_t planes, uint32_t bitsPerPlane,
                    uint8_t* mergedRowBuffer, uint32_t paths);
