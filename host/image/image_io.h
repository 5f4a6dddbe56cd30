// Image files through Leptonica, and the bridge between its PIX and host
// bitmaps. Host bitmaps made here are 1, 2, 4 or 8 bits with a palette of
// 2^depth entries, or 24 bits red, green, blue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../base/bitmap.h"
#include "../layout/layout.h"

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

// Every page of an image file, in order: each page of a multi-page TIFF, each
// frame of an animated GIF (composed as a viewer shows it: a frame over what
// the ones before it left, as their disposal says; at 8 bits when it has 256
// colours or fewer), or the one image of any other format readImage reads.
// False (with problem set) when the file is not an image read here or a page
// of it cannot be read. A memory file of the kernel's is read where its bytes lie.
bool readImagePages(const std::string& path, std::vector<Bitmap>* pages, std::string* problem);

// The lower-case extension of a path's last component, without its dot;
// empty when none.
std::string extensionOf(const std::string& path);

// The Leptonica file format for a name's extension: PNG when there is none,
// 0 (unknown) for an extension it does not write.
int32_t imageFormatFor(const std::string& path);

// The name of the image format a name's extension names ("JPEG" for
// photo.jpg), including formats only read; empty for any other extension.
std::string imageFormatNamed(const std::string& path);

// The netpbm type of a PNM image: the one its extension names (.pbm black
// and white, .pgm grey, .ppm colour), or (.pnm) the page's own.
enum class NetpbmType { Own, Bitmap, Grey, Colour };
NetpbmType netpbmTypeFor(const std::string& path);

// The bitmap in a format imageFormatFor gives, converting depth where the
// format needs it. JPEG takes no palette: grey palettes become grey, others
// RGB. PNM is converted to the netpbm type as netpbm's tools would: grey by
// ppmtopgm's luminance, black and white from grey by Floyd-Steinberg error
// diffusion on the grey values as pgmtopbm does by default (pamditherbw
// diffuses in linear light instead); a page of the type asked for keeps its
// pixels. False on failure.
bool encodeImage(const KernelBitmap& bitmap, int32_t format, std::vector<uint8_t>* bytes,
                 NetpbmType netpbm = NetpbmType::Own);

// Encodes the bitmap (PNM as path's extension says) and writes it to path
// through a pending file; false (with problem set, the file as it was) on
// failure.
bool writeImage(const KernelBitmap& bitmap, const std::string& path, int32_t format, std::string* problem);

// Multi-page documents: one file holding several host bitmaps as pages, each
// page at its own resolution. TIFF: 1-bit black-and-white pages in CCITT
// Group 4, every other page lossless (deflate), each page's x and y
// resolution in its tags. PDF: each page sized from its own x and y dpi (the
// axis of lower resolution is sampled up to the other's, so no pixel is lost
// and a 204 x 98 dpi fax page gets its true size); 1-bit black-and-white pages
// in Group 4, the others in Flate; with jpegQuality (1 to 100; 0 for none)
// pages without a palette (24-bit) in JPEG, palette pages staying in Flate. A page without a resolution is
// taken at 72 dpi, as PDF readers assume.
enum class DocumentFormat { Tiff, Pdf };

// The document format a name's extension names (tif, tiff, pdf); false for
// any other.
bool documentFormatFor(const std::string& path, DocumentFormat* format);

// The pages encoded as one document in memory; false (with problem set) when
// there are no pages or a page cannot be encoded. A PDF's pages are coded
// through forEach when given (side by side, if it likes), then joined in order.
bool encodeDocument(const std::vector<const KernelBitmap*>& pages, DocumentFormat format, int jpegQuality,
                    std::vector<uint8_t>* bytes, std::string* problem, const PageRunner& forEach = nullptr);

// The pages encoded as one document and written to path through a pending
// file; false (with problem set, the file as it was) on failure.
bool writeDocument(const std::vector<const KernelBitmap*>& pages, const std::string& path, DocumentFormat format,
                   int jpegQuality, std::string* problem, const PageRunner& forEach = nullptr);

}  // namespace pcxhost
