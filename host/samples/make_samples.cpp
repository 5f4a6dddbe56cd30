// Writes the sample images the demonstration saves into a DCX file, all
// 320 x 240 PNG: document.png (1 bit, a typed page with a heading, ruled
// paragraphs and a stamp, with scanner dust), palette.png (8 bits, 48
// colours: a bar chart on a tinted ground) and photo.png (24 bits: sky, sun,
// hills and a lake with grain). Everything is drawn from fixed numbers, so the
// files come out the same on every run.
#include <math.h>
#include <stdio.h>

#include <string>

#include "host/image/image_io.h"

using namespace pcxhost;

namespace {

const int32_t WIDTH = 320, HEIGHT = 240;

// A fixed pseudo-random sequence (a 32-bit linear congruential generator).
struct Sequence {
    uint32_t state;
    uint32_t next(uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

void fillRect(KernelBitmap& bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t index) {
    for (int32_t y = y0; y < y1 && y < HEIGHT; ++y)
        for (int32_t x = x0; x < x1 && x < WIDTH; ++x) setPixelIndex(bitmap, x, y, index);
}

Bitmap document() {
    Bitmap page = createBitmap(WIDTH, HEIGHT, 1);
    page->palette[0] = paletteEntry(Rgb{255, 255, 255});
    page->palette[1] = paletteEntry(Rgb{0, 0, 0});
    page->paletteCount = 2;
    page->handle.xResolution = page->handle.yResolution = 96;
    Sequence random{7};
    fillRect(*page, 24, 16, 200, 28, 1);  // heading
    for (int32_t y = 44; y + 6 < HEIGHT - 20; y += 11) {
        if (y > 100 && y < 120) continue;  // paragraph break
        int32_t end = y > 160 && y < 175 ? 150 : WIDTH - 24;
        for (int32_t x = 24; x < end;) {
            int32_t word = 6 + static_cast<int32_t>(random.next(30));
            fillRect(*page, x, y, x + word, y + 6, 1);
            x += word + 4;
        }
    }
    // a round stamp in the corner
    for (int32_t y = 180; y < 232; ++y)
        for (int32_t x = 240; x < 300; ++x) {
            double r = hypot(x - 270.0, y - 206.0);
            if (r > 21 && r < 25) setPixelIndex(*page, x, y, 1);
        }
    for (int i = 0; i < 300; ++i)
        setPixelIndex(*page, static_cast<int32_t>(random.next(WIDTH)), static_cast<int32_t>(random.next(HEIGHT)), 1);
    return page;
}

Bitmap chart() {
    Bitmap image = createBitmap(WIDTH, HEIGHT, 8);
    // 0-15 a tinted ground ramp, 16-47 bar colours round the hue circle.
    for (uint32_t i = 0; i < 16; ++i)
        image->palette[i] = paletteEntry(Rgb{uint8_t(220 + 2 * i), uint8_t(225 + 2 * i), 255});
    for (uint32_t i = 0; i < 32; ++i) {
        double hue = i * 2 * M_PI / 32;
        image->palette[16 + i] = paletteEntry(Rgb{uint8_t(128 + 110 * cos(hue)), uint8_t(128 + 110 * cos(hue - 2.094)),
                                                  uint8_t(128 + 110 * cos(hue + 2.094))});
    }
    image->paletteCount = 256;
    image->handle.xResolution = image->handle.yResolution = 72;
    for (int32_t y = 0; y < HEIGHT; ++y) fillRect(*image, 0, y, WIDTH, y + 1, static_cast<uint32_t>(y * 16 / HEIGHT));
    for (int32_t bar = 0; bar < 16; ++bar) {
        int32_t height = 30 + static_cast<int32_t>(80 + 70 * sin(bar * 0.7));
        fillRect(*image, 16 + bar * 18, HEIGHT - 20 - height, 30 + bar * 18, HEIGHT - 20,
                 16 + static_cast<uint32_t>(bar * 2));
    }
    fillRect(*image, 10, HEIGHT - 20, WIDTH - 10, HEIGHT - 18, 16 + 20);  // axis
    return image;
}

uint8_t clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

Bitmap photo() {
    Bitmap image = createBitmap(WIDTH, HEIGHT, 24);
    image->handle.xResolution = image->handle.yResolution = 150;
    Sequence grain{11};
    for (int32_t y = 0; y < HEIGHT; ++y) {
        uint8_t* row = rowOf(*image, y);
        for (int32_t x = 0; x < WIDTH; ++x) {
            double r, g, b;
            double hill = 150 + 20 * sin(x * 0.03) + 10 * sin(x * 0.11 + 1);
            if (y < hill) {  // sky with a sun
                double t = y / hill;
                r = 90 + 120 * t, g = 150 + 70 * t, b = 235 - 20 * t;
                double sun = hypot(x - 240.0, y - 60.0);
                if (sun < 60) {
                    double glow = (60 - sun) / 60;
                    r += 140 * glow, g += 110 * glow, b -= 60 * glow;
                }
            } else if (y < 200) {  // hills
                double t = (y - hill) / (200 - hill + 1);
                r = 60 + 40 * t, g = 120 - 30 * t + 15 * sin(x * 0.2), b = 50;
            } else {  // lake mirroring the sky
                double t = (y - 200) / 40.0;
                r = 70 + 30 * t, g = 120 + 30 * t, b = 190 + 20 * sin(x * 0.15 + y * 0.5);
            }
            double noise = static_cast<double>(grain.next(17)) - 8;
            row[3 * x] = clamp(r + noise);
            row[3 * x + 1] = clamp(g + noise);
            row[3 * x + 2] = clamp(b + noise);
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_samples FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    const struct {
        const char* name;
        Bitmap (*make)();
    } samples[] = {{"document.png", document}, {"palette.png", chart}, {"photo.png", photo}};
    for (const auto& sample : samples) {
        std::string path = folder + "/" + sample.name;
        Bitmap image = sample.make();
        std::string problem = "the image could not be made";
        if (!image || !writeImage(*image, path, imageFormatFor(path), &problem)) {
            fprintf(stderr, "make_samples: %s: %s\n", path.c_str(), problem.c_str());
            return 1;
        }
        printf("%s\n", path.c_str());
    }
    return 0;
}
