#include "image_io.h"

#include <gif_lib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "depth.h"
#include "host/io/safe_write.h"
#include "kernel/kernel_memory.h"
#include "leptonica.h"

namespace pcxhost {

namespace {

// Takes ownership of what Leptonica allocated for the caller.
struct LeptonicaBytes {
    l_uint8* data = nullptr;
    size_t size = 0;
    ~LeptonicaBytes() { lept_free(data); }
};

// Leptonica reports every failure on stderr by default; the callers report
// their own failures in one line.
struct QuietLeptonica {
    QuietLeptonica() { setMsgSeverity(L_SEVERITY_NONE); }
};
const QuietLeptonica quiet;

// PDFs carry no creation date nor producer, so that the same pages always
// give the same bytes (one run against another, one thread count against
// another).
struct ReproduciblePdf {
    ReproduciblePdf() { l_pdfSetDateAndVersion(0); }
};
const ReproduciblePdf reproducible;

PixPtr owned(PIX* pix) { return PixPtr(pix); }

// Brings any PIX to one a host bitmap takes: 1, 2, 4, 8 bits (indexed or
// grey) or 32-bit RGB without alpha.
PixPtr normalised(PIX* pix) {
    int32_t depth = pixGetDepth(pix);
    if (depth == 16) return owned(pixConvert16To8(pix, L_MS_BYTE));
    if (depth == 32 && pixGetSpp(pix) == 4) return owned(pixRemoveAlpha(pix));
    return owned(pixClone(pix));
}

}  // namespace

void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

Bitmap bitmapFromPix(Pix* source) {
    PixPtr pix = normalised(source);
    if (!pix) return nullptr;
    int32_t width = pixGetWidth(pix.get());
    int32_t height = pixGetHeight(pix.get());
    int32_t depth = pixGetDepth(pix.get());
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 32) return nullptr;
    Bitmap bitmap = createBitmap(width, height, depth == 32 ? 24 : depth);
    if (!bitmap) return nullptr;
    bitmap->handle.xResolution = pixGetXRes(pix.get());
    bitmap->handle.yResolution = pixGetYRes(pix.get());
    int32_t wpl = pixGetWpl(pix.get());
    const l_uint32* data = pixGetData(pix.get());
    for (int32_t y = 0; y < height; ++y) {
        const l_uint32* line = data + int64_t{y} * wpl;
        uint8_t* row = rowOf(*bitmap, y);
        for (int32_t x = 0; x < width; ++x) {
            switch (depth) {
                case 1: setPixelIndex(*bitmap, x, y, GET_DATA_BIT(line, x)); break;
                case 2: setPixelIndex(*bitmap, x, y, GET_DATA_DIBIT(line, x)); break;
                case 4: setPixelIndex(*bitmap, x, y, GET_DATA_QBIT(line, x)); break;
                case 8: row[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x)); break;
                default: {
                    l_int32 r, g, b;
                    extractRGBValues(line[x], &r, &g, &b);
                    row[3 * x] = static_cast<uint8_t>(r);
                    row[3 * x + 1] = static_cast<uint8_t>(g);
                    row[3 * x + 2] = static_cast<uint8_t>(b);
                }
            }
        }
    }
    if (depth == 32) return bitmap;
    uint32_t entries = 1u << depth;
    PIXCMAP* cmap = pixGetColormap(pix.get());
    for (uint32_t i = 0; i < entries; ++i) {
        l_int32 r = 0, g = 0, b = 0;
        if (cmap != nullptr) {
            if (static_cast<l_int32>(i) < pixcmapGetCount(cmap)) pixcmapGetColor(cmap, i, &r, &g, &b);
        } else if (depth == 1) {
            r = g = b = i == 0 ? 255 : 0;
        } else {
            r = g = b = static_cast<l_int32>(i * 255 / (entries - 1));
        }
        bitmap->palette[i] = paletteEntry(Rgb{uint8_t(r), uint8_t(g), uint8_t(b)});
    }
    bitmap->paletteCount = entries;
    return bitmap;
}

