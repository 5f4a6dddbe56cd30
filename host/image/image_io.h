// Image files through Leptonica (and GIF through giflib): the readers, the
// table of formats by extension and the single-image writers.
#pragma once

#include <string>
#include <vector>

#include "../base/bitmap.h"

namespace pcxhost {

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

}  // namespace pcxhost
