// What pcxtool extract writes, as readers that are not ours see it: a page of
// every depth in every format the host's table of formats writes, read back
// by Pillow, netpbm and poppler and compared with the page's colours and its
// resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/edit/edit.h"
#include "host/image/image_io.h"
#include "host/image/pix.h"
#include "testing/host_pages.h"
#include "testing/peer_decode.h"
#include "tool_run.h"

namespace {

using pcxhost::Bitmap;
using pcxhost::Rgb;

// Odd sizes, so that a row padded, cut or shifted by a byte shows.
const int32_t WIDTH = 61, HEIGHT = 37;

// Where a pixel lies: on a rectangle off the centre, on a diagonal, or on
// the background (a gradient where the depth has room for one). A mirrored,
// shifted or flipped page moves them.
enum class Feature { Background, Rectangle, Diagonal };
Feature featureAt(int32_t x, int32_t y) {
    if (x == y + 20) return Feature::Diagonal;
    if (x >= 9 && x < 23 && y >= 5 && y < 15) return Feature::Rectangle;
    return Feature::Background;
}

// A source page: its palette (below 24 bits) and each pixel's index, or each
// pixel's colour.
struct Source {
    const char* name;
    int32_t bitsPerPixel;
    int32_t xdpi, ydpi;
    std::vector<Rgb> palette;
    uint32_t (*index)(int32_t x, int32_t y);  // below 24 bits
};

uint32_t twoColours(int32_t x, int32_t y) { return featureAt(x, y) == Feature::Background ? 1 : 0; }
uint32_t sixteenColours(int32_t x, int32_t y) {
    Feature f = featureAt(x, y);
    return f == Feature::Diagonal ? 15 : f == Feature::Rectangle ? 14 : uint32_t(x * 8 / WIDTH + y * 4 / HEIGHT);
}
uint32_t manyColours(int32_t x, int32_t y) {
    Feature f = featureAt(x, y);
    return f == Feature::Diagonal ? 0 : f == Feature::Rectangle ? 255 : uint32_t(x * 3 + y * 2 + 1);
}

std::vector<Rgb> sixteen() {
    std::vector<Rgb> colours;
    for (int i = 0; i < 16; ++i) colours.push_back({uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t(i * 7 % 16 * 17)});
    return colours;
}
// Colours that a swap of red and blue, or an inversion, changes.
std::vector<Rgb> distinct256() {
    std::vector<Rgb> colours;
    for (int i = 0; i < 256; ++i) colours.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 37 % 256)});
    return colours;
}
std::vector<Rgb> greys() {
    std::vector<Rgb> colours;
    for (int i = 0; i < 256; ++i) colours.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
    return colours;
}

// Gradients of each channel along its own axis, an orange rectangle (blue
// for red shows a swap) and a white diagonal.
Rgb trueColourAt(int32_t x, int32_t y) {
    switch (featureAt(x, y)) {
        case Feature::Diagonal: return {255, 255, 255};
        case Feature::Rectangle: return {255, 128, 0};
        default: return {uint8_t(x * 255 / (WIDTH - 1)), uint8_t(y * 255 / (HEIGHT - 1)), uint8_t((x + y) * 2)};
    }
}

const Rgb BLACK = {0, 0, 0}, WHITE = {255, 255, 255}, YELLOW = {255, 255, 0}, BLUE = {0, 0, 255};

// Every depth a page has, each at a resolution of its own: of none, of
// unequal axes, and common ones.
const Source SOURCES[] = {
    {"1-bit black and white", 1, 200, 100, {BLACK, WHITE}, twoColours},
    // Yellow first: Leptonica's BMP writer takes a first colour without blue for black.
    {"1-bit yellow on blue", 1, 0, 0, {YELLOW, BLUE}, twoColours},
    {"4-bit", 4, 96, 96, sixteen(), sixteenColours},
    {"8-bit palette", 8, 0, 0, distinct256(), manyColours},
    {"8-bit grey", 8, 150, 150, greys(), manyColours},
    {"24-bit", 24, 300, 300, {}, nullptr},
};

