#include "documents.h"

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

// A 1-bit page with a black-and-white palette (in either order) as Leptonica's
// plain 1-bit image, which Group 4 takes; any other page as it is.
PixPtr documentPix(const KernelBitmap& page) {
    PixPtr pix = pixFromBitmap(page);
    if (!pix || !blackAndWhite(pix.get())) return pix;
    return owned(pixRemoveColormap(pix.get(), REMOVE_CMAP_TO_BINARY));
}

const int32_t PDF_DEFAULT_DPI = 72;

bool bilevel(Pix* pix) { return pixGetDepth(pix) == 1 && pixGetColormap(pix) == nullptr; }

}  // namespace

bool encodeTiff(const std::vector<const KernelBitmap*>& pages, int, std::vector<uint8_t>* bytes, const PageRunner&) {
    PIXA* pixa = pixaCreate(static_cast<l_int32>(pages.size()));
    bool encoded = pixa != nullptr;
    for (size_t i = 0; encoded && i < pages.size(); ++i) {
        PixPtr pix = documentPix(*pages[i]);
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

// One page as a one-page PDF, owned by the returned L_BYTEA.
L_BYTEA* pdfPage(const KernelBitmap& page, int jpegQuality) {
    PixPtr pix = documentPix(page);
    if (!pix) return nullptr;
    int32_t xres = page.handle.xResolution, yres = page.handle.yResolution;
    if (xres <= 0) xres = yres;
    if (yres <= 0) yres = xres;
    // Without a resolution, 72 dpi: what PDF's own unit, ImageMagick and most viewers assume.
    int32_t res = std::max(xres, yres) > 0 ? std::max(xres, yres) : PDF_DEFAULT_DPI;
    if (xres != yres) {
        // Leptonica sizes a PDF page from one resolution; pixels are repeated
        // along the coarser axis, which keeps every pixel and the depth.
        pix = owned(pixScaleBySampling(pix.get(), float(res) / float(xres), float(res) / float(yres)));
        if (!pix) return nullptr;
    }
    l_int32 type = bilevel(pix.get()) ? L_G4_ENCODE : jpegQuality > 0 ? L_JPEG_ENCODE : L_FLATE_ENCODE;
    LeptonicaBytes out;
    if (pixConvertToPdfData(pix.get(), type, jpegQuality, &out.data, &out.size, 0, 0, res, nullptr, nullptr, 0) != 0 ||
        out.data == nullptr)
        return nullptr;
    return l_byteaInitFromMem(out.data, out.size);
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
                   int jpegQuality, std::string* problem, const PageRunner& forEach) {
    std::vector<uint8_t> bytes;
    Target target;
    return encodeDocument(pages, encoder, jpegQuality, &bytes, problem, forEach) &&
           findTarget(path, &target, problem) && writeNewFile(target, bytes.data(), bytes.size(), problem);
}

}  // namespace pcxhost
