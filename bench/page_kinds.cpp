/*
 * Computes synthetic benchmark pages one row at a time, with no state carried from row to row. The
 * constructor fills three wave tables, and row() then picks a path by page kind: photo and sensor
 * pages sum the tables and add hashed noise, noise pages take hash bytes directly, and the
 * document replays its text layout. All randomness is a hash of position and salt, so rows may be
 * asked for in any order, or repeatedly, and come out the same. palette() supplies the colours
 * that match the indices or bits row() writes.
 */
#include "page_kinds.h"

#include <math.h>
#include <string.h>

const PageKindInfo PAGE_KINDS[6] = {
    {PageKind::PalettePhoto, "palette-photo", 8, "8-bit palette, photo-like"},
    {PageKind::PaletteNoise, "palette-noise", 8, "8-bit random noise"},
    {PageKind::RgbPhoto, "rgb-photo", 24, "24-bit photo-like"},
    {PageKind::Document, "document", 1, "1-bit scanned document"},
    {PageKind::PaletteSensor, "palette-sensor", 8, "8-bit palette, photo-like with sensor noise"},
    {PageKind::RgbSensor, "rgb-sensor", 24, "24-bit photo-like with sensor noise"},
};

const PageKindInfo* findPageKind(const char* name) {
    for (const PageKindInfo& info : PAGE_KINDS) {
        if (strcmp(info.name, name) == 0) return &info;
    }
    return nullptr;
}

// Widening before the multiplication keeps a large width from overflowing 32 bits. For 6001 pixels
// at 1 bit: (6001 + 7) / 8 = 751 bytes.
int64_t packedRowBytes(int32_t width, int32_t bitsPerPixel) { return (int64_t{width} * bitsPerPixel + 7) / 8; }

