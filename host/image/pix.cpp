/*
 * Converts Leptonica images to host bitmaps and back. On the way in, an image is first reduced to
 * a depth a bitmap can hold, then its pixels are copied, and below 24 bits a palette is filled in
 * from its colour map or a computed ramp. On the way out, pixels are written first and a colour
 * map is attached last, except for true colour and plain black-and-white pages. The small helpers
 * at the end work on the resulting PIX.
 */
#include "pix.h"

#include <algorithm>

#include "leptonica.h"

namespace pcxhost {

namespace {

// Leptonica reports every failure on stderr by default; the callers report
// their own failures in one line.
struct QuietLeptonica {
    QuietLeptonica() { setMsgSeverity(L_SEVERITY_NONE); }
};
// Constructed during static initialisation; the severity is a global of the library, so it affects
// other Leptonica calls too.
const QuietLeptonica quiet;

// Brings any PIX to one a host bitmap takes: 1, 2, 4, 8 bits (indexed or
// grey) or 32-bit RGB without alpha, alpha blended onto white. A palette's
// alpha counts as well: such a PIX is blended as RGB.
PixPtr normalised(PIX* pix, bool* translucent) {
    int32_t depth = pixGetDepth(pix);
    if (depth == 16) return owned(pixConvert16To8(pix, L_MS_BYTE));
    PIXCMAP* cmap = pixGetColormap(pix);
    // Starts at 1 because the Leptonica checks below return 0 for success and put their answer
    // here: a check that fails leaves the image treated as opaque.
    l_int32 opaque = 1;
    if (cmap != nullptr && pixcmapIsOpaque(cmap, &opaque) == 0 && !opaque) {
        PixPtr rgba = owned(pixRemoveColormap(pix, REMOVE_CMAP_WITH_ALPHA));
        // The expanded image has no colour map, so this recurses once and ends in the 32-bit alpha
        // branch.
        return rgba ? normalised(rgba.get(), translucent) : nullptr;
    }
    // The clone is another reference to the same pixels, so the result must only be read;
    // destroying it leaves the caller's image alive.
    if (depth != 32 || pixGetSpp(pix) != 4) return owned(pixClone(pix));
    // Asked before the blend, which discards the alpha.
    if (pixAlphaIsOpaque(pix, &opaque) == 0 && !opaque) *translucent = true;
    return owned(pixRemoveAlpha(pix));
}

}  // namespace

void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

Bitmap bitmapFromPix(Pix* source, bool* translucent) {
    bool blended = false;
    PixPtr pix = normalised(source, &blended);
    if (translucent != nullptr) *translucent = blended;
    if (!pix) return nullptr;
    int32_t width = pixGetWidth(pix.get());
    int32_t height = pixGetHeight(pix.get());
    int32_t depth = pixGetDepth(pix.get());
    // A packed 24-bit PIX passes through normalised unchanged and is turned away here.
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 32) return nullptr;
    Bitmap bitmap = createBitmap(width, height, depth == 32 ? 24 : depth);
    if (!bitmap) return nullptr;
    bitmap->handle.xResolution = pixGetXRes(pix.get());
    bitmap->handle.yResolution = pixGetYRes(pix.get());
    int32_t wpl = pixGetWpl(pix.get());
    const l_uint32* data = pixGetData(pix.get());
    for (int32_t y = 0; y < height; ++y) {
        // Lines are counted in 32-bit words, and the offset is computed in 64 bits so that a large
        // image cannot overflow it. The GET_DATA macros hide the byte order within those words.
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
            // A colour map may be shorter than 2^depth; the entries past its end stay black.
            if (static_cast<l_int32>(i) < pixcmapGetCount(cmap)) pixcmapGetColor(cmap, i, &r, &g, &b);
        } else if (depth == 1) {
            r = g = b = i == 0 ? 255 : 0;
        } else {
            // An even ramp from black to white: at 2 bits, 0 to 3 give 0, 85, 170 and 255.
            r = g = b = static_cast<l_int32>(i * 255 / (entries - 1));
        }
        bitmap->palette[i] = paletteEntry(Rgb{uint8_t(r), uint8_t(g), uint8_t(b)});
    }
    bitmap->paletteCount = entries;
    return bitmap;
}

