/*
 * Walks the pixels of pages row by row and either fails at the first pixel that disagrees or
 * gathers a figure over the whole page. The assertions settle size or layout before they touch a
 * pixel, because both pages are then read at the same coordinates. The comparison for loads ends
 * in the one for bitmaps. Depth decides how a pixel is read: up to 8 bits it has a palette index
 * as well as a colour, above that a colour alone. Nothing is kept between calls.
 */
#include "pixel_checks.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "host/base/bitmap.h"

namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionSuccess;

// The single test of depth that the helpers below share, so the text of a failure and the value
// compared agree on whether a pixel has an index.
bool paletted(const KernelBitmap& bitmap) { return bitmap.handle.bitsPerPixel <= 8; }

std::string rgbText(Rgb colour) {
    return std::to_string(colour.red) + "," + std::to_string(colour.green) + "," + std::to_string(colour.blue);
}

// What a pixel holds: its palette index, or its three bytes.
std::string storedText(const KernelBitmap& bitmap, int32_t x, int32_t y) {
    // Gives the index without its colour because sameBytes compares stored bytes and not palettes:
    // two pages with equal indices and different palettes pass there.
    if (paletted(bitmap)) return "index " + std::to_string(pcxhost::pixelIndex(bitmap, x, y));
    return rgbText(pcxhost::pixelColour(bitmap, x, y));
}

// What a pixel shows: with its palette index, where it has one.
std::string shownText(const KernelBitmap& bitmap, int32_t x, int32_t y) {
    const std::string colour = rgbText(pcxhost::pixelColour(bitmap, x, y));
    return paletted(bitmap) ? storedText(bitmap, x, y) + " (" + colour + ")" : colour;
}

::testing::AssertionResult differsAt(int32_t x, int32_t y, const std::string& a, const std::string& b) {
    return AssertionFailure() << "pixel " << x << ", " << y << ": " << a << " against " << b;
}

::testing::AssertionResult sameSize(const KernelBitmap& a, const KernelBitmap& b) {
    if (a.handle.width == b.handle.width && a.handle.height == b.handle.height) return AssertionSuccess();
    return AssertionFailure() << "size " << a.handle.width << " x " << a.handle.height << " against " << b.handle.width
                              << " x " << b.handle.height;
}

std::string layoutText(const BitmapHandle& h) {
    return std::to_string(h.width) + " x " + std::to_string(h.height) + " at " + std::to_string(h.bitsPerPixel) +
           " bits, " + std::to_string(h.bytesPerLine) + " bytes a line";
}

// Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 1, 2, 3 becomes 0x010203.
// Different colours give different numbers, which samePartition and coloursOf rely on.
uint32_t packed(Rgb c) { return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue; }

// A pixel's value for the partition: its index, or its colour packed.
uint32_t partitionValue(const KernelBitmap& bitmap, int32_t x, int32_t y) {
    // The two pages of a comparison may differ in depth, so an index from one can be set against a
    // packed colour from the other. samePartition never compares the two directly, only how they
    // pair up.
    return paletted(bitmap) ? pcxhost::pixelIndex(bitmap, x, y) : packed(pcxhost::pixelColour(bitmap, x, y));
}

}  // namespace

::testing::AssertionResult sameBytes(const KernelBitmap& a, const KernelBitmap& b) {
    const BitmapHandle &ha = a.handle, &hb = b.handle;
    // Equal layouts are a precondition of the loop below: it measures both rows by a's line length
    // and reads both pages as paletted or not by a's depth.
    if (ha.width != hb.width || ha.height != hb.height || ha.bitsPerPixel != hb.bitsPerPixel ||
        ha.bytesPerLine != hb.bytesPerLine) {
        return AssertionFailure() << layoutText(ha) << " against " << layoutText(hb);
    }
    if ((a.pixels == nullptr) != (b.pixels == nullptr)) {
        return AssertionFailure() << "pixels " << (a.pixels == nullptr ? "released" : "kept") << " against "
                                  << (b.pixels == nullptr ? "released" : "kept");
    }
    // Both are released here, since a mixed pair has already failed, and equal layouts are all
    // that is left to compare.
    if (a.pixels == nullptr) return AssertionSuccess();
    for (int32_t y = 0; y < ha.height; ++y) {
        const uint8_t *ra = pcxhost::rowOf(a, y), *rb = pcxhost::rowOf(b, y);
        // The offset of the first unequal byte in the row, or bytesPerLine when the rows agree. At
        // 4 bits, byte 3 starts at pixel 6 (3 * 8 / 4); at 24 bits, byte 7 belongs to pixel 2 (56
        // / 24).
        const int64_t at = std::mismatch(ra, ra + ha.bytesPerLine, rb).first - ra;
        if (at == ha.bytesPerLine) continue;
        // The first pixel of the byte, then on to the one of them that differs.
        int32_t x = static_cast<int32_t>(at * 8 / ha.bitsPerPixel);
        while (paletted(a) && x < ha.width && pcxhost::pixelIndex(a, x, y) == pcxhost::pixelIndex(b, x, y)) ++x;
        // No visible pixel accounts for the difference, so it lies in the padding. On a 24-bit
        // page 5 wide, byte 15 gives x = 5. On a 1-bit page 10 wide, a difference in the last six
        // bits of byte 1 starts at pixel 8 and steps past 9 to 10.
        if (x >= ha.width) {
            return AssertionFailure() << "row " << y << ", byte " << at << " after the last pixel: " << int(ra[at])
                                      << " against " << int(rb[at]);
        }
        return differsAt(x, y, storedText(a, x, y), storedText(b, x, y));
    }
    return AssertionSuccess();
}

