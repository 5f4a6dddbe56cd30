/*
 * Reads image files into host bitmaps and writes host bitmaps out as image files. Reading lets
 * Leptonica decode the file to a PIX, which bitmapFromPix copies into a bitmap. Writing goes the
 * other way: pixFromBitmap builds a PIX, encodeImage turns it into bytes in memory, and writeImage
 * passes those to the file-writing helpers. The format is chosen beforehand from the path's
 * extension, through one table that also supplies the format's display name.
 */
#include "image_io.h"

#include <algorithm>
#include <cctype>

#include "leptonica.h"
#include "safe_write.h"

namespace pcxhost {

namespace {

// Leptonica reports every failure on stderr by default; the callers report
// their own failures in one line.
struct QuietLeptonica {
    QuietLeptonica() { setMsgSeverity(L_SEVERITY_NONE); }
};
const QuietLeptonica quiet;

PixPtr owned(PIX* pix) { return PixPtr(pix); }

// Brings any PIX to one a host bitmap takes: 1, 2, 4, 8 bits (indexed or
// grey) or 32-bit RGB without alpha.
PixPtr normalised(PIX* pix) {
    int32_t depth = pixGetDepth(pix);
    // Keeps the high byte of each sample, so 0xABCD becomes 0xAB.
    if (depth == 16) return owned(pixConvert16To8(pix, L_MS_BYTE));
    if (depth == 32 && pixGetSpp(pix) == 4) return owned(pixRemoveAlpha(pix));
    return owned(pixClone(pix));
}

}  // namespace

// pixDestroy drops one reference and frees the image with the last one. The pointer it clears is
// only this parameter.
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
    // Rows are padded to whole 32-bit words: a 1-bit row of 33 pixels takes 2 words. Stepping by
    // wpl, not by width, keeps the rows aligned.
    int32_t wpl = pixGetWpl(pix.get());
    const l_uint32* data = pixGetData(pix.get());
    for (int32_t y = 0; y < height; ++y) {
        const l_uint32* line = data + int64_t{y} * wpl;
        uint8_t* row = rowOf(*bitmap, y);
        for (int32_t x = 0; x < width; ++x) {
            switch (depth) {
                // The GET_DATA macros count pixels from the most significant end of each word, so
                // the loop needs no byte-order handling of its own.
                case 1: setPixelIndex(*bitmap, x, y, GET_DATA_BIT(line, x)); break;
                case 2: setPixelIndex(*bitmap, x, y, GET_DATA_DIBIT(line, x)); break;
                case 4: setPixelIndex(*bitmap, x, y, GET_DATA_QBIT(line, x)); break;
                case 8: row[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x)); break;
                default: {
                    l_int32 r, g, b;
                    // Red sits in the top byte of the word: 0x11223300 gives 0x11, 0x22 and 0x33,
                    // stored in that order.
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
            // Indices past the colormap's end keep the zeros set above, so the palette is full at
            // 2^depth entries.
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
    // Leptonica keeps RGB in 32-bit words, so 24-bit bitmaps are widened; the other depths carry
    // over as they are.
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
    // Adds the entries in index order, because the pixels were copied as indices and index i must
    // still find colour i. The colormap made for this depth has room for exactly these 2^depth
    // entries.
    for (uint32_t i = 0; i < (1u << depth); ++i) {
        Rgb c = entryColour(bitmap.palette[i]);
        pixcmapAddColor(cmap, c.red, c.green, c.blue);
    }
    pixSetColormap(pix.get(), cmap);
    return pix;
}

Bitmap readImage(const std::string& path) {
    // Leptonica recognises the format from the file's content, not from its extension. A
    // multi-page TIFF gives its first page.
    PixPtr pix = owned(pixRead(path.c_str()));
    return pix ? bitmapFromPix(pix.get()) : nullptr;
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

// The lower-case extension of a path's last component; empty when none.
std::string extensionOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "scans.d/page" has no extension. Both
    // slash styles count as separators.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // The unsigned char parameter matters: tolower is undefined for negative values, which
    // non-ASCII bytes could otherwise become.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

const ImageKind* imageKindOf(const std::string& path) {
    std::string ext = extensionOf(path);
    for (const ImageKind& kind : IMAGE_KINDS)
        if (ext == kind.extension) return &kind;
    return nullptr;
}

}  // namespace

int32_t imageFormatFor(const std::string& path) {
    // A name ending in a dot also has an empty extension, so "photo." gets PNG just as "photo"
    // does.
    if (extensionOf(path).empty()) return IFF_PNG;
    const ImageKind* kind = imageKindOf(path);
    return kind != nullptr ? kind->format : IFF_UNKNOWN;
}

// Differs from imageFormatFor in two cases: "page.gif" gives "GIF" here but IFF_UNKNOWN there, and
// a name without extension gives an empty string here but PNG there.
std::string imageFormatNamed(const std::string& path) {
    const ImageKind* kind = imageKindOf(path);
    return kind != nullptr ? kind->name : "";
}

bool encodeImage(const KernelBitmap& bitmap, int32_t format, std::vector<uint8_t>* bytes) {
    // Formats that are only read carry IFF_UNKNOWN too, so they stop here before a PIX is built.
    if (format == IFF_UNKNOWN) return false;
    PixPtr pix = pixFromBitmap(bitmap);
    if (!pix) return false;
    if (format == IFF_JFIF_JPEG || format == IFF_PNM) {
        // Neither takes a palette: grey palettes become grey samples, others
        // RGB; JPEG takes no depth below 8 either.
        pix = owned(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
        // The 0 asks for grey samples without a colormap, which would otherwise bring back what
        // was just removed. The old PIX is released only after the new one has been made from it.
        if (pix && format == IFF_JFIF_JPEG && pixGetDepth(pix.get()) < 8) pix = owned(pixConvertTo8(pix.get(), 0));
        if (!pix) return false;
    }
    // In memory, so that every byte reaches the file through a checked write.
    l_uint8* data = nullptr;
    size_t size = 0;
    // pixWriteMem returns 0 on success and allocates the buffer itself. The bytes are copied out
    // only then, so a failure leaves the caller's vector untouched, while the buffer is freed
    // either way.
    bool encoded = pixWriteMem(&data, &size, pix.get(), format) == 0 && data != nullptr;
    if (encoded) bytes->assign(data, data + size);
    lept_free(data);
    return encoded;
}

bool writeImage(const KernelBitmap& bitmap, const std::string& path, int32_t format, std::string* problem) {
    std::vector<uint8_t> bytes;
    if (!encodeImage(bitmap, format, &bytes)) {
        *problem = "the image could not be encoded";
        return false;
    }
    Target target;
    // findTarget has to fill in the target before anything is written; if it fails, writeNewFile
    // is not called and its problem stands. Encoding comes before both, so a bitmap that cannot be
    // encoded never reaches the file system here.
    return findTarget(path, &target, problem) && writeNewFile(target, bytes.data(), bytes.size(), problem);
}

}  // namespace pcxhost