PixPtr pixFromBitmap(const KernelBitmap& bitmap) {
    const BitmapHandle& h = bitmap.handle;
    int32_t depth = h.bitsPerPixel == 24 ? 32 : h.bitsPerPixel;
    PixPtr pix = owned(pixCreate(h.width, h.height, depth));
    if (!pix) return nullptr;
    pixSetResolution(pix.get(), h.xResolution, h.yResolution);
    int32_t wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    for (int32_t y = 0; y < h.height; ++y) {
        l_uint32* line = data + int64_t{y} * wpl;
        const uint8_t* row = rowOf(bitmap, y);
        for (int32_t x = 0; x < h.width; ++x) {
            switch (depth) {
                case 1:
                    if (pixelIndex(bitmap, x, y)) SET_DATA_BIT(line, x);
                    break;
                case 2: SET_DATA_DIBIT(line, x, pixelIndex(bitmap, x, y)); break;
                case 4: SET_DATA_QBIT(line, x, pixelIndex(bitmap, x, y)); break;
                case 8: SET_DATA_BYTE(line, x, row[x]); break;
                default: composeRGBPixel(row[3 * x], row[3 * x + 1], row[3 * x + 2], &line[x]);
            }
        }
    }
    if (depth == 32) return pix;
    PIXCMAP* cmap = pixcmapCreate(depth);
    for (uint32_t i = 0; i < (1u << depth); ++i) {
        Rgb c = entryColour(bitmap.palette[i]);
        pixcmapAddColor(cmap, c.red, c.green, c.blue);
    }
    pixSetColormap(pix.get(), cmap);
    return pix;
}

namespace {

Bitmap bitmapOf(const PixPtr& pix) { return pix ? bitmapFromPix(pix.get()) : nullptr; }

}  // namespace

Bitmap readImage(const std::string& path) { return bitmapOf(owned(pixRead(path.c_str()))); }

namespace {

// The bytes of a memory file of the kernel's, read where they lie.
struct Memory {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint32_t at = 0;  // how far giflib has read
};

// giflib's reader over memory: fewer bytes than asked only at the end.
int readMemory(GifFileType* gif, GifByteType* to, int count) {
    Memory& memory = *static_cast<Memory*>(gif->UserData);
    const uint32_t n = std::min<uint32_t>(uint32_t(std::max(count, 0)), memory.size - memory.at);
    if (n != 0) memcpy(to, memory.bytes + memory.at, n);
    memory.at += n;
    return int(n);
}

// GIF frames, which Leptonica reads only the first of, through giflib.
class GifFile {
public:
    GifFile(const std::string& path, Memory* memory)
        : gif_(memory != nullptr ? DGifOpen(memory, readMemory, &error_) : DGifOpenFileName(path.c_str(), &error_)) {}
    ~GifFile() {
        if (gif_ != nullptr) DGifCloseFile(gif_, &error_);
    }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;
    GifFileType* get() const { return gif_; }

private:
    int error_ = 0;
    GifFileType* gif_;
};

const Rgb GIF_CANVAS = {255, 255, 255};  // where no frame has drawn: transparency blended onto white

void fillRect(KernelBitmap& canvas, const GifImageDesc& rect, const KernelBitmap* from) {
    for (int32_t y = std::max(0, rect.Top); y < std::min(canvas.handle.height, rect.Top + rect.Height); ++y)
        for (int32_t x = std::max(0, rect.Left); x < std::min(canvas.handle.width, rect.Left + rect.Width); ++x) {
            uint8_t* p = rowOf(canvas, y) + 3 * x;
            Rgb c = from != nullptr ? pixelColour(*from, x, y) : GIF_CANVAS;
            p[0] = c.red, p[1] = c.green, p[2] = c.blue;
        }
}

// Each frame as a viewer shows it, at 8 bits when its colours fit.
bool readGifFrames(const std::string& path, Memory* memory, std::vector<Bitmap>* pages, std::string* problem) {
    GifFile file(path, memory);
    GifFileType* gif = file.get();
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        *problem = "the GIF file could not be read";
        return false;
    }
    Bitmap canvas = createBitmap(gif->SWidth, gif->SHeight, 24);
    if (!canvas) {
        *problem = "the GIF's canvas is too large";
        return false;
    }
    fillRect(*canvas, GifImageDesc{0, 0, gif->SWidth, gif->SHeight, false, nullptr}, nullptr);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& frame = gif->SavedImages[i];
        const GifImageDesc& rect = frame.ImageDesc;
        const ColorMapObject* map = rect.ColorMap != nullptr ? rect.ColorMap : gif->SColorMap;
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, i, &control);
        Bitmap before =
            control.DisposalMode == DISPOSE_PREVIOUS ? createBitmap(gif->SWidth, gif->SHeight, 24) : nullptr;
        if (before) memcpy(before->pixels, canvas->pixels, size_t(canvas->handle.bytesPerLine) * gif->SHeight);
        for (int32_t y = 0; y < rect.Height; ++y)
            for (int32_t x = 0; x < rect.Width; ++x) {
                int32_t cx = rect.Left + x, cy = rect.Top + y;
                int index = frame.RasterBits[int64_t{y} * rect.Width + x];
                if (cx >= gif->SWidth || cy >= gif->SHeight || index == control.TransparentColor || map == nullptr ||
                    index >= map->ColorCount)
                    continue;
                const GifColorType& c = map->Colors[index];
                uint8_t* p = rowOf(*canvas, cy) + 3 * cx;
                p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
            }
        std::set<uint32_t> colours;
        for (int32_t y = 0; y < gif->SHeight && colours.size() <= 256; ++y)
            for (int32_t x = 0; x < gif->SWidth; ++x) {
                const uint8_t* p = rowOf(*canvas, y) + 3 * x;
                colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
            }
        Bitmap page = colours.size() <= 256 ? convertDepth(*canvas, 8, Reduction::Threshold)
                                            : convertDepth(*canvas, 24, Reduction::Threshold);
        if (!page) {
            *problem = "out of memory";
            return false;
        }
        pages->push_back(std::move(page));
        if (control.DisposalMode == DISPOSE_BACKGROUND) fillRect(*canvas, rect, nullptr);
        if (before) fillRect(*canvas, rect, before.get());
    }
    return true;
}

}  // namespace

