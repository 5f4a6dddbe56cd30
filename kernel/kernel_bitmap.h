// The stand-in kernel's host bitmaps, the face of it that hosts use: the bitmap
// as the set-palette and release-bitmap services expect it, and the calls that
// make and free one. None of this is part of the kernel's service table; the
// filter never calls it. On Windows these are exported by ordinals 900 and 901.
#pragma once

#include "../interface/kernel.h"

// A host bitmap as the stand-in kernel knows it: the descriptor first, so a
// BitmapHandle* handed to set-palette or release-bitmap is a KernelBitmap*.
struct KernelBitmap {
    BitmapHandle handle;
    uint8_t* pixels;  // handle.height rows of handle.bytesPerLine bytes
    uint32_t paletteCount;
    PaletteEntry palette[256];
};

extern "C" {
// ordinal 900: a zeroed bitmap with bytesPerLine = the row padded to 4 bytes.
KernelBitmap* FLT_API kernelCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel);
// ordinal 901
void FLT_API kernelDestroyBitmap(KernelBitmap* bitmap);
}
