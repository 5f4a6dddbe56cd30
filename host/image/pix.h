// The bridge between Leptonica's PIX and host bitmaps. Host bitmaps made
// here are 1, 2, 4 or 8 bits with a palette of 2^depth entries, or 24 bits
// red, green, blue.
#pragma once

#include <memory>

#include "../base/bitmap.h"

struct Pix;

namespace pcxhost {

struct PixDeleter {
    void operator()(Pix* pix) const;
};
typedef std::unique_ptr<Pix, PixDeleter> PixPtr;

// Grey and indexed images keep their depth and palette (grey becomes a grey
// ramp palette, Leptonica's 1-bit white-is-0 becomes the palette white,
// black); 16-bit samples are cut to 8. Alpha, of the pixels or of a palette,
// is blended onto white, each colour weighted by its opacity: a transparent
// pixel becomes white; translucent, when given, says whether any pixel was
// not opaque. Null when the PIX has no depth a host bitmap takes or memory
// runs out.
Bitmap bitmapFromPix(Pix* pix, bool* translucent = nullptr);

// The bitmap as a PIX every Leptonica writer and conversion reads in its
// colours. A 1-bit page of a black-and-white palette (in either order) is
// Leptonica's plain 1-bit image, 1 for black: with a colour map, its BMP
// writer inverts the bits of a 1-bit image whose first colour has no blue,
// and its depth conversions (pixConvertTo8, pixConvertTo32) ignore a 1-bit
// colour map. Every other page below 24 bits keeps its indices and palette
// (trueColourPix converts it). A resolution given on one axis only is taken
// for both; a page of none keeps none (see statedResolution).
PixPtr pixFromBitmap(const KernelBitmap& bitmap);

// The PIX at 32 bits, every pixel the colour its palette gives it.
PixPtr trueColourPix(Pix* pix);

// The resolution rule of every output: a page of no resolution (0 dpi) is
// written with none where the format may leave it out (PNG, BMP, JPEG,
// netpbm), and at ASSUMED_DPI, the unit of PDF and what viewers assume,
// where a size must be written (TIFF's resolution tags, a PDF page's size).
const int32_t ASSUMED_DPI = 72;
// The PIX with ASSUMED_DPI set when it has no resolution, for a format that
// must state one.
void statedResolution(Pix* pix);

// Takes ownership of a PIX Leptonica made for the caller.
inline PixPtr owned(Pix* pix) { return PixPtr(pix); }

// Leptonica's plain 1-bit image, as pixFromBitmap makes of a
// black-and-white page.
bool blackAndWhite(Pix* pix);

}  // namespace pcxhost