namespace {

bool isBlack(Rgb c) { return c.red == 0 && c.green == 0 && c.blue == 0; }
bool isWhite(Rgb c) { return c.red == 255 && c.green == 255 && c.blue == 255; }

}  // namespace

PixPtr pixFromBitmap(const KernelBitmap& bitmap) {
    const BitmapHandle& h = bitmap.handle;
    int32_t depth = h.bitsPerPixel == 24 ? 32 : h.bitsPerPixel;
    PixPtr pix = owned(pixCreate(h.width, h.height, depth));
    if (!pix) return nullptr;
    int32_t xres = h.xResolution > 0 ? h.xResolution : h.yResolution;
    int32_t yres = h.yResolution > 0 ? h.yResolution : h.xResolution;
    // The clamp matters when neither axis is positive: x -1 and y 0 give xres 0 and yres -1, which
    // becomes 0.
    pixSetResolution(pix.get(), std::max(xres, 0), std::max(yres, 0));
    // A black-and-white page as Leptonica's own 1-bit image: the indices that
    // are black become 1.
    const Rgb first = entryColour(bitmap.palette[0]), second = entryColour(bitmap.palette[1]);
    const bool plain = depth == 1 && ((isBlack(first) && isWhite(second)) || (isWhite(first) && isBlack(second)));
    // Palette white, black gives 1, so bits are copied; black, white gives 0, so they are
    // inverted.
    const uint32_t blackIndex = plain && isBlack(second) ? 1 : 0;
    int32_t wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    for (int32_t y = 0; y < h.height; ++y) {
        l_uint32* line = data + int64_t{y} * wpl;
        const uint8_t* row = rowOf(bitmap, y);
        for (int32_t x = 0; x < h.width; ++x) {
            switch (depth) {
                case 1: {
                    const uint32_t index = pixelIndex(bitmap, x, y);
                    // Only ones are written, as pixCreate hands out zeroed pixels.
                    if (plain ? index == blackIndex : index != 0) SET_DATA_BIT(line, x);
                    break;
                }
                case 2: SET_DATA_DIBIT(line, x, pixelIndex(bitmap, x, y)); break;
                case 4: SET_DATA_QBIT(line, x, pixelIndex(bitmap, x, y)); break;
                case 8: SET_DATA_BYTE(line, x, row[x]); break;
                default: composeRGBPixel(row[3 * x], row[3 * x + 1], row[3 * x + 2], &line[x]);
            }
        }
    }
    if (depth == 32 || plain) return pix;
    PIXCMAP* cmap = pixcmapCreate(depth);
    // Colours are appended in order, duplicates included, so that entry i still matches pixel
    // index i.
    for (uint32_t i = 0; i < (1u << depth); ++i) {
        Rgb c = entryColour(bitmap.palette[i]);
        pixcmapAddColor(cmap, c.red, c.green, c.blue);
    }
    // The PIX owns the colour map from here and frees it with itself.
    pixSetColormap(pix.get(), cmap);
    return pix;
}

PixPtr trueColourPix(Pix* pix) {
    // Taken before any depth conversion, so that 1-bit indices get their palette's colours too.
    if (pixGetColormap(pix) != nullptr) return owned(pixRemoveColormap(pix, REMOVE_CMAP_TO_FULL_COLOR));
    return owned(pixConvertTo32(pix));
}

void statedResolution(Pix* pix) {
    // Changes the PIX in place, and only if both axes lack a value.
    if (pixGetXRes(pix) <= 0 && pixGetYRes(pix) <= 0) pixSetResolution(pix, ASSUMED_DPI, ASSUMED_DPI);
}

bool blackAndWhite(Pix* pix) { return pixGetDepth(pix) == 1 && pixGetColormap(pix) == nullptr; }

}  // namespace pcxhost