bool readImagePages(const std::string& path, std::vector<Bitmap>* pages, std::string* problem) {
    pages->clear();
    Memory memory;
    const bool inMemory =
        isKernelMemoryName(path.c_str()) && kernelMemoryView(path.c_str(), &memory.bytes, &memory.size);
    uint8_t magic[4] = {};
    if (inMemory) {
        if (memory.size >= 3) memcpy(magic, memory.bytes, std::min<size_t>(memory.size, sizeof magic));
    } else if (FILE* file = fopen(path.c_str(), "rb")) {
        size_t got = fread(magic, 1, sizeof magic, file);
        fclose(file);
        if (got < 3) magic[0] = 0;
    }
    if (memcmp(magic, "GIF", 3) == 0) return readGifFrames(path, inMemory ? &memory : nullptr, pages, problem);
    bool tiff = memcmp(magic, "II*\0", 4) == 0 || memcmp(magic, "MM\0*", 4) == 0;
    if (tiff) {
        PIXA* pixa =
            inMemory ? pixaReadMemMultipageTiff(memory.bytes, memory.size) : pixaReadMultipageTiff(path.c_str());
        l_int32 count = pixa != nullptr ? pixaGetCount(pixa) : 0;
        for (l_int32 i = 0; i < count; ++i) {
            PixPtr pix = owned(pixaGetPix(pixa, i, L_CLONE));
            Bitmap page = pix ? bitmapFromPix(pix.get()) : nullptr;
            if (!page) break;
            pages->push_back(std::move(page));
        }
        pixaDestroy(&pixa);
        if (count > 0 && pages->size() == size_t(count)) return true;
        *problem = count > 0 ? "page " + std::to_string(pages->size() + 1) + " of the TIFF file could not be read"
                             : "the TIFF file could not be read";
        return false;
    }
    Bitmap image = inMemory ? bitmapOf(owned(pixReadMem(memory.bytes, memory.size))) : readImage(path);
    if (!image) {
        *problem = "not an image this tool reads (PNG, JPEG, TIFF, BMP, PNM, GIF, WebP)";
        return false;
    }
    pages->push_back(std::move(image));
    return true;
}