Bitmap made(const Source& source) {
    Bitmap page = pcxhost::createBitmap(WIDTH, HEIGHT, source.bitsPerPixel);
    page->handle.xResolution = source.xdpi;
    page->handle.yResolution = source.ydpi;
    if (source.bitsPerPixel != 24) {
        for (size_t i = 0; i < source.palette.size(); ++i) page->palette[i] = pcxhost::paletteEntry(source.palette[i]);
        page->paletteCount = 1u << source.bitsPerPixel;
    }
    for (int32_t y = 0; y < HEIGHT; ++y)
        for (int32_t x = 0; x < WIDTH; ++x) {
            if (source.bitsPerPixel != 24) {
                pcxhost::setPixelIndex(*page, x, y, source.index(x, y));
                continue;
            }
            Rgb c = trueColourAt(x, y);
            uint8_t* p = pcxhost::rowOf(*page, y) + 3 * x;
            p[0] = c.red, p[1] = c.green, p[2] = c.blue;
        }
    return page;
}

// How each format's readers see it, by the name the table of formats gives.
struct Readers {
    const char* format;
    bool pillow, netpbm, poppler;
    bool holdsResolution;   // a resolution is written when the page has one
    bool statesResolution;  // and the stated assumption when it has none
};
const Readers READERS[] = {
    {"PNG", true, true, false, true, false},  {"JPEG", true, true, false, true, false},
    {"TIFF", true, true, false, true, true},  {"BMP", true, true, false, true, false},
    {"PNM", true, true, false, false, false}, {"PDF", false, false, true, true, true},
};
const Readers* readersOf(const std::string& format) {
    for (const Readers& readers : READERS)
        if (format == readers.format) return &readers;
    return nullptr;
}

bool blackAndWhite(const KernelBitmap& page) {
    for (Rgb c : {pcxhost::entryColour(page.palette[0]), pcxhost::entryColour(page.palette[1])})
        if (!(c.red == c.green && c.green == c.blue && (c.red == 0 || c.red == 255))) return false;
    return page.handle.bitsPerPixel == 1;
}

// Grey by the weights ppmtopgm documents.
uint8_t netpbmGrey(Rgb c) { return uint8_t(lround(0.299 * c.red + 0.587 * c.green + 0.114 * c.blue)); }

// The page as a grey page of 24 bits.
Bitmap greyOf(const KernelBitmap& page) {
    Bitmap grey = pcxhost::createBitmap(page.handle.width, page.handle.height, 24);
    for (int32_t y = 0; y < page.handle.height; ++y)
        for (int32_t x = 0; x < page.handle.width; ++x) {
            uint8_t v = netpbmGrey(pcxhost::pixelColour(page, x, y));
            uint8_t* p = pcxhost::rowOf(*grey, y) + 3 * x;
            p[0] = p[1] = p[2] = v;
        }
    return grey;
}

double darkShare(const KernelBitmap& page) {
    size_t dark = 0;
    for (int32_t y = 0; y < page.handle.height; ++y)
        for (int32_t x = 0; x < page.handle.width; ++x) dark += pcxhost::pixelColour(page, x, y).red < 128;
    return double(dark) / (double(page.handle.width) * page.handle.height);
}

// Each pixel repeated to the finer axis's resolution, as a PDF page of
// unequal axes is drawn (the factors here are whole).
Bitmap sampledUp(const KernelBitmap& page, int32_t xdpi, int32_t ydpi) {
    const int32_t res = std::max(xdpi, ydpi), fx = res / xdpi, fy = res / ydpi;
    Bitmap up = pcxhost::createBitmap(page.handle.width * fx, page.handle.height * fy, 24);
    for (int32_t y = 0; y < up->handle.height; ++y)
        for (int32_t x = 0; x < up->handle.width; ++x) {
            Rgb c = pcxhost::pixelColour(page, x / fx, y / fy);
            uint8_t* p = pcxhost::rowOf(*up, y) + 3 * x;
            p[0] = c.red, p[1] = c.green, p[2] = c.blue;
        }
    return up;
}

