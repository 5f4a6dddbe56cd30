#include "image_io.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "bmp.h"
#include "depth.h"
#include "host/io/safe_write.h"
#include "kernel/kernel_memory.h"
#include "leptonica.h"
#include "pix.h"

namespace pcxhost {

namespace {

// The bytes of an image file: a memory file of the kernel's where its bytes
// lie, any other file read whole.
struct ImageBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    LeptonicaBytes read;
};

bool bytesOf(const std::string& path, ImageBytes* bytes) {
    uint32_t size = 0;
    if (isKernelMemoryName(path.c_str()) && kernelMemoryView(path.c_str(), &bytes->data, &size)) {
        bytes->size = size;
        return true;
    }
    bytes->read.data = l_binaryRead(path.c_str(), &bytes->read.size);
    bytes->data = bytes->read.data;
    bytes->size = bytes->read.size;
    return bytes->data != nullptr;
}

// Whether the bytes at `at` are those of magic, a literal whose bytes may
// include zeros.
template <size_t N>
bool startsWith(const ImageBytes& bytes, const char (&magic)[N], size_t at = 0) {
    return bytes.size >= at + N - 1 && memcmp(bytes.data + at, magic, N - 1) == 0;
}

// The format a file's first bytes name, for what is said when it cannot be
// read; empty for none read here.
std::string formatOf(const ImageBytes& bytes) {
    if (startsWith(bytes, "\x89PNG")) return "PNG";
    if (startsWith(bytes, "II*") || startsWith(bytes, "MM\0*")) return "TIFF";
    if (startsWith(bytes, "\xFF\xD8\xFF")) return "JPEG";
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8)) return "WebP";
    if (bytes.size >= 2 && bytes.data[0] == 'P' && bytes.data[1] >= '1' && bytes.data[1] <= '7') return "PNM";
    if (startsWith(bytes, "\0\0\0\x0CjP  ") || startsWith(bytes, "\xFF\x4F\xFF\x51")) return "JPEG 2000";
    return "";
}

