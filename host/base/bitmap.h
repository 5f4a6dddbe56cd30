// Host bitmaps: the stand-in kernel's KernelBitmap (descriptor, pixels,
// palette), so that the kernel's set-palette and release-bitmap services and
// the filter can be handed its BitmapHandle. Rows are top row first, pixels
// of 1 to 8 bits packed with the first pixel in the high bits of a byte, and
// 24-bit pixels stored red, green, blue.
#pragma once

#include <stdint.h>

#include <memory>

#include "../../kernel/kernel_bitmap.h"
#include "colour.h"

namespace pcxhost {

// Owns a bitmap from kernelCreateBitmap.
struct BitmapDeleter {
    void operator()(KernelBitmap* bitmap) const { kernelDestroyBitmap(bitmap); }
};
typedef std::unique_ptr<KernelBitmap, BitmapDeleter> Bitmap;
using ::Rgb;

// A zeroed bitmap, bytesPerLine padded to 4 bytes; null when the size is
// impossible or memory runs out.
Bitmap createBitmap(int32_t width, int32_t height, int32_t bitsPerPixel);

inline uint8_t* rowOf(const KernelBitmap& bitmap, int32_t y) {
    return bitmap.pixels + int64_t{y} * bitmap.handle.bytesPerLine;
}

// Palette index of a pixel of a 1-, 2-, 4- or 8-bit bitmap.
uint32_t pixelIndex(const KernelBitmap& bitmap, int32_t x, int32_t y);
void setPixelIndex(KernelBitmap& bitmap, int32_t x, int32_t y, uint32_t index);

// The colour of a pixel: through the palette, or the 24-bit pixel itself.
Rgb pixelColour(const KernelBitmap& bitmap, int32_t x, int32_t y);

inline PaletteEntry paletteEntry(Rgb colour) { return PaletteEntry{colour.blue, colour.green, colour.red, 0}; }
inline Rgb entryColour(const PaletteEntry& entry) { return Rgb{entry.red, entry.green, entry.blue}; }

}  // namespace pcxhost
