// Multi-page documents written from host bitmaps: TIFF and PDF.
#pragma once

#include <string>
#include <vector>

#include "../base/bitmap.h"
#include "../layout/layout.h"

namespace pcxhost {

struct HostFailure;  // host/io/host_result.h

// Multi-page documents: one file holding several host bitmaps as pages, each
// page at its own resolution, written by the encoder of the document's format
// (a DocumentEncoder, named in the table of formats in image_io.h). TIFF:
// 1-bit black-and-white pages in CCITT Group 4, every other page lossless
// (deflate), each page's x and y resolution in its tags. PDF: each page sized
// from its own x and y dpi to the fraction of a point (the axis of lower
// resolution is sampled up to the other's, so no pixel is lost and a 204 x 98
// dpi fax page gets its true size); 1-bit black-and-white pages in Group 4,
// the others in Flate; with jpegQuality (1 to 100; 0 for none) pages without
// a palette (24-bit) in JPEG, palette pages staying in Flate. A page without
// a resolution is taken at ASSUMED_DPI (pix.h) in both.

// The pages (at least one) as one document in memory, coding its pages
// through forEach when given (side by side, if it likes) where the format
// codes them one by one; false when a page cannot be encoded.
using DocumentEncoder = bool (*)(const std::vector<const KernelBitmap*>& pages, int jpegQuality,
                                 std::vector<uint8_t>* bytes, const PageRunner& forEach);
bool encodeTiff(const std::vector<const KernelBitmap*>& pages, int jpegQuality, std::vector<uint8_t>* bytes,
                const PageRunner& forEach);
bool encodePdf(const std::vector<const KernelBitmap*>& pages, int jpegQuality, std::vector<uint8_t>* bytes,
               const PageRunner& forEach);

// The pages encoded as one document in memory; false (with problem set) when
// there are no pages, the JPEG quality is out of range or a page cannot be
// encoded.
bool encodeDocument(const std::vector<const KernelBitmap*>& pages, DocumentEncoder encoder, int jpegQuality,
                    std::vector<uint8_t>* bytes, std::string* problem, const PageRunner& forEach = nullptr);

// The pages encoded as one document and written to path through a pending
// file; false (with problem set, the file as it was) on failure, and
// failure, where given, its kind (File for pages that could not be encoded,
// findTarget's and writeNewFile's for the rest).
bool writeDocument(const std::vector<const KernelBitmap*>& pages, const std::string& path, DocumentEncoder encoder,
                   int jpegQuality, std::string* problem, const PageRunner& forEach = nullptr,
                   HostFailure* failure = nullptr);

}  // namespace pcxhost