namespace {

// The image formats known by extension: those Leptonica writes here, and
// others it only reads (format 0), which an output must still not be given.
struct ImageKind {
    const char* extension;
    int32_t format;
    const char* name;
};
const ImageKind IMAGE_KINDS[] = {
    {"png", IFF_PNG, "PNG"},           {"jpg", IFF_JFIF_JPEG, "JPEG"}, {"jpeg", IFF_JFIF_JPEG, "JPEG"},
    {"tif", IFF_TIFF_ZIP, "TIFF"},     {"tiff", IFF_TIFF_ZIP, "TIFF"}, {"bmp", IFF_BMP, "BMP"},
    {"pnm", IFF_PNM, "PNM"},           {"pbm", IFF_PNM, "PNM"},        {"pgm", IFF_PNM, "PNM"},
    {"ppm", IFF_PNM, "PNM"},           {"gif", IFF_UNKNOWN, "GIF"},    {"webp", IFF_UNKNOWN, "WebP"},
    {"jp2", IFF_UNKNOWN, "JPEG 2000"},
};

const ImageKind* imageKindOf(const std::string& path) {
    std::string ext = extensionOf(path);
    for (const ImageKind& kind : IMAGE_KINDS)
        if (ext == kind.extension) return &kind;
    return nullptr;
}

}  // namespace

int32_t imageFormatFor(const std::string& path) {
    if (extensionOf(path).empty()) return IFF_PNG;
    const ImageKind* kind = imageKindOf(path);
    return kind != nullptr ? kind->format : IFF_UNKNOWN;
}

std::string extensionOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

std::string imageFormatNamed(const std::string& path) {
    const ImageKind* kind = imageKindOf(path);
    return kind != nullptr ? kind->name : "";
}

namespace {

// The luminance weights ppmtopgm documents (ITU-R BT.601); its own rounding
// differs by at most 1.
const float NETPBM_RED = 0.299f, NETPBM_GREEN = 0.587f, NETPBM_BLUE = 0.114f;

bool blackAndWhite(Pix* pix) {
    l_int32 bw = 0;
    return pixGetDepth(pix) == 1 && pixcmapIsBlackAndWhite(pixGetColormap(pix), &bw) == 0 && bw;
}

// Grey as ppmtopgm makes it from the page's colours.
PixPtr netpbmGrey(Pix* pix) {
    PixPtr rgb = owned(pixConvertTo32(pix));
    return rgb ? owned(pixConvertRGBToGray(rgb.get(), NETPBM_RED, NETPBM_GREEN, NETPBM_BLUE)) : nullptr;
}

// The page as the netpbm type asked for: black and white as it is, or else
// grey by luminance and Floyd-Steinberg error diffusion (pgmtopbm's
// default) for PBM; luminance for PGM; the colours for PPM; for PNM the
// page's own type (PBM for black and white, PGM for grey, else PPM).
PixPtr netpbmPix(Pix* pix, NetpbmType type) {
    PIXCMAP* cmap = pixGetColormap(pix);
    l_int32 colour = 0;
    if (cmap != nullptr) pixcmapHasColor(cmap, &colour);
    if (type == NetpbmType::Own)
        type = blackAndWhite(pix)                 ? NetpbmType::Bitmap
               : colour || pixGetDepth(pix) == 32 ? NetpbmType::Colour
                                                  : NetpbmType::Grey;
    switch (type) {
        case NetpbmType::Bitmap: {
            if (blackAndWhite(pix)) return owned(pixRemoveColormap(pix, REMOVE_CMAP_TO_BINARY));
            PixPtr grey = netpbmGrey(pix);
            return grey ? owned(pixDitherToBinary(grey.get())) : nullptr;
        }
        case NetpbmType::Grey: return netpbmGrey(pix);
        default: return owned(pixConvertTo32(pix));
    }
}

}  // namespace

