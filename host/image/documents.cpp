#include "documents.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>

#include "host/io/safe_write.h"
#include "leptonica.h"
#include "pix.h"

namespace pcxhost {

namespace {

// PDFs carry no creation date nor producer, so that the same pages always
// give the same bytes (one run against another, one thread count against
// another).
struct ReproduciblePdf {
    ReproduciblePdf() { l_pdfSetDateAndVersion(0); }
};
const ReproduciblePdf reproducible;

const double POINTS_PER_INCH = 72.0;  // PDF's unit of length

}  // namespace

bool encodeTiff(const std::vector<const KernelBitmap*>& pages, int, std::vector<uint8_t>* bytes, const PageRunner&) {
    PIXA* pixa = pixaCreate(static_cast<l_int32>(pages.size()));
    bool encoded = pixa != nullptr;
    for (size_t i = 0; encoded && i < pages.size(); ++i) {
        PixPtr pix = pixFromBitmap(*pages[i]);
        if (pix) statedResolution(pix.get());
        encoded = pix && pixaAddPix(pixa, pix.release(), L_INSERT) == 0;
    }
    // Leptonica picks Group 4 for plain 1-bit pages and deflate for the rest.
    LeptonicaBytes out;
    encoded = encoded && pixaWriteMemMultipageTiff(&out.data, &out.size, pixa) == 0 && out.data != nullptr;
    if (encoded) bytes->assign(out.data, out.data + out.size);
    pixaDestroy(&pixa);
    return encoded;
}

namespace {

// Leptonica writes a page's MediaBox in whole points, rounded, and draws the
// image from the bottom edge, so a page whose size is a fraction of a point
// loses a strip of its top row or gains a white one. The box is written
// again at the size the image is drawn, and the cross-reference table after
// it moved by as many bytes. False when the page is not laid out as
// Leptonica writes it.
bool exactMediaBox(std::string* pdf, float width, float height) {
    const std::string key = "/MediaBox [";
    const size_t at = pdf->find(key);
    const size_t end = at == std::string::npos ? at : pdf->find(']', at);
    const size_t xref = pdf->rfind("\nxref\n");
    const size_t start = pdf->rfind("startxref\n");
    if (end == std::string::npos || xref == std::string::npos || start == std::string::npos || xref < end) return false;
    char box[64];
    snprintf(box, sizeof box, "0 0 %.4f %.4f", width, height);
    const size_t from = at + key.size();
    const long moved = long(strlen(box)) - long(end - from);
    pdf->replace(from, end - from, box);
    const size_t movedXref = size_t(long(xref) + moved), movedStart = size_t(long(start) + moved);
    // Entries of the table are "oooooooooo ggggg n \n", 20 bytes each (f
    // for the free entry), from the line after "xref" and its "first count"
    // line.
    size_t line = pdf->find('\n', pdf->find('\n', movedXref + 1) + 1) + 1;
    for (; line + 20 <= pdf->size() && (*pdf)[line + 19] == '\n'; line += 20) {
        const long offset = strtol(pdf->c_str() + line, nullptr, 10);
        if ((*pdf)[line + 17] != 'n' || offset < long(at)) continue;
        char entry[11];
        snprintf(entry, sizeof entry, "%010ld", offset + moved);
        pdf->replace(line, 10, entry);
    }
    const size_t number = movedStart + strlen("startxref\n");
    const size_t numberEnd = pdf->find('\n', number);
    if (numberEnd == std::string::npos) return false;
    pdf->replace(number, numberEnd - number, std::to_string(movedXref + 1));
    return true;
}

// The page at res on both axes, each row (or column) of the coarser axis
// repeated: row y of the result is row y * rows / newRows of the page, so
// that a whole factor repeats every row alike. Leptonica's sampling takes
// the nearest row instead, which gives the first row once and the last one
// three times when doubling.
PixPtr sampledUp(Pix* pix, int32_t res) {
    const int32_t width = pixGetWidth(pix), height = pixGetHeight(pix);
    const int32_t xres = pixGetXRes(pix), yres = pixGetYRes(pix);
    // The nearest whole number of pixels at res.
    const int32_t newWidth = int32_t((int64_t{width} * res + xres / 2) / xres);
    const int32_t newHeight = int32_t((int64_t{height} * res + yres / 2) / yres);
    PixPtr rows = owned(pixCreate(width, newHeight, pixGetDepth(pix)));
    PixPtr up = owned(pixCreate(newWidth, newHeight, pixGetDepth(pix)));
    if (!rows || !up) return nullptr;
    for (int32_t y = 0; y < newHeight; ++y)
        pixRasterop(rows.get(), 0, y, width, 1, PIX_SRC, pix, 0, int32_t(int64_t{y} * height / newHeight));
    for (int32_t x = 0; x < newWidth; ++x)
        pixRasterop(up.get(), x, 0, 1, newHeight, PIX_SRC, rows.get(), int32_t(int64_t{x} * width / newWidth), 0);
    pixCopyColormap(up.get(), pix);
    pixSetResolution(up.get(), res, res);
    return up;
}

// One page as a one-page PDF, owned by the returned L_BYTEA.
L_BYTEA* pdfPage(const KernelBitmap& page, int jpegQuality) {
    PixPtr pix = pixFromBitmap(page);
    if (!pix) return nullptr;
    statedResolution(pix.get());
    const int32_t xres = pixGetXRes(pix.get()), yres = pixGetYRes(pix.get());
    const int32_t res = std::max(xres, yres);
    if (xres != yres) {
        // Leptonica sizes a PDF page from one resolution; pixels are repeated
        // along the coarser axis, which keeps every pixel and the depth.
        pix = sampledUp(pix.get(), res);
        if (!pix) return nullptr;
    }
    l_int32 type = blackAndWhite(pix.get()) ? L_G4_ENCODE : jpegQuality > 0 ? L_JPEG_ENCODE : L_FLATE_ENCODE;
    LeptonicaBytes out;
    if (pixConvertToPdfData(pix.get(), type, jpegQuality, &out.data, &out.size, 0, 0, res, nullptr, nullptr, 0) != 0 ||
        out.data == nullptr)
        return nullptr;
    // The page is the size Leptonica draws the image at.
    std::string pdf(reinterpret_cast<const char*>(out.data), out.size);
    const double points = POINTS_PER_INCH / res;
    if (!exactMediaBox(&pdf, float(pixGetWidth(pix.get()) * points), float(pixGetHeight(pix.get()) * points)))
        return nullptr;
    return l_byteaInitFromMem(reinterpret_cast<const l_uint8*>(pdf.data()), pdf.size());
}

}  // namespace

bool encodePdf(const std::vector<const KernelBitmap*>& pages, int jpegQuality, std::vector<uint8_t>* bytes,
               const PageRunner& forEach) {
    // Each page is coded on its own, side by side when the caller runs them
    // so; they are joined in order.
    std::vector<L_BYTEA*> made(pages.size(), nullptr);
    auto make = [&](size_t i) { made[i] = pdfPage(*pages[i], jpegQuality); };
    if (forEach)
        forEach(pages.size(), make);
    else
        for (size_t i = 0; i < pages.size(); ++i) make(i);
    L_PTRA* parts = ptraCreate(static_cast<l_int32>(pages.size()));
    bool encoded = parts != nullptr;
    for (L_BYTEA*& part : made) {
        if (encoded && part != nullptr && ptraAdd(parts, part) == 0) continue;
        encoded = false;
        l_byteaDestroy(&part);
    }
    if (parts == nullptr) return false;
    LeptonicaBytes out;
    encoded = encoded && ptraConcatenatePdfToData(parts, nullptr, &out.data, &out.size) == 0 && out.data != nullptr;
    // Leptonica drops a page it cannot parse and goes on; a document short of
    // a page is a failure.
    l_int32 kept = 0;
    ptraGetActualCount(parts, &kept);
    encoded = encoded && kept == static_cast<l_int32>(pages.size());
    if (encoded) bytes->assign(out.data, out.data + out.size);
    for (l_int32 i = 0; i < kept; ++i) {
        L_BYTEA* part = static_cast<L_BYTEA*>(ptraRemove(parts, i, L_NO_COMPACTION));
        l_byteaDestroy(&part);
    }
    ptraDestroy(&parts, FALSE, FALSE);
    return encoded;
}

bool encodeDocument(const std::vector<const KernelBitmap*>& pages, DocumentEncoder encoder, int jpegQuality,
                    std::vector<uint8_t>* bytes, std::string* problem, const PageRunner& forEach) {
    if (pages.empty()) {
        *problem = "a document needs at least one page";
        return false;
    }
    if (jpegQuality < 0 || jpegQuality > 100) {
        *problem = "the JPEG quality must be 1 to 100";
        return false;
    }
    bool encoded = encoder(pages, jpegQuality, bytes, forEach);
    if (!encoded) *problem = "the pages could not be encoded";
    return encoded;
}

bool writeDocument(const std::vector<const KernelBitmap*>& pages, const std::string& path, DocumentEncoder encoder,
                   int jpegQuality, std::string* problem, const PageRunner& forEach, HostFailure* failure) {
    std::vector<uint8_t> bytes;
    if (!encodeDocument(pages, encoder, jpegQuality, &bytes, problem, forEach)) {
        if (failure != nullptr) *failure = HostFailure{HostResult::File};
        return false;
    }
    Target target;
    return findTarget(path, &target, problem, failure) &&
           writeNewFile(target, bytes.data(), bytes.size(), problem, failure);
}

}  // namespace pcxhost