// What one reader gave against the page, as the output's format and type
// say it should be.
// JPEG's loss: the error of another encoder at the quality extract uses by
// default, netpbm's pnmtojpeg, or else Pillow's; an inversion, a swap or a
// shift is far beyond it. Negative when neither is here.
double jpegLoss(const KernelBitmap& page) {
    const std::string ppm = scratchPath("reference.ppm"), jpeg = scratchPath("reference.jpg");
    if (!writePpm(page, ppm)) return -1;
    Bitmap coded;
    if (haveCommand("pnmtojpeg") &&
        system(("pnmtojpeg -quality=75 " + shellQuoted(ppm) + " >" + shellQuoted(jpeg) + " 2>/dev/null").c_str()) == 0)
        coded = netpbmImage(jpeg, "JPEG");
    if (!coded && havePillow()) {
        const std::string script =
            "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2], quality=75)";
        commandOutput("/usr/bin/python3 -c " + shellQuoted(script) + " " + shellQuoted(ppm) + " " + shellQuoted(jpeg));
        std::vector<TiffFrame> frames = pillowFrames(jpeg);
        if (frames.size() == 1) coded = std::move(frames[0].image);
    }
    return coded ? meanError(page, *coded) : -1;
}

void expectPixels(const KernelBitmap& page, const KernelBitmap& read, const pcxhost::FileFormat& format,
                  const std::string& what) {
    ASSERT_EQ(read.handle.width, page.handle.width) << what;
    ASSERT_EQ(read.handle.height, page.handle.height) << what;
    if (std::string(format.name) == "JPEG") {
        const double loss = jpegLoss(page);
        ASSERT_GE(loss, 0) << what << ": no other JPEG encoder to compare with";
        EXPECT_LT(meanError(page, read), loss * 1.1 + 0.5) << what << ", against " << loss;
    } else if (format.netpbm == pcxhost::NetpbmType::Grey) {
        // ppmtopgm's grey, within its rounding.
        EXPECT_LE(largestDifference(*greyOf(page), read), 1) << what;
    } else if (format.netpbm == pcxhost::NetpbmType::Bitmap && !blackAndWhite(page)) {
        // Error diffusion keeps the page's tone.
        double grey = 0;
        Bitmap greyPage = greyOf(page);
        for (int32_t y = 0; y < HEIGHT; ++y)
            for (int32_t x = 0; x < WIDTH; ++x) grey += pcxhost::pixelColour(*greyPage, x, y).red;
        EXPECT_NEAR(darkShare(read), 1 - grey / (255.0 * WIDTH * HEIGHT), 0.03) << what;
    } else {
        EXPECT_TRUE(sameColours(page, read)) << what;
    }
}

// The resolution a reader should find: the page's own where the format holds
// one, the stated assumption where the format must have one, none otherwise.
double expectedDpi(int32_t dpi, const Readers& readers) {
    if (!readers.holdsResolution) return 0;
    return dpi > 0 ? dpi : readers.statesResolution ? pcxhost::ASSUMED_DPI : 0;
}

}  // namespace

