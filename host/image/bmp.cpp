#include "bmp.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "host/layout/layout.h"
#include "leptonica.h"

namespace pcxhost {

namespace {

enum : uint32_t {
    FILE_HEADER_SIZE = 14,
    CORE_HEADER_SIZE = 12,
    INFO_HEADER_SIZE = 40,
    // The compressions.
    BMP_RGB = 0,
    BMP_RLE8 = 1,
    BMP_RLE4 = 2,
    BMP_BITFIELDS = 3,
    BMP_ALPHABITFIELDS = 6,
};

const double METRES_PER_INCH = 0.0254;

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// One channel's bit field: its mask's place and width, its values scaled to
// 0..255 as value * 255 / largest, rounded down (through a table for fields
// of up to 8 bits, all but the rarest).
struct Field {
    uint32_t mask = 0, shift = 0, largest = 0;
    uint8_t scaled[256] = {};
    bool set(uint32_t m) {
        mask = m;
        if (m == 0) return false;
        shift = uint32_t(__builtin_ctz(m));
        largest = m >> shift;
        for (uint32_t v = 0; v <= std::min<uint32_t>(largest, 255); ++v) scaled[v] = uint8_t(v * 255 / largest);
        return (largest & (largest + 1)) == 0;  // one run of bits
    }
    uint32_t of(uint32_t pixel) const {
        const uint32_t value = (pixel & mask) >> shift;
        return largest <= 255 ? scaled[value] : uint32_t(uint64_t{value} * 255 / largest);
    }
};

struct Layout {
    int64_t width = 0, height = 0;
    bool topDown = false;
    uint32_t bits = 0, compression = BMP_RGB, colours = 0;
    Field red, green, blue, alpha;
    const uint8_t* palette = nullptr;
    uint32_t paletteEntrySize = 4;
    int32_t xDpi = 0, yDpi = 0;
};

int32_t dpiOf(uint32_t pixelsPerMetre) {
    int32_t perMetre = int32_t(pixelsPerMetre);
    return perMetre > 0 ? int32_t(std::lround(perMetre * METRES_PER_INCH)) : 0;
}

// The headers, every field checked against the bytes there are.
bool readLayout(const uint8_t* bytes, size_t size, Layout* l, std::string* problem) {
    const uint8_t* h = bytes + FILE_HEADER_SIZE;
    const size_t headerSize = le32(h);
    if (headerSize != CORE_HEADER_SIZE && headerSize != INFO_HEADER_SIZE && headerSize != 52 && headerSize != 56 &&
        headerSize != 108 && headerSize != 124) {
        *problem = "its BMP header of " + std::to_string(headerSize) + " bytes is not one this tool reads";
        return false;
    }
    size_t paletteAt = FILE_HEADER_SIZE + headerSize;
    if (paletteAt > size) {
        *problem = "the BMP file is cut short";
        return false;
    }
    if (headerSize == CORE_HEADER_SIZE) {
        l->width = le16(h + 4);
        l->height = le16(h + 6);
        l->bits = le16(h + 10);
        l->paletteEntrySize = 3;
    } else {
        l->width = int32_t(le32(h + 4));
        l->height = int32_t(le32(h + 8));
        l->bits = le16(h + 14);
        l->compression = le32(h + 16);
        l->xDpi = dpiOf(le32(h + 24));
        l->yDpi = dpiOf(le32(h + 28));
        l->colours = le32(h + 32);
    }
    l->topDown = l->height < 0;
    l->height = std::abs(l->height);
    if (l->width <= 0 || l->height == 0 || l->width > INT32_MAX || l->height > INT32_MAX) {
        *problem = "its BMP size of " + std::to_string(l->width) + " x " + std::to_string(l->height) +
                   " pixels is not one this tool reads";
        return false;
    }

    const uint32_t c = l->compression, bits = l->bits;
    const bool indexed = (c == BMP_RGB && (bits == 1 || bits == 4 || bits == 8)) || (c == BMP_RLE8 && bits == 8) ||
                         (c == BMP_RLE4 && bits == 4);
    const bool fields = (c == BMP_BITFIELDS || c == BMP_ALPHABITFIELDS) && (bits == 16 || bits == 32);
    const bool direct = fields || (c == BMP_RGB && (bits == 16 || bits == 24 || bits == 32));
    if ((!indexed && !direct) || (l->topDown && (c == BMP_RLE8 || c == BMP_RLE4))) {
        *problem = "a BMP of " + std::to_string(bits) + " bits per pixel in compression " + std::to_string(c) +
                   (l->topDown ? " stored top-down" : "") + " is not one this tool reads";
        return false;
    }
    if (fields) {
        // The masks follow the 40-byte header, three or (with the alpha
        // compression) four; the longer headers hold them, the 52-byte one
        // without alpha's.
        const uint8_t* masks = h + INFO_HEADER_SIZE;
        bool hasAlpha = headerSize >= 56;
        if (headerSize == INFO_HEADER_SIZE) {
            hasAlpha = c == BMP_ALPHABITFIELDS;
            paletteAt += hasAlpha ? 16 : 12;
            if (paletteAt > size) {
                *problem = "the BMP file is cut short";
                return false;
            }
        }
        bool sound = l->red.set(le32(masks)) & l->green.set(le32(masks + 4)) & l->blue.set(le32(masks + 8));
        if (hasAlpha && le32(masks + 12) != 0) sound &= l->alpha.set(le32(masks + 12));
        if (!sound) {
            *problem = "its BMP bit fields are not ones this tool reads";
            return false;
        }
    } else if (bits == 16) {
        l->red.set(0x7C00), l->green.set(0x03E0), l->blue.set(0x001F);
    } else if (bits == 24 || bits == 32) {
        l->red.set(0xFF0000), l->green.set(0xFF00), l->blue.set(0xFF);
    }
    if (indexed) {
        const uint32_t most = 1u << bits;
        if (l->colours == 0 || l->colours > most) l->colours = most;
        if (paletteAt + size_t{l->colours} * l->paletteEntrySize > size) {
            *problem = "the BMP file is cut short in its palette";
            return false;
        }
        l->palette = bytes + paletteAt;
    }
    return true;
}

// Palette entries are blue, green, red (and an unused byte); those the file
// does not give are black.
void setPalette(Pix* pix, const Layout& l) {
    PIXCMAP* cmap = pixcmapCreate(int32_t(l.bits));
    for (uint32_t i = 0; i < (1u << l.bits); ++i) {
        const uint8_t* e = l.palette + size_t{i} * l.paletteEntrySize;
        if (i < l.colours)
            pixcmapAddColor(cmap, e[2], e[1], e[0]);
        else
            pixcmapAddColor(cmap, 0, 0, 0);
    }
    pixSetColormap(pix, cmap);
}

void setIndex(l_uint32* line, uint32_t bits, int64_t x, uint32_t index) {
    if (bits == 1)
        SET_DATA_BIT_VAL(line, x, index);
    else if (bits == 4)
        SET_DATA_QBIT(line, x, index);
    else
        SET_DATA_BYTE(line, x, index);
}

// Run-length coded rows, bottom-up: a pair of a count and an index (RLE4: two
// indices, taken in turn), or 0 and an escape: 0 ends the row, 1 the image, 2
// moves right and up by the next two bytes, 3 and more are that many indices
// as they stand, padded to an even length. Pixels beyond the image are dropped.
bool readRuns(const uint8_t* data, size_t size, const Layout& l, Pix* pix, std::string* problem) {
    const bool four = l.compression == BMP_RLE4;
    int64_t x = 0, y = 0;
    auto put = [&](uint32_t index) {
        if (x < l.width && y < l.height)
            setIndex(pixGetData(pix) + (l.height - 1 - y) * pixGetWpl(pix), l.bits, x, index);
        ++x;
    };
    auto indexAt = [&](const uint8_t* from, uint32_t k) {
        return four ? (k & 1 ? from[k / 2] & 15 : from[k / 2] >> 4) : from[k];
    };
    size_t at = 0;
    while (y < l.height) {
        if (size - at < 2) {
            *problem = "the BMP file is cut short";
            return false;
        }
        const uint32_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            for (uint32_t k = 0; k < count; ++k) put(four ? (k & 1 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0, ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (size - at < 2) {
                *problem = "the BMP file is cut short";
                return false;
            }
            x += data[at], y += data[at + 1];
            at += 2;
        } else {
            const size_t length = four ? (value + 1) / 2 : value;
            if (size - at < length) {
                *problem = "the BMP file is cut short";
                return false;
            }
            for (uint32_t k = 0; k < value; ++k) put(indexAt(data + at, k));
            at += std::min(size - at, length + (length & 1));
        }
    }
    return true;
}

// The bytes of a row as it stands, padded to a multiple of 4.
int64_t rowBytes(const Layout& l) { return (l.width * l.bits + 31) / 32 * 4; }

// Rows as they stand, every byte of them there: indices packed from the high
// bits, or pixels of 2, 3 or 4 bytes.
void readRows(const uint8_t* data, const Layout& l, Pix* pix, bool* alphaUsed) {
    const int64_t stride = rowBytes(l);
    const uint32_t bytesPerPixel = l.bits / 8;
    for (int64_t r = 0; r < l.height; ++r) {
        const uint8_t* row = data + r * stride;
        const int64_t y = l.topDown ? r : l.height - 1 - r;
        l_uint32* line = pixGetData(pix) + y * pixGetWpl(pix);
        for (int64_t x = 0; x < l.width; ++x) {
            if (l.bits <= 8) {
                const uint32_t perByte = 8 / l.bits, shift = 8 - l.bits * (1 + uint32_t(x % perByte));
                setIndex(line, l.bits, x, (row[x / perByte] >> shift) & ((1u << l.bits) - 1));
                continue;
            }
            const uint8_t* p = row + x * bytesPerPixel;
            const uint32_t pixel = l.bits == 16 ? le16(p) : l.bits == 24 ? le16(p) | uint32_t{p[2]} << 16 : le32(p);
            const uint32_t a = l.alpha.mask != 0 ? l.alpha.of(pixel) : 255;
            *alphaUsed |= a != 0;
            line[x] = l.red.of(pixel) << L_RED_SHIFT | l.green.of(pixel) << L_GREEN_SHIFT |
                      l.blue.of(pixel) << L_BLUE_SHIFT | a << L_ALPHA_SHIFT;
        }
    }
}

}  // namespace

bool isBmp(const uint8_t* bytes, size_t size) { return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

PixPtr readBmp(const uint8_t* bytes, size_t size, std::string* problem) {
    if (size < FILE_HEADER_SIZE + 4) {
        *problem = "the BMP file is cut short";
        return nullptr;
    }
    Layout l;
    if (!readLayout(bytes, size, &l, problem)) return nullptr;
    const size_t dataAt = le32(bytes + 10);
    if (dataAt > size) {
        *problem = "the BMP file is cut short before its pixels";
        return nullptr;
    }
    // Nothing is made before the bytes are known to be enough: rows as they
    // stand must all be there, and run-length coded rows, which a few bytes
    // can stretch over any size, are held to the pixel limit of every reader
    // here.
    const bool runs = l.compression == BMP_RLE8 || l.compression == BMP_RLE4;
    const std::string tooLarge = runs ? pixelLimitProblem(int32_t(l.width), int32_t(l.height), DEFAULT_MAX_PIXELS) : "";
    if (!tooLarge.empty()) {
        *problem = "its run-length coded image of " + tooLarge;
        return nullptr;
    }
    if (!runs && int64_t(size - dataAt) / rowBytes(l) < l.height) {
        *problem = "the BMP file is cut short";
        return nullptr;
    }
    PixPtr pix = owned(pixCreate(int32_t(l.width), int32_t(l.height), l.bits <= 8 ? int32_t(l.bits) : 32));
    if (!pix) {
        *problem = "out of memory";
        return nullptr;
    }
    pixSetResolution(pix.get(), l.xDpi, l.yDpi);
    bool alphaUsed = false;
    if (l.palette != nullptr) setPalette(pix.get(), l);
    if (runs && !readRuns(bytes + dataAt, size - dataAt, l, pix.get(), problem)) return nullptr;
    if (!runs) readRows(bytes + dataAt, l, pix.get(), &alphaUsed);
    // An alpha channel that is 0 everywhere was left unset by its writer: the
    // image is opaque, not invisible.
    if (l.alpha.mask != 0 && alphaUsed) pixSetSpp(pix.get(), 4);
    return pix;
}

}  // namespace pcxhost
