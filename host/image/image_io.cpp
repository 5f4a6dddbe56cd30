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
#include "pix.h"

namespace pcxhost {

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
        Bitmap page = colours.size() <= 256 ? convertDepth(*canvas, 8, Dither::Threshold)
                                            : convertDepth(*canvas, 24, Dither::Threshold);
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

const FileFormat* fileFormatWithExtension(const std::string& extension) {
    for (const FileFormat& format : fileFormats())
        if (extension == format.extension) return &format;
    return nullptr;
}

const FileFormat* fileFormatOf(const std::string& path) { return fileFormatWithExtension(extensionOf(path)); }

int32_t imageFormatFor(const std::string& path) {
    if (extensionOf(path).empty()) return fileFormats().front().image;
    const FileFormat* format = fileFormatOf(path);
    return format != nullptr ? format->image : IFF_UNKNOWN;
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
                int jpegQuality) {
    std::vector<uint8_t> bytes;
    if (!encodeImage(bitmap, format, &bytes, netpbmTypeFor(path), jpegQuality)) {
        *problem = "the image could not be encoded";
        return false;
    }
    Target target;
    return findTarget(path, &target, problem) && writeNewFile(target, bytes.data(), bytes.size(), problem);
}

}  // namespace pcxhost