// libpng, libjpeg and libtiff print their own lines on stderr when a file is
// damaged, and Leptonica gives no way to stop them; the caller says in one
// line what went wrong. So stderr is /dev/null while Leptonica decodes. The
// descriptor is the process's: decodes take turns, and pcxtool reads images
// on one thread.
class QuietStderr {
public:
    QuietStderr() : lock_(turns()) {
        fflush(stderr);
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        fflush(stderr);
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    static std::mutex& turns() {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> lock_;
    int saved_ = -1;
};

// Leptonica gives the alpha of a TIFF page of four samples (RGBA) as
// libtiff's RGBA reader does, each colour already multiplied by its alpha,
// however the file stores it (grey and alpha it gives straight); the colours
// are made straight again, as every other format gives them, so that alpha is
// blended onto white one way. Page n counts from 0; the bytes are the file's.
void unpremultiplied(Pix* pix, const ImageBytes& bytes, l_int32 n) {
    if (pixGetDepth(pix) != 32 || pixGetSpp(pix) != 4) return;
    l_int32 width = 0, height = 0, bits = 0, samples = 0, resolution = 0, indexed = 0, format = 0;
    {
        QuietStderr quiet;
        readHeaderMemTiff(bytes.data, bytes.size, n, &width, &height, &bits, &samples, &resolution, &indexed, &format);
    }
    if (samples != 4) return;
    l_uint32* data = pixGetData(pix);
    const size_t words = size_t(pixGetWpl(pix)) * size_t(pixGetHeight(pix));
    for (size_t i = 0; i < words; ++i) {
        l_int32 r, g, b, a;
        extractRGBAValues(data[i], &r, &g, &b, &a);
        if (a == 0 || a == 255) continue;
        auto straight = [a](l_int32 c) { return std::min(255, (c * 255 + a / 2) / a); };
        composeRGBAPixel(straight(r), straight(g), straight(b), a, &data[i]);
    }
}

// One image of any format but GIF and TIFF through Leptonica, BMP through its
// own reader. A PNG of one bit with a palette not black and white, which
// Leptonica gives as RGB, is made one bit again.
Bitmap decodeImage(const ImageBytes& bytes, bool* translucent, std::string* problem) {
    PixPtr pix;
    const std::string format = formatOf(bytes);
    if (isBmp(bytes.data, bytes.size)) {
        pix = readBmp(bytes.data, bytes.size, problem);
        if (!pix) return nullptr;
    } else {
        l_int32 width = 0, height = 0, bits = 0, samples = 0, indexed = 0;
        {
            QuietStderr quiet;
            pix = owned(pixReadMem(bytes.data, bytes.size));
            if (pix && format == "PNG")
                readHeaderMemPng(bytes.data, bytes.size, &width, &height, &bits, &samples, &indexed);
        }
        if (!pix) {
            *problem = format.empty() ? "not an image this tool reads (PNG, JPEG, TIFF, BMP, PNM, GIF, WebP)"
                                      : "the " + format + " file is cut short or damaged";
            return nullptr;
        }
        if (format == "TIFF") unpremultiplied(pix.get(), bytes, 0);
        if (bits == 1 && indexed && pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 3) {
            Bitmap colour = bitmapFromPix(pix.get());
            Bitmap bitmap = colour ? convertDepth(*colour, 1, Dither::Threshold) : nullptr;
            if (!bitmap) *problem = "out of memory";
            return bitmap;
        }
    }
    Bitmap bitmap = bitmapFromPix(pix.get(), translucent);
    if (!bitmap) *problem = "out of memory";
    return bitmap;
}

}  // namespace

Bitmap readImage(const std::string& path) {
    ImageBytes bytes;
    bool translucent = false;
    std::string problem;
    return bytesOf(path, &bytes) ? decodeImage(bytes, &translucent, &problem) : nullptr;
}

namespace {

// The bytes giflib has still to read.
struct GifBytes {
    const uint8_t* data;
    size_t size;
};

// giflib's reader over memory: fewer bytes than asked only at the end.
int readMemory(GifFileType* gif, GifByteType* to, int count) {
    GifBytes& bytes = *static_cast<GifBytes*>(gif->UserData);
    const size_t n = std::min(size_t(std::max(count, 0)), bytes.size);
    if (n != 0) memcpy(to, bytes.data, n);
    bytes.data += n, bytes.size -= n;
    return int(n);
}

// GIF frames, which Leptonica reads only the first of, through giflib.
class GifFile {
public:
    explicit GifFile(GifBytes* bytes) : gif_(DGifOpen(bytes, readMemory, &error_)) {}
    ~GifFile() {
        if (gif_ != nullptr) DGifCloseFile(gif_, &error_);
    }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;
    GifFileType* get() const { return gif_; }

private:
    // Declared before gif_ because members are initialised in that order: the other way round,
    // this 0 would overwrite the error code that opening the file had just stored.
    int error_ = 0;
    GifFileType* gif_;
};

const Rgb GIF_CANVAS = {255, 255, 255};  // where no frame has drawn: transparency blended onto white

// The canvas and, beside it, which of its pixels a frame has drawn.
struct GifCanvas {
    Bitmap pixels;
    std::vector<bool> drawn;
};

void fillRect(GifCanvas& canvas, const GifImageDesc& rect, const GifCanvas* from) {
    KernelBitmap& to = *canvas.pixels;
    for (int32_t y = std::max(0, rect.Top); y < std::min(to.handle.height, rect.Top + rect.Height); ++y)
        for (int32_t x = std::max(0, rect.Left); x < std::min(to.handle.width, rect.Left + rect.Width); ++x) {
            uint8_t* p = rowOf(to, y) + 3 * x;
            Rgb c = from != nullptr ? pixelColour(*from->pixels, x, y) : GIF_CANVAS;
            p[0] = c.red, p[1] = c.green, p[2] = c.blue;
            const size_t at = size_t(y) * to.handle.width + x;
            canvas.drawn[at] = from != nullptr && from->drawn[at];
        }
}

// Each frame as a viewer shows it, at 8 bits when its colours fit; pixels no
// frame has drawn are the canvas's white, which counts as transparency.
bool readGifFrames(const ImageBytes& bytes, std::vector<Bitmap>* pages, bool* translucent, std::string* problem) {
    GifBytes unread{bytes.data, bytes.size};
    GifFile file(&unread);
    GifFileType* gif = file.get();
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        *problem = "the GIF file is cut short or damaged";
        return false;
    }
    const GifImageDesc whole{0, 0, gif->SWidth, gif->SHeight, false, nullptr};
    GifCanvas canvas{createBitmap(gif->SWidth, gif->SHeight, 24), {}};
    if (!canvas.pixels) {
        *problem = "the GIF's canvas is too large";
        return false;
    }
    canvas.drawn.assign(size_t(gif->SWidth) * size_t(gif->SHeight), false);
    fillRect(canvas, whole, nullptr);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& frame = gif->SavedImages[i];
        const GifImageDesc& rect = frame.ImageDesc;
        const ColorMapObject* map = rect.ColorMap != nullptr ? rect.ColorMap : gif->SColorMap;
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, i, &control);
        GifCanvas before;
        if (control.DisposalMode == DISPOSE_PREVIOUS) {
            before = GifCanvas{createBitmap(gif->SWidth, gif->SHeight, 24), canvas.drawn};
            if (before.pixels)
                memcpy(before.pixels->pixels, canvas.pixels->pixels,
                       size_t(canvas.pixels->handle.bytesPerLine) * gif->SHeight);
        }
        for (int32_t y = 0; y < rect.Height; ++y)
            for (int32_t x = 0; x < rect.Width; ++x) {
                int32_t cx = rect.Left + x, cy = rect.Top + y;
                int index = frame.RasterBits[int64_t{y} * rect.Width + x];
                if (cx < 0 || cy < 0 || cx >= gif->SWidth || cy >= gif->SHeight || index == control.TransparentColor ||
                    map == nullptr || index >= map->ColorCount)
                    continue;
                const GifColorType& c = map->Colors[index];
                uint8_t* p = rowOf(*canvas.pixels, cy) + 3 * cx;
                p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
                canvas.drawn[size_t(cy) * gif->SWidth + cx] = true;
            }
        if (std::find(canvas.drawn.begin(), canvas.drawn.end(), false) != canvas.drawn.end()) *translucent = true;
        std::set<uint32_t> colours;
        for (int32_t y = 0; y < gif->SHeight && colours.size() <= 256; ++y)
            for (int32_t x = 0; x < gif->SWidth; ++x) {
                const uint8_t* p = rowOf(*canvas.pixels, y) + 3 * x;
                colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
            }
        Bitmap page = convertDepth(*canvas.pixels, colours.size() <= 256 ? 8 : 24, Dither::Threshold);
        if (!page) {
            *problem = "out of memory";
            return false;
        }
        pages->push_back(std::move(page));
        if (control.DisposalMode == DISPOSE_BACKGROUND) fillRect(canvas, rect, nullptr);
        if (before.pixels) fillRect(canvas, rect, &before);
    }
    return true;
}

}  // namespace

