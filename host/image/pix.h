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
PixPtr pixFromBitmap(const KernelBitmap& bitmap);

// Takes ownership of a PIX Leptonica made for the caller.
inline PixPtr owned(Pix* pix) { return PixPtr(pix); }

// A 1-bit PIX with a black-and-white palette (in either order).
bool blackAndWhite(Pix* pix);

}  // namespace pcxhost
