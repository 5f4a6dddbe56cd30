// The kinds of page the benchmarks measure, generated row by row from a
// fixed seed so every run and every tool sees the same pixels.
#pragma once

#include <stdint.h>

#include <vector>

#include "interface/flt_records.h"

enum class PageKind { PalettePhoto, PaletteNoise, RgbPhoto, Document, PaletteSensor, RgbSensor };

struct PageKindInfo {
    PageKind kind;
    const char* name;  // as given on the command line
    int32_t bitsPerPixel;
    const char* description;
};

extern const PageKindInfo PAGE_KINDS[6];

// The entry of PAGE_KINDS called name, or null.
const PageKindInfo* findPageKind(const char* name);

// Bytes of one packed row without padding: width * bitsPerPixel / 8, rounded up.
int64_t packedRowBytes(int32_t width, int32_t bitsPerPixel);

// Rows of one page of a kind. Photo-like pages are smooth fields (sums of
// slow waves) with a little pixel noise, so runs are short and often broken;
// sensor pages are the same fields blended with Gaussian noise, as a camera's
// sensor adds it, so nearly every pixel is a literal and the bright ones
// become pairs; noise pages are uniform random bytes; the document is ragged
// lines of blocky glyphs on white paper with sparse specks.
class PageGenerator {
public:
    PageGenerator(PageKind kind, int32_t width, int32_t height);

    // Fills row y, packedRowBytes(width, depth) bytes: 8-bit palette indices,
    // 24-bit pixels red, green, blue, or 1-bit pixels with the leftmost in the
    // high bit (1 is white paper, 0 black ink).
    void row(int32_t y, uint8_t* out) const;

    // The palette (256 distinct colours for 8-bit pages, black then white for
    // the document, none for 24-bit pages); returns the entry count.
    uint32_t palette(PaletteEntry entries[256]) const;

private:
    int32_t smooth(int32_t x, int32_t y, int32_t channel) const;
    int32_t sensor(int32_t x, int32_t y, int32_t channel) const;
    void documentRow(int32_t y, uint8_t* out) const;

    PageKind kind_;
    int32_t width_;
    std::vector<float> across_;    // by x
    std::vector<float> down_;      // by y
    std::vector<float> diagonal_;  // by x + y
};