::testing::AssertionResult sameBytes(const LoadedPage& a, const LoadedPage& b) {
    // Two loads that failed with the same codes count as alike, so a pass does not mean that a
    // page was loaded.
    if (a.infoResult != b.infoResult || a.loadResult != b.loadResult) {
        return AssertionFailure() << "fltInfo " << a.infoResult << ", fltLoad " << a.loadResult << " against fltInfo "
                                  << b.infoResult << ", fltLoad " << b.loadResult;
    }
    if ((a.bitmap == nullptr) != (b.bitmap == nullptr)) {
        return AssertionFailure() << (a.bitmap == nullptr ? "no bitmap" : "a bitmap") << " against "
                                  << (b.bitmap == nullptr ? "none" : "one");
    }
    if (a.info.width != b.info.width || a.info.height != b.info.height || a.info.bitsPerPixel != b.info.bitsPerPixel) {
        return AssertionFailure() << "described as " << a.info.width << " x " << a.info.height << " at "
                                  << a.info.bitsPerPixel << " bits against " << b.info.width << " x " << b.info.height
                                  << " at " << b.info.bitsPerPixel;
    }
    // Testing a alone is enough, as a lone bitmap has failed above.
    return a.bitmap == nullptr ? AssertionSuccess() : sameBytes(*a.bitmap, *b.bitmap);
}

::testing::AssertionResult sameColours(const KernelBitmap& a, const KernelBitmap& b, int32_t rows) {
    ::testing::AssertionResult size = sameSize(a, b);
    if (!size) return size;
    // A negative count means the whole page and a count beyond the height is cut to it. Zero
    // compares no pixels and passes once the sizes match.
    const int32_t height = rows < 0 ? a.handle.height : std::min(rows, a.handle.height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < a.handle.width; ++x)
            if (pcxhost::pixelColour(a, x, y) != pcxhost::pixelColour(b, x, y))
                return differsAt(x, y, shownText(a, x, y), shownText(b, x, y));
    return AssertionSuccess();
}

::testing::AssertionResult samePartition(const KernelBitmap& a, const KernelBitmap& b) {
    ::testing::AssertionResult size = sameSize(a, b);
    if (!size) return size;
    // Where each value of one page was first seen and what the other page had there.
    struct Seen {
        uint32_t other;
        int32_t x, y;
    };
    // One map per direction, because either alone would miss half of the faults. Indices 0, 0
    // against 5, 6 break inA, where 0 is already paired with 5; indices 0, 1 against 5, 5 break
    // inB, where 5 is already paired with 0.
    std::unordered_map<uint32_t, Seen> inA, inB;
    for (int32_t y = 0; y < a.handle.height; ++y) {
        for (int32_t x = 0; x < a.handle.width; ++x) {
            const uint32_t va = partitionValue(a, x, y), vb = partitionValue(b, x, y);
            // emplace leaves an existing entry alone, so the record keeps the first sighting, and
            // a new value is paired with the current pixel and agrees with itself.
            const Seen& withA = inA.emplace(va, Seen{vb, x, y}).first->second;
            const Seen& withB = inB.emplace(vb, Seen{va, x, y}).first->second;
            const Seen* earlier = withA.other != vb ? &withA : withB.other != va ? &withB : nullptr;
            if (earlier != nullptr) {
                return differsAt(x, y, shownText(a, x, y), shownText(b, x, y))
                       << ", where pixel " << earlier->x << ", " << earlier->y << " is "
                       << shownText(a, earlier->x, earlier->y) << " against " << shownText(b, earlier->x, earlier->y);
            }
        }
    }
    return AssertionSuccess();
}

int largestDifference(const KernelBitmap& a, const KernelBitmap& b) {
    if (a.handle.width != b.handle.width || a.handle.height != b.handle.height) return -1;
    int largest = 0;
    for (int32_t y = 0; y < a.handle.height; ++y)
        for (int32_t x = 0; x < a.handle.width; ++x) {
            Rgb p = pcxhost::pixelColour(a, x, y), q = pcxhost::pixelColour(b, x, y);
            // The channels are promoted to int before the subtraction, so a difference may be
            // negative until abs takes its size.
            largest =
                std::max({largest, std::abs(p.red - q.red), std::abs(p.green - q.green), std::abs(p.blue - q.blue)});
        }
    return largest;
}

std::set<uint32_t> coloursOf(const KernelBitmap& bitmap) {
    std::set<uint32_t> colours;
    for (int32_t y = 0; y < bitmap.handle.height; ++y)
        for (int32_t x = 0; x < bitmap.handle.width; ++x) colours.insert(packed(pcxhost::pixelColour(bitmap, x, y)));
    return colours;
}

double meanError(const KernelBitmap& a, const KernelBitmap& b) {
    double sum = 0;
    for (int32_t y = 0; y < a.handle.height; ++y)
        for (int32_t x = 0; x < a.handle.width; ++x) {
            Rgb p = pcxhost::pixelColour(a, x, y), q = pcxhost::pixelColour(b, x, y);
            // Sums the three channels, hence the 3.0 in the divisor: on a page of 2 x 1 where one
            // red differs by 6, the result is 6 / 6 = 1. The loop runs over a's size, so b must
            // match it.
            sum += std::abs(p.red - q.red) + std::abs(p.green - q.green) + std::abs(p.blue - q.blue);
        }
    return sum / (3.0 * a.handle.width * a.handle.height);
}