bool readImagePages(const std::string& path, std::vector<Bitmap>* pages, std::string* problem, bool* translucent) {
    pages->clear();
    bool blended = false;
    if (translucent != nullptr) *translucent = false;
    ImageBytes bytes;
    if (!bytesOf(path, &bytes)) {
        *problem = "the file could not be read";
        return false;
    }
    if (startsWith(bytes, "GIF")) {
        const bool read = readGifFrames(bytes, pages, &blended, problem);
        if (translucent != nullptr) *translucent = blended;
        return read;
    }
    if (formatOf(bytes) == "TIFF") {
        PIXA* pixa = nullptr;
        {
            QuietStderr quiet;
            pixa = pixaReadMemMultipageTiff(bytes.data, bytes.size);
        }
        l_int32 count = pixa != nullptr ? pixaGetCount(pixa) : 0;
        for (l_int32 i = 0; i < count; ++i) {
            PixPtr pix = owned(pixaGetPix(pixa, i, L_CLONE));
            if (pix) unpremultiplied(pix.get(), bytes, i);
            bool pageBlended = false;
            Bitmap page = pix ? bitmapFromPix(pix.get(), &pageBlended) : nullptr;
            if (!page) break;
            blended |= pageBlended;
            pages->push_back(std::move(page));
        }
        pixaDestroy(&pixa);
        if (translucent != nullptr) *translucent = blended;
        if (count > 0 && pages->size() == size_t(count)) return true;
        *problem = count > 0 ? "page " + std::to_string(pages->size() + 1) + " of the TIFF file could not be read"
                             : "the TIFF file is cut short or damaged";
        return false;
    }
    Bitmap image = decodeImage(bytes, &blended, problem);
    if (!image) return false;
    if (translucent != nullptr) *translucent = blended;
    pages->push_back(std::move(image));
    return true;
}

// TIFF is written both ways: a page alone as one image, or pages together as
// a document.
const std::vector<FileFormat>& fileFormats() {
    static const std::vector<FileFormat> formats = {
        {"png", "PNG", IFF_PNG, NetpbmType::Own, nullptr, false},
        {"jpg", "JPEG", IFF_JFIF_JPEG, NetpbmType::Own, nullptr, true},
        {"jpeg", "JPEG", IFF_JFIF_JPEG, NetpbmType::Own, nullptr, true},
        {"tif", "TIFF", IFF_TIFF_ZIP, NetpbmType::Own, encodeTiff, false},
        {"tiff", "TIFF", IFF_TIFF_ZIP, NetpbmType::Own, encodeTiff, false},
        {"bmp", "BMP", IFF_BMP, NetpbmType::Own, nullptr, false},
        {"pnm", "PNM", IFF_PNM, NetpbmType::Own, nullptr, false},
        {"pbm", "PNM", IFF_PNM, NetpbmType::Bitmap, nullptr, false},
        {"pgm", "PNM", IFF_PNM, NetpbmType::Grey, nullptr, false},
        {"ppm", "PNM", IFF_PNM, NetpbmType::Colour, nullptr, false},
        {"pdf", "PDF", IFF_UNKNOWN, NetpbmType::Own, encodePdf, true},
        // Only read here.
        {"gif", "GIF", IFF_UNKNOWN, NetpbmType::Own, nullptr, false},
        {"webp", "WebP", IFF_UNKNOWN, NetpbmType::Own, nullptr, false},
        {"jp2", "JPEG 2000", IFF_UNKNOWN, NetpbmType::Own, nullptr, false},
    };
    return formats;
}

