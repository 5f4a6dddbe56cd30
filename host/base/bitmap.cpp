/*
 * Reads and writes pixels of a kernel bitmap by x and y, shifting and masking inside a byte for
 * the packed depths. Coordinates are used as they come, so callers keep them inside the bitmap.
 */
#include "bitmap.h"

namespace pcxhost {

Bitmap createBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
    return Bitmap(kernelCreateBitmap(width, height, bitsPerPixel));
}

uint32_t pixelIndex(const KernelBitmap& bitmap, int32_t x, int32_t y) {
    uint32_t depth = static_cast<uint32_t>(bitmap.handle.bitsPerPixel);
    uint64_t bit = uint64_t(x) * depth;
    uint8_t byte = rowOf(bitmap, y)[bit / 8];
    // At depth 4, x = 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
    return (byte >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

void setPixelIndex(KernelBitmap& bitmap, int32_t x, int32_t y, uint32_t index) {
    uint32_t depth = static_cast<uint32_t>(bitmap.handle.bitsPerPixel);
    uint64_t bit = uint64_t(x) * depth;
    uint8_t& byte = rowOf(bitmap, y)[bit / 8];
    uint32_t shift = 8 - depth - bit % 8;
    uint32_t mask = ((1u << depth) - 1) << shift;
    // The byte's other pixels stay, and index bits above the depth are cut off.
    byte = static_cast<uint8_t>((byte & ~mask) | ((index << shift) & mask));
}

Rgb pixelColour(const KernelBitmap& bitmap, int32_t x, int32_t y) {
    if (bitmap.handle.bitsPerPixel == 24) {
        const uint8_t* p = rowOf(bitmap, y) + 3 * int64_t{x};
        return Rgb{p[0], p[1], p[2]};
    }
    return entryColour(bitmap.palette[pixelIndex(bitmap, x, y)]);
}

}  // namespace pcxhost