namespace {

// Channel offsets into the wave tables, so the three colours of a 24-bit page
// differ but stay equally smooth.
constexpr int32_t CHANNEL_SHIFT = 211;
constexpr int32_t CHANNELS = 3;

// The splitmix64 step: neighbouring inputs give unrelated outputs, and since it is one-to-one,
// different inputs never collide.
uint64_t mix(uint64_t v) {
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

// y fills the high half, x the low half, and the salt is folded into y's top byte, so different
// salts stay apart for any y below 2^24. A new use needs a salt of its own, or its noise repeats
// another's.
uint64_t pixelHash(int32_t x, int32_t y, int32_t salt) {
    return mix((uint64_t(uint32_t(y)) << 32 | uint32_t(x)) ^ (uint64_t(uint32_t(salt)) << 56));
}

// Document layout, in pixels.
constexpr int32_t LINE_PITCH = 64;
// Text covers rows 15 to 48 of each 64-row line; the rest is blank paper.
constexpr int32_t TEXT_TOP = 15;
constexpr int32_t TEXT_HEIGHT = 34;
constexpr int32_t LINES_PER_PARAGRAPH = 9;
constexpr int32_t GLYPH_GAP = 4;
constexpr int32_t WORD_GAP = 22;
constexpr uint64_t SPECK_ODDS = 50000;
// Keeps the sensor noise apart from the field's own noise.
constexpr int32_t SENSOR_SALT = 16;

}  // namespace

PageGenerator::PageGenerator(PageKind kind, int32_t width, int32_t height) : kind_(kind), width_(width) {
    // The largest channel shift is 2 * 211 = 422, so a reach of 633 keeps shifted lookups inside
    // the tables. The diagonal is shifted twice and gets double the reach.
    const int32_t reach = CHANNEL_SHIFT * CHANNELS;
    across_.resize(size_t(width) + reach);
    down_.resize(size_t(height) + reach);
    diagonal_.resize(size_t(width) + size_t(height) + 2 * reach);
    for (size_t x = 0; x < across_.size(); ++x) {
        across_[x] = float(50.0 * sin(double(x) * 0.0021) + 12.0 * sin(double(x) * 0.019));
    }
    for (size_t y = 0; y < down_.size(); ++y) down_[y] = float(40.0 * cos(double(y) * 0.0017));
    for (size_t d = 0; d < diagonal_.size(); ++d) diagonal_[d] = float(25.0 * sin(double(d) * 0.0061));
}

// x and y must lie within the width and height given to the constructor, as the table lookups are
// unchecked.
int32_t PageGenerator::smooth(int32_t x, int32_t y, int32_t channel) const {
    const int32_t shift = channel * CHANNEL_SHIFT;
    float field = 128.0f + across_[size_t(x + shift)] + down_[size_t(y + shift)] + diagonal_[size_t(x + y + 2 * shift)];
    // About a third of the pixels are one step off the field, which breaks
    // most runs after two or three pixels, as sensor noise does.
    uint32_t noise = uint32_t(pixelHash(x, y, channel)) & 0xFF;
    // The waves add at most 62 + 40 + 25 = 127 to either side of 128, so only the noise step can
    // push a value past 255.
    int32_t value = int32_t(field) + (noise < 40 ? -1 : noise < 80 ? 1 : 0);
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// The field blended 70:30 with Gaussian noise of its own mean and a
// deviation of 40 levels (Box-Muller on two hashed uniforms): a deviation of
// 12 levels about the field.
int32_t PageGenerator::sensor(int32_t x, int32_t y, int32_t channel) const {
    constexpr double NOISE_SHARE = 0.3, NOISE_DEVIATION = 40.0, TWO_PI = 6.283185307179586;
    const uint64_t bits = pixelHash(x, y, SENSOR_SALT + channel);
    // u and v use separate bits of the hash. Adding 1 keeps u above zero, where log would give
    // minus infinity.
    const double u = (double(bits >> 40) + 1.0) / double(1 << 24), v = double(bits & 0xFFFFFF) / double(1 << 24);
    const double gauss = sqrt(-2.0 * log(u)) * cos(TWO_PI * v);
    // 0.7 * field + 0.3 * (field + 40 * gauss) reduces to field + 12 * gauss.
    const double value = double(smooth(x, y, channel)) + NOISE_SHARE * NOISE_DEVIATION * gauss;
    return value < 0 ? 0 : value > 255 ? 255 : int32_t(value + 0.5);
}

void PageGenerator::documentRow(int32_t y, uint8_t* out) const {
    const int64_t bytes = packedRowBytes(width_, 1);
    std::vector<uint8_t> ink(size_t(width_), 0);
    const int32_t line = y / LINE_PITCH;
    const int32_t band = y % LINE_PITCH - TEXT_TOP;
    const int32_t margin = width_ / 16;
    // Every ninth line stays blank to part the paragraphs.
    if (band >= 0 && band < TEXT_HEIGHT && line % LINES_PER_PARAGRAPH != LINES_PER_PARAGRAPH - 1) {
        // Ragged right edge: each line stops a little before the margin.
        const int32_t lineEnd = width_ - margin - int32_t(mix(uint64_t(line) * 7919u) % uint64_t(margin + 1));
        int32_t x = margin;
        for (int32_t word = 0; x < lineEnd; ++word) {
            // Seeds depend on line and word but not on y, so all rows of a line rebuild the same
            // words and glyph widths.
            uint64_t wordSeed = mix(uint64_t(line) << 20 | uint32_t(word));
            int32_t glyphs = 2 + int32_t(wordSeed % 8);
            for (int32_t g = 0; g < glyphs && x < lineEnd; ++g) {
                uint64_t glyphSeed = mix(wordSeed + uint64_t(g));
                int32_t glyphWidth = 18 + int32_t(glyphSeed % 14);
                // A glyph is a 5 x 7 grid of cells, about two in five inked.
                int32_t cy = band * 7 / TEXT_HEIGHT;
                for (int32_t gx = 0; gx < glyphWidth && x + gx < lineEnd; ++gx) {
                    int32_t cx = gx * 5 / glyphWidth;
                    // Pixels of one cell hash the same number, 1 to 35, and so are inked together;
                    // band 25 falls in cell row 25 * 7 / 34 = 5.
                    if (mix(glyphSeed ^ uint64_t(cy * 5 + cx + 1)) % 5 < 2) ink[size_t(x + gx)] = 1;
                }
                x += glyphWidth + GLYPH_GAP;
            }
            x += WORD_GAP;
        }
    }
    for (int64_t i = 0; i < bytes; ++i) {
        uint8_t byte = 0;
        for (int32_t bit = 0; bit < 8; ++bit) {
            int32_t x = int32_t(i * 8 + bit);
            // Padding bits past the width become white, and testing x first keeps the ink lookup
            // in bounds. Specks blacken about one paper pixel in 50000.
            bool paper = x >= width_ || (ink[size_t(x)] == 0 && pixelHash(x, y, 7) % SPECK_ODDS != 0);
            byte = uint8_t(byte << 1 | (paper ? 1 : 0));
        }
        out[i] = byte;
    }
}

void PageGenerator::row(int32_t y, uint8_t* out) const {
    switch (kind_) {
        case PageKind::PalettePhoto:
            for (int32_t x = 0; x < width_; ++x) out[x] = uint8_t(smooth(x, y, 0));
            break;
        case PageKind::PaletteNoise:
            // One hash serves eight pixels, low byte first; the inner bound cuts the last group
            // when the width is no multiple of 8.
            for (int32_t x = 0; x < width_; x += 8) {
                uint64_t bytes = pixelHash(x, y, 1);
                for (int32_t k = 0; k < 8 && x + k < width_; ++k) out[x + k] = uint8_t(bytes >> (8 * k));
            }
            break;
        case PageKind::RgbPhoto:
            for (int32_t x = 0; x < width_; ++x) {
                for (int32_t c = 0; c < CHANNELS; ++c) out[3 * size_t(x) + size_t(c)] = uint8_t(smooth(x, y, c));
            }
            break;
        case PageKind::Document: documentRow(y, out); break;
        case PageKind::PaletteSensor:
            for (int32_t x = 0; x < width_; ++x) out[x] = uint8_t(sensor(x, y, 0));
            break;
        case PageKind::RgbSensor:
            for (int32_t x = 0; x < width_; ++x) {
                for (int32_t c = 0; c < CHANNELS; ++c) out[3 * size_t(x) + size_t(c)] = uint8_t(sensor(x, y, c));
            }
            break;
    }
}

uint32_t PageGenerator::palette(PaletteEntry entries[256]) const {
    memset(entries, 0, 256 * sizeof(PaletteEntry));
    switch (kind_) {
        case PageKind::PalettePhoto:
        case PageKind::PaletteNoise:
        case PageKind::PaletteSensor:
            // Red alone tells the 256 colours apart, as a peer that converts
            // through RGB needs.
            for (uint32_t i = 0; i < 256; ++i) {
                entries[i].red = uint8_t(i);
                // The peak is 191 + 40 = 231, so green never wraps.
                entries[i].green = uint8_t(i * 3 / 4 + 40);
                entries[i].blue = uint8_t(255 - i / 2);
            }
            return 256;
        // Entry 0 stays black from the memset, matching the 0 bits of ink.
        case PageKind::Document: entries[1] = PaletteEntry{255, 255, 255, 0}; return 2;
        case PageKind::RgbPhoto:
        case PageKind::RgbSensor: break;
    }
    return 0;
}
