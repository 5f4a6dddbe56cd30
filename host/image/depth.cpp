/*
 * Converts a bitmap to another depth, trying the exact ways before the lossy one, and picks the
 * depth a page is saved at. convertDepth expands to 24 bits, or keeps the indices when the target
 * is deep enough; otherwise it counts the colours in use and builds a palette from them. Only when
 * they are too many does the image go through Leptonica to be dithered, thresholded or quantised.
 * defaultSaveDepth instead tests whether a 1-bit page's colours survive its header.
 */
#include "depth.h"

#include <string.h>

#include <map>

#include "leptonica.h"
#include "pcx/pcx_format.h"
#include "pix.h"

namespace pcxhost {

namespace {

Bitmap sameShape(const KernelBitmap& source, int32_t bitsPerPixel) {
    Bitmap bitmap = createBitmap(source.handle.width, source.handle.height, bitsPerPixel);
    if (bitmap) {
        bitmap->handle.xResolution = source.handle.xResolution;
        bitmap->handle.yResolution = source.handle.yResolution;
    }
    return bitmap;
}

// Rows of the same depth copied whole, not pixel by pixel.
void copyRows(const KernelBitmap& source, KernelBitmap* bitmap) {
    // Rounded up to whole bytes: 13 pixels of 1 bit take 2 bytes. The product is formed in 64 bits
    // so that a wide row cannot overflow it.
    const size_t bytes = size_t((int64_t{source.handle.width} * source.handle.bitsPerPixel + 7) / 8);
    for (int32_t y = 0; y < source.handle.height; ++y) memcpy(rowOf(*bitmap, y), rowOf(source, y), bytes);
}

Bitmap toTrueColour(const KernelBitmap& source) {
    Bitmap bitmap = sameShape(source, 24);
    if (!bitmap) return nullptr;
    if (source.handle.bitsPerPixel == 24) {
        copyRows(source, bitmap.get());
        return bitmap;
    }
    for (int32_t y = 0; y < source.handle.height; ++y) {
        uint8_t* row = rowOf(*bitmap, y);
        for (int32_t x = 0; x < source.handle.width; ++x) {
            Rgb c = pixelColour(source, x, y);
            row[3 * x] = c.red;
            row[3 * x + 1] = c.green;
            row[3 * x + 2] = c.blue;
        }
    }
    return bitmap;
}

// The same indices and palette at a depth at least the source's.
Bitmap widened(const KernelBitmap& source, int32_t bitsPerPixel) {
    Bitmap bitmap = sameShape(source, bitsPerPixel);
    if (!bitmap) return nullptr;
    if (bitsPerPixel == source.handle.bitsPerPixel) {
        copyRows(source, bitmap.get());
    } else {
        for (int32_t y = 0; y < source.handle.height; ++y)
            for (int32_t x = 0; x < source.handle.width; ++x) setPixelIndex(*bitmap, x, y, pixelIndex(source, x, y));
    }
    // All 2^depth source entries are copied, whatever paletteCount the source states, while the
    // count set below is that of the new depth. From 1 to 4 bits, 2 entries are copied and the
    // count becomes 16; the other 14 stay as createBitmap left them.
    uint32_t entries = 1u << source.handle.bitsPerPixel;
    for (uint32_t i = 0; i < entries; ++i) bitmap->palette[i] = source.palette[i];
    bitmap->paletteCount = 1u << bitsPerPixel;
    return bitmap;
}

// The value that tells colours apart when they are counted. For an indexed source it is the index,
// so two entries of the same colour count as two. For 24 bits it is the packed colour: red 1,
// green 2, blue 3 gives 0x010203.
uint32_t pixelKey(const KernelBitmap& source, int32_t x, int32_t y) {
    if (source.handle.bitsPerPixel != 24) return pixelIndex(source, x, y);
    Rgb c = pixelColour(source, x, y);
    return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
}

// The pixels' own colours as a palette, when there are few enough; null when
// there are more than 2^depth.
Bitmap exactPalette(const KernelBitmap& source, int32_t bitsPerPixel, bool* fits) {
    const uint32_t limit = 1u << bitsPerPixel;
    std::map<uint32_t, uint32_t> used;
    *fits = false;
    for (int32_t y = 0; y < source.handle.height; ++y)
        for (int32_t x = 0; x < source.handle.width; ++x) {
            used.emplace(pixelKey(source, x, y), 0);
            // Stopping at the first key over the limit keeps the map small on a photograph. Here
            // fits is still false, which sends convertDepth on to the reduction.
            if (used.size() > limit) return nullptr;
        }
    *fits = true;
    // From here on fits is true, so a null result means that memory ran out, and convertDepth
    // returns it instead of falling back to a lossy reduction.
    Bitmap bitmap = sameShape(source, bitsPerPixel);
    if (!bitmap) return nullptr;
    uint32_t next = 0;
    for (auto& entry : used) {
        // The map is walked in ascending key order, so the new indices do not depend on where a
        // colour first appears. An 8-bit source using entries 200, 3 and 7 gets 3 as 0, 7 as 1 and
        // 200 as 2.
        entry.second = next;
        bitmap->palette[next++] =
            source.handle.bitsPerPixel == 24
                ? paletteEntry(Rgb{uint8_t(entry.first >> 16), uint8_t(entry.first >> 8), uint8_t(entry.first)})
                : source.palette[entry.first];
    }
    bitmap->paletteCount = limit;
    for (int32_t y = 0; y < source.handle.height; ++y)
        for (int32_t x = 0; x < source.handle.width; ++x) setPixelIndex(*bitmap, x, y, used[pixelKey(source, x, y)]);
    return bitmap;
}

PixPtr reducedPix(const KernelBitmap& source, int32_t bitsPerPixel, Dither dither) {
    PixPtr pix = pixFromBitmap(source);
    if (!pix) return nullptr;
    if (bitsPerPixel == 1) {
        // Both ways to 1 bit start from 8-bit grey. With the threshold, grey 127 becomes black and
        // 128 white.
        PixPtr grey(pixConvertTo8(pix.get(), 0));
        if (!grey) return nullptr;
        return PixPtr(dither == Dither::ErrorDiffusion ? pixDitherToBinary(grey.get())
                                                       : pixThresholdToBinary(grey.get(), 128));
    }
    PixPtr rgb(pixConvertTo32(pix.get()));
    if (!rgb) return nullptr;
    // The palette is built from all pixels, not a subsample (the 1), and the check for mostly grey
    // images is off (the last 0).
    return PixPtr(pixMedianCutQuantGeneral(rgb.get(), dither == Dither::ErrorDiffusion ? 1 : 0, bitsPerPixel,
                                           1 << bitsPerPixel, 0, 1, 0));
}

}  // namespace

bool parseDither(const std::string& name, Dither* dither) {
    if (name == "error-diffusion")
        *dither = Dither::ErrorDiffusion;
    else if (name == "threshold")
        *dither = Dither::Threshold;
    else
        return false;
    return true;
}

Bitmap convertDepth(const KernelBitmap& source, int32_t bitsPerPixel, Dither dither) {
    if (bitsPerPixel == 24) return toTrueColour(source);
    int32_t sourceDepth = source.handle.bitsPerPixel;
    // A 24-bit source has no palette to keep, so it always goes on to the colour count, as does an
    // indexed source deeper than the target.
    if (sourceDepth != 24 && sourceDepth <= bitsPerPixel) return widened(source, bitsPerPixel);
    bool fits = false;
    Bitmap exact = exactPalette(source, bitsPerPixel, &fits);
    if (fits) return exact;
    PixPtr reduced = reducedPix(source, bitsPerPixel, dither);
    if (!reduced) return nullptr;
    Bitmap quantised = bitmapFromPix(reduced.get());
    if (!quantised) return nullptr;
    // The resolution is taken from the source again, so it does not depend on what the Leptonica
    // steps carried over.
    quantised->handle.xResolution = source.handle.xResolution;
    quantised->handle.yResolution = source.handle.yResolution;
    // Leptonica may choose a smaller depth than asked for; the palette fits.
    return quantised->handle.bitsPerPixel == bitsPerPixel ? std::move(quantised) : widened(*quantised, bitsPerPixel);
}

namespace {

// Whether a 1-bit page's pixels load back in their colours from the header
// the saver writes: white and black are written black and white with the
// rows inverted; any other two colours are taken from the header by the
// two-colour rule, or else read as black and white. Only the indices the
// pixels use count.
bool twoColoursFit(const KernelBitmap& source) {
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    const Rgb colours[2] = {entryColour(source.palette[0]), entryColour(source.palette[1])};
    if (colours[0] == white && colours[1] == black) return true;
    const uint8_t colorMap[6] = {colours[0].red, colours[0].green, colours[0].blue,
                                 colours[1].red, colours[1].green, colours[1].blue};
    // What the indices read back as when the two-colour rule does not apply: 0 black, 1 white.
    Rgb loaded[2] = {black, white};
    if (pcxTwoHeaderColours(PCX_SAVED_PALETTE_INFO, colorMap))
        for (int i = 0; i < 2; ++i)
            loaded[i] = Rgb{pcxTwoColourChannel(colorMap[3 * i]), pcxTwoColourChannel(colorMap[3 * i + 1]),
                            pcxTwoColourChannel(colorMap[3 * i + 2])};
    bool used[2] = {false, false};
    for (int32_t y = 0; y < source.handle.height && !(used[0] && used[1]); ++y)
        for (int32_t x = 0; x < source.handle.width; ++x) used[pixelIndex(source, x, y)] = true;
    // An index that no pixel uses may hold a colour that would be lost. When the rule does not
    // apply, a page using only index 0 fits if that entry is black, whatever entry 1 holds.
    return (!used[0] || loaded[0] == colours[0]) && (!used[1] || loaded[1] == colours[1]);
}

}  // namespace

int32_t defaultSaveDepth(const KernelBitmap& source) {
    const int32_t depth = source.handle.bitsPerPixel;
    // Passing the 4 to convertDepth widens the page, so its indices and both palette entries stay
    // as they are.
    if (depth == 1) return twoColoursFit(source) ? 1 : 4;
    return depth == 2 ? 4 : depth;
}

}  // namespace pcxhost
