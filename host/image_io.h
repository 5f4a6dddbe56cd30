// Image files through Leptonica, and the bridge between its PIX and host
// bitmaps. Host bitmaps made here are 1, 2, 4 or 8 bits with a palette of
// 2^depth entries, or 24 bits red, green, blue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"

struct Pix;

namespace pcxhost {

struct PixDeleter {
    void operator()(Pix* pix) const;
};
typedef std::unique_ptr<Pix, PixDeleter> PixPtr;

// Grey and indexed images keep their depth and palette (grey becomes a grey
// ramp palette, Leptonica's 1-bit white-is-0 becomes the palette white,
// black); alpha is blended onto white; 16-bit samples are cut to 8.
// Null when the PIX has no depth a host bitmap takes or memory runs out.
Bitmap bitmapFromPix(Pix* pix);
PixPtr pixFromBitmap(const KernelBitmap& bitmap);

// Reads PNG, JPEG, TIFF, BMP, PNM, GIF or WebP; null when the file is missing
// or not an image Leptonica reads.
Bitmap readImage(const std::string& path);

// The Leptonica file format for a name's extension: PNG when there is none,
// 0 (unknown) for an extension it does not write.
int32_t imageFormatFor(const std::string& path);

// The name of the image format a name's extension names ("JPEG" for
// photo.jpg), including formats only read; empty for any other extension.
std::string imageFormatNamed(const std::string& path);

// The bitmap in a format imageFormatFor gives, converting depth where the
// format needs it (JPEG and PNM take no palettes). False on failure.
bool encodeImage(const KernelBitmap& bitmap, int32_t format, std::vector<uint8_t>* bytes);

// Encodes the bitmap and writes it to path through a pending file; false
// (with problem set, the file as it was) on failure.
bool writeImage(const KernelBitmap& bitmap, const std::string& path, int32_t format, std::string* problem);

}  // namespace pcxhost