TEST(InterchangeOut, EveryDepthInEveryFormatExtractWritesIsThePageAsOtherReadersSeeIt) {
    const bool pillow = havePillow(), netpbm = haveCommand("ppmtoppm"), poppler = haveCommand("pdftoppm");
    if (!pillow && !netpbm && !poppler) GTEST_SKIP() << "none of Pillow (/usr/bin/python3), netpbm, poppler is here";
    std::vector<std::string> missing;
    if (!pillow) missing.push_back("Pillow");
    if (!netpbm) missing.push_back("netpbm");
    if (!poppler) missing.push_back("poppler");
    for (const Source& source : SOURCES) {
        Bitmap page = made(source);
        const std::string pcx = scratchPath(std::string(source.name) + ".pcx");
        pcxhost::SaveOptions options;
        options.bitsPerPixel = source.bitsPerPixel;
        ASSERT_EQ(pcxhost::savePage(pcx, *page, options), FLT_SUCCESS) << source.name;
        // The page as the filter reads it is the page made: the outputs are
        // compared with its colours.
        Bitmap loaded = hostPage(pcx);
        ASSERT_TRUE(loaded && sameColours(*page, *loaded)) << source.name;
        for (const pcxhost::FileFormat& format : pcxhost::fileFormats()) {
            if (format.image == 0 && format.document == nullptr) continue;  // only read
            const Readers* readers = readersOf(format.name);
            if (readers == nullptr) {
                ADD_FAILURE() << format.name << " is written but has no independent reader here";
                continue;
            }
            // As one image, and (for a format written both ways) as a document.
            std::vector<std::string> outputs;
            const std::string stem = scratchPath(std::string(source.name) + " as " + format.extension);
            if (format.image != 0)
                outputs.push_back(format.document != nullptr ? stem + "-%d." + format.extension
                                                             : stem + "." + format.extension);
            if (format.document != nullptr) outputs.push_back(stem + "." + format.extension);
            for (const std::string& pattern : outputs) {
                const std::vector<std::string> args = {"extract", pcx, "-o", pattern};
                ToolRun run = pcxtool(args);
                ASSERT_EQ(run.status, 0) << describe(args, run);
                const std::string out = pattern.find("%d") != std::string::npos
                                            ? pattern.substr(0, pattern.find("%d")) + "1." + format.extension
                                            : pattern;
                const std::string what = std::string(source.name) + " to " + out;
                if (readers->poppler && poppler) {
                    std::vector<PdfPage> pages = popplerPages(out);
                    ASSERT_EQ(pages.size(), 1u) << what;
                    const int32_t xdpi = source.xdpi > 0 ? source.xdpi : pcxhost::ASSUMED_DPI;
                    const int32_t ydpi = source.ydpi > 0 ? source.ydpi : pcxhost::ASSUMED_DPI;
                    // The page is the image's size, to the fraction of a point.
                    EXPECT_NEAR(pages[0].width, 72.0 * WIDTH / xdpi, 0.006) << what;
                    EXPECT_NEAR(pages[0].height, 72.0 * HEIGHT / ydpi, 0.006) << what;
                    Bitmap drawn = popplerDrawn(out, 1, std::max(xdpi, ydpi));
                    ASSERT_TRUE(drawn) << what;
                    expectPixels(*sampledUp(*loaded, xdpi, ydpi), *drawn, format, what + " (poppler)");
                }
                if (readers->pillow && pillow) {
                    std::vector<TiffFrame> frames = pillowFrames(out);
                    ASSERT_EQ(frames.size(), 1u) << what;
                    ASSERT_TRUE(frames[0].image) << what;
                    expectPixels(*loaded, *frames[0].image, format, what + " (Pillow)");
                    EXPECT_NEAR(frames[0].xdpi, expectedDpi(source.xdpi, *readers), 0.05) << what;
                    EXPECT_NEAR(frames[0].ydpi, expectedDpi(source.ydpi, *readers), 0.05) << what;
                }
                if (readers->netpbm && netpbm) {
                    Bitmap read = netpbmImage(out, format.name);
                    ASSERT_TRUE(read) << what << " (netpbm)";
                    expectPixels(*loaded, *read, format, what + " (netpbm)");
                }
            }
        }
    }
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
        GTEST_SKIP() << names << " not installed: the outputs were read by the other readers only";
    }
}

// The quality asked for reaches a JPEG image as it does a PDF's pages; other
// formats refuse it.
TEST(InterchangeOut, JpegQualityReachesJpegImages) {
    if (!havePillow()) GTEST_SKIP() << "Pillow (/usr/bin/python3) is not installed";
    Bitmap page = made(SOURCES[5]);
    const std::string pcx = scratchPath("photo.pcx");
    pcxhost::SaveOptions options;
    ASSERT_EQ(pcxhost::savePage(pcx, *page, options), FLT_SUCCESS);
    struct Case {
        const char* out;
        const char* quality;
        int status;
    } cases[] = {{"low.jpg", "5", 0}, {"high.jpeg", "98", 0}, {"default.jpg", nullptr, 0}, {"low.png", "5", 2}};
    std::map<std::string, double> errors;
    for (const Case& c : cases) {
        const std::string out = scratchPath(c.out);
        std::vector<std::string> args = {"extract", pcx, "-o", out};
        if (c.quality != nullptr) args.insert(args.end(), {"--jpeg-quality", c.quality});
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, c.status) << describe(args, run);
        if (c.status != 0) {
            EXPECT_FALSE(fileExists(out)) << out;
            continue;
        }
        std::vector<TiffFrame> frames = pillowFrames(out);
        ASSERT_EQ(frames.size(), 1u) << out;
        ASSERT_TRUE(frames[0].image) << out;
        errors[c.out] = meanError(*page, *frames[0].image);
    }
    EXPECT_LT(errors["high.jpeg"], errors["default.jpg"]);
    EXPECT_LT(errors["default.jpg"], errors["low.jpg"]);
}