// The comparison is exact, so "PNG" finds nothing; fileFormatOf gets its lower case from
// extensionOf.
const FileFormat* fileFormatWithExtension(const std::string& extension) {
    for (const FileFormat& format : fileFormats())
        if (extension == format.extension) return &format;
    return nullptr;
}

const FileFormat* fileFormatOf(const std::string& path) { return fileFormatWithExtension(extensionOf(path)); }

// A known extension can still give IFF_UNKNOWN: "scan.pdf" does, because PDF is written only as a
// document, while plain "scan" gives PNG.
int32_t imageFormatFor(const std::string& path) {
    if (extensionOf(path).empty()) return fileFormats().front().image;
    const FileFormat* format = fileFormatOf(path);
    return format != nullptr ? format->image : IFF_UNKNOWN;
}

std::string extensionOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory, so "out.d/page" has no extension. Only
    // the last dot counts: "a.tar.gz" gives "gz", and "page." gives an empty string.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

std::string stemOf(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    // Leading dots are the name's: a hidden file's, or one of dots only.
    const size_t named = name.find_first_not_of('.'), dot = name.rfind('.');
    return named == std::string::npos || dot < named ? name : name.substr(0, dot);
}

std::string imageFormatNamed(const std::string& path) {
    const FileFormat* format = fileFormatOf(path);
    return format != nullptr ? format->name : "";
}

namespace {

// The luminance weights ppmtopgm documents (ITU-R BT.601); its own rounding
// differs by at most 1.
const float NETPBM_RED = 0.299f, NETPBM_GREEN = 0.587f, NETPBM_BLUE = 0.114f;

// Grey as ppmtopgm makes it from the page's colours.
PixPtr netpbmGrey(Pix* pix) {
    PixPtr rgb = trueColourPix(pix);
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
            if (blackAndWhite(pix)) return owned(pixClone(pix));
            PixPtr grey = netpbmGrey(pix);
            return grey ? owned(pixDitherToBinary(grey.get())) : nullptr;
        }
        case NetpbmType::Grey: return netpbmGrey(pix);
        default: return trueColourPix(pix);
    }
}

}  // namespace

NetpbmType netpbmTypeFor(const std::string& path) {
    const FileFormat* format = fileFormatOf(path);
    return format != nullptr ? format->netpbm : NetpbmType::Own;
}

namespace {

// Leptonica's BMP writer inverts the bits of a 1-bit image whose first
// colour has no blue (taking its colour map for black first, white second)
// and writes the colour map as it is; inverted beforehand, the bits come out
// as they were.
void beforeBmpWriter(Pix* pix) {
    PIXCMAP* cmap = pixGetColormap(pix);
    l_int32 r = 0, g = 0, b = 0;
    if (pixGetDepth(pix) == 1 && cmap != nullptr && pixcmapGetColor(cmap, 0, &r, &g, &b) == 0 && b == 0)
        pixInvert(pix, pix);
}

}  // namespace

bool encodeImage(const KernelBitmap& bitmap, int32_t format, std::vector<uint8_t>* bytes, NetpbmType netpbm,
                 int jpegQuality) {
    if (format == IFF_UNKNOWN || jpegQuality < 0 || jpegQuality > 100) return false;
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
    if (format == IFF_BMP) beforeBmpWriter(pix.get());
    if (format == IFF_TIFF_ZIP) statedResolution(pix.get());
    // In memory, so that every byte reaches the file through a checked write.
    LeptonicaBytes encoded;
    const bool written = format == IFF_JFIF_JPEG && jpegQuality > 0
                             ? pixWriteMemJpeg(&encoded.data, &encoded.size, pix.get(), jpegQuality, 0) == 0
                             : pixWriteMem(&encoded.data, &encoded.size, pix.get(), format) == 0;
    if (!written || encoded.data == nullptr) return false;
    bytes->assign(encoded.data, encoded.data + encoded.size);
    return true;
}

bool writeImage(const KernelBitmap& bitmap, const std::string& path, int32_t format, std::string* problem,
                int jpegQuality, HostFailure* failure) {
    std::vector<uint8_t> bytes;
    if (!encodeImage(bitmap, format, &bytes, netpbmTypeFor(path), jpegQuality)) {
        *problem = "the image could not be encoded";
        if (failure != nullptr) *failure = HostFailure{HostResult::File};
        return false;
    }
    Target target;
    return findTarget(path, &target, problem, failure) &&
           writeNewFile(target, bytes.data(), bytes.size(), problem, failure);
}

}  // namespace pcxhost