NetpbmType netpbmTypeFor(const std::string& path) {
    std::string ext = extensionOf(path);
    return ext == "pbm"   ? NetpbmType::Bitmap
           : ext == "pgm" ? NetpbmType::Grey
           : ext == "ppm" ? NetpbmType::Colour
                          : NetpbmType::Own;
}

bool encodeImage(const KernelBitmap& bitmap, int32_t format, std::vector<uint8_t>* bytes, NetpbmType netpbm) {
    if (format == IFF_UNKNOWN) return false;
    PixPtr pix = pixFromBitmap(bitmap);
    if (!pix) return false;
    if (format == IFF_PNM) pix = netpbmPix(pix.get(), netpbm);
    if (pix && format == IFF_JFIF_JPEG) {
        // JPEG takes no palette and no depth below 8: grey palettes become
        // grey samples, others RGB.
        pix = owned(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
        if (pix && pixGetDepth(pix.get()) < 8) pix = owned(pixConvertTo8(pix.get(), 0));
    }
    if (!pix) return false;
    // In memory, so that every byte reaches the file through a checked write.
    LeptonicaBytes encoded;
    if (pixWriteMem(&encoded.data, &encoded.size, pix.get(), format) != 0 || encoded.data == nullptr) return false;
    bytes->assign(encoded.data, encoded.data + encoded.size);
    return true;
}

bool writeImage(const KernelBitmap& bitmap, const std::string& path, int32_t format, std::string* problem) {
    std::vector<uint8_t> bytes;
    if (!encodeImage(bitmap, format, &bytes, netpbmTypeFor(path))) {
        *problem = "the image could not be encoded";
        return false;
    }
    Target target;
    return findTarget(path, &target, problem) && writeNewFile(target, bytes.data(), bytes.size(), problem);
}

namespace {

// A 1-bit page with a black-and-white palette (in either order) as Leptonica's
// plain 1-bit image, which Group 4 takes; any other page as it is.
PixPtr documentPix(const KernelBitmap& page) {
    PixPtr pix = pixFromBitmap(page);
    if (!pix || !blackAndWhite(pix.get())) return pix;
    return owned(pixRemoveColormap(pix.get(), REMOVE_CMAP_TO_BINARY));
}

const int32_t PDF_DEFAULT_DPI = 72;

bool bilevel(Pix* pix) { return pixGetDepth(pix) == 1 && pixGetColormap(pix) == nullptr; }

bool encodeTiff(const std::vector<const KernelBitmap*>& pages, std::vector<uint8_t>* bytes) {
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

}  // namespace

bool documentFormatFor(const std::string& path, DocumentFormat* format) {
    std::string ext = extensionOf(path);
    if (ext == "tif" || ext == "tiff")
        *format = DocumentFormat::Tiff;
    else if (ext == "pdf")
        *format = DocumentFormat::Pdf;
    else
        return false;
    return true;
}

bool encodeDocument(const std::vector<const KernelBitmap*>& pages, DocumentFormat format, int jpegQuality,
                    std::vector<uint8_t>* bytes, std::string* problem, const PageRunner& forEach) {
    if (pages.empty()) {
        *problem = "a document needs at least one page";
        return false;
    }
    if (jpegQuality < 0 || jpegQuality > 100) {
        *problem = "the JPEG quality must be 1 to 100";
        return false;
    }
    bool encoded =
        format == DocumentFormat::Tiff ? encodeTiff(pages, bytes) : encodePdf(pages, jpegQuality, bytes, forEach);
    if (!encoded) *problem = "the pages could not be encoded";
    return encoded;
}

bool writeDocument(const std::vector<const KernelBitmap*>& pages, const std::string& path, DocumentFormat format,
                   int jpegQuality, std::string* problem, const PageRunner& forEach) {
    std::vector<uint8_t> bytes;
    Target target;
    return encodeDocument(pages, format, jpegQuality, &bytes, problem, forEach) && findTarget(path, &target, problem) &&
           writeNewFile(target, bytes.data(), bytes.size(), problem);
}

}  // namespace pcxhost
