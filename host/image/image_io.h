// Image files through Leptonica (and GIF through giflib): the readers, the
// table of formats by extension and the single-image writers.
#pragma once

#include <string>
#include <vector>

#include "../base/bitmap.h"
#include "documents.h"

namespace pcxhost {

// The one image of a PNG, JPEG, BMP, PNM, WebP or JPEG 2000 file, or the
// first page of a TIFF or the first frame of a GIF, as readImagePages reads
// them; null when the file is missing or not an image read here.
Bitmap readImage(const std::string& path);

// Every page of an image file, in order: each page of a multi-page TIFF, each
// frame of an animated GIF (composed as a viewer shows it: a frame over what
// the ones before it left, as their disposal says; at 8 bits when it has 256
// colours or fewer), or the one image of any other format (BMP by bmp.h's
// reader, the others through Leptonica). Pages keep their depth and palette
// where a host bitmap can hold them. Transparency is treated one way in every
// format: alpha (of the pixels, of a palette's entries, a GIF's transparent
// colour where no frame has drawn) is blended onto white, a transparent
// pixel becoming white; translucent, when given, says whether any pixel was
// not opaque. False (with problem set in words of our own, e.g. "the PNG
// file is cut short or damaged", the image libraries' own messages kept off
// stderr) when the file is not an image read here or a page of it cannot be
// read. A memory file of the kernel's is read where its bytes lie.
bool readImagePages(const std::string& path, std::vector<Bitmap>* pages, std::string* problem,
                    bool* translucent = nullptr);

// The lower-case extension of a path's last component, without its dot;
// empty when none.
std::string extensionOf(const std::string& path);

// A path's last component without its extension, from its last dot after
// any leading dots (.hidden and ..dcx have none): the input's name that
// output patterns fill in, for pcxtool and the Python batch alike.
std::string stemOf(const std::string& path);

// The netpbm type a PNM image is written as: the page's own, or black and
// white, grey or colour.
enum class NetpbmType { Own, Bitmap, Grey, Colour };

// A format known by its extension: how the host writes it, as one image
// through Leptonica (encodeImage), as one document of pages (its encoder), or
// both, as TIFF is; or neither, for a format only read, which an output must
// still not be given. Adding a format the host writes is adding its entry
// (and its encoder, for a document): the names checked, the writers picked
// and the texts listing the formats all come from this table.
struct FileFormat {
    const char* extension;     // lower case, without the dot
    const char* name;          // the format a message names ("JPEG", "PDF")
    int32_t image;             // Leptonica's format for one image; 0 (unknown) when not written as one
    NetpbmType netpbm;         // the netpbm type written, for PNM
    DocumentEncoder document;  // the pages as one document; null when not written as one
    bool jpegQuality;          // coded as JPEG at a quality given: a JPEG image, or a document's pages
};

// Every format known, in the order texts list them; the first is the one a
// name without an extension is written in.
const std::vector<FileFormat>& fileFormats();

// The format a name's extension names; null for none or an unknown one.
const FileFormat* fileFormatOf(const std::string& path);

// The format an extension (lower case, without its dot) names; null for an
// unknown one.
const FileFormat* fileFormatWithExtension(const std::string& extension);

// The Leptonica file format for a name's extension: the first format's when
// there is none, 0 (unknown) for an extension it does not write.
int32_t imageFormatFor(const std::string& path);

// The name of the image format a name's extension names ("JPEG" for
// photo.jpg), including formats only read; empty for any other extension.
std::string imageFormatNamed(const std::string& path);

// The netpbm type a name's extension names (.pbm black and white, .pgm grey,
// .ppm colour), or (.pnm, or any other) the page's own.
NetpbmType netpbmTypeFor(const std::string& path);

// The bitmap in a format imageFormatFor gives, converting depth where the
// format needs it. JPEG takes no palette: grey palettes become grey, others
// RGB. PNM is converted to the netpbm type as netpbm's tools would: grey by
// ppmtopgm's luminance, black and white from grey by Floyd-Steinberg error
// diffusion on the grey values as pgmtopbm does by default (pamditherbw
// diffuses in linear light instead); a page of the type asked for keeps its
// pixels. JPEG at jpegQuality (1 to 100; 0 for Leptonica's 75). Resolution
// by the rule in pix.h. False on failure.
bool encodeImage(const KernelBitmap& bitmap, int32_t format, std::vector<uint8_t>* bytes,
                 NetpbmType netpbm = NetpbmType::Own, int jpegQuality = 0);

// Encodes the bitmap (PNM as path's extension says) and writes it to path
// through a pending file; false (with problem set, the file as it was) on
// failure.
// failure, where given, is the failure's kind (File for an image that could
// not be encoded, findTarget's and writeNewFile's for the rest).
bool writeImage(const KernelBitmap& bitmap, const std::string& path, int32_t format, std::string* problem,
                int jpegQuality = 0, HostFailure* failure = nullptr);

}  // namespace pcxhost
