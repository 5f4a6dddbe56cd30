// What `pcxtool save` makes of every kind of image it reads, checked from
// outside: each source (made by Pillow, ImageMagick, or built from the
// format's definition where neither writes that layout) is saved as PCX, and
// the PCX file as Pillow and as netpbm's pcxtoppm read it must show the
// source's pixels as Pillow reads the source, alpha composited onto white.
// The content shows swapped channels, inverted bits and shifted rows:
// gradients per channel, an off-centre rectangle and a diagonal, at an odd
// size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "host/image/depth.h"
#include "host/image/image_io.h"
#include "host/image/leptonica.h"
#include "host/image/pix.h"
#include "testing/peer_decode.h"
#include "tool_run.h"

namespace {

const char* const PYTHON = "/usr/bin/python3";
const std::string SOURCES = std::string(PCX_SAMPLES_DIR) + "/../tests/interchange_in_sources.py";

// A shell command that succeeds; its messages dropped.
bool runs(const std::string& command) { return system((command + " 2>/dev/null").c_str()) == 0; }

TEST(InterchangeIn, EverySourceSavedAsTheIndependentReadersSeeIt) {
    if (!havePillow()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    const bool netpbm = haveCommand("pcxtoppm") && haveCommand("bmptopnm");
    const std::string folder = scratchPath("interchange-in");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(runs(std::string(PYTHON) + " " + shellQuoted(SOURCES) + " " + shellQuoted(folder)));

    // Where Pillow cannot be the judge, the reason, and the reading used instead.
    const char* const PILLOW_4_BIT = "Pillow reads no 4-bit PCX page";
    const char* const PILLOW_MONO = "Pillow reads a 1-bit PCX page as black and white, whatever its colours";
    struct Case {
        const char* source;
        int32_t depth;               // of the PCX page saved by default
        bool translucent;            // said on stderr
        int tolerance;               // per channel: a blend's rounding, JPEG decoders
        const char* notPillow;       // why Pillow does not read the PCX file here; null when it does
        const char* sourceByNetpbm;  // the source's format, read by netpbm instead where Pillow misreads it
    } cases[] = {
        {"png-rgb.png", 24, false, 0, nullptr, nullptr},
        {"png-rgba.png", 24, true, 1, nullptr, nullptr},
        {"png-grey.png", 8, false, 0, nullptr, nullptr},
        {"png-grey-alpha.png", 24, true, 1, nullptr, nullptr},
        {"png-palette-8.png", 8, false, 0, nullptr, nullptr},
        {"png-palette-4.png", 4, false, 0, PILLOW_4_BIT, nullptr},
        {"png-palette-transparent.png", 24, true, 0, nullptr, nullptr},
        {"png-1.png", 1, false, 0, nullptr, nullptr},
        {"png-1-colour.png", 1, false, 0, PILLOW_MONO, nullptr},
        // Saved at 4 bits, where the header holds both colours as they are.
        {"png-1-close-colours.png", 4, false, 0, PILLOW_4_BIT, nullptr},
        {"tiff-rgb.tif", 24, false, 0, nullptr, nullptr},
        {"tiff-rgba.tif", 24, true, 1, nullptr, nullptr},
        {"tiff-grey-alpha.tif", 24, true, 1, nullptr, nullptr},
        {"tiff-1.tif", 1, false, 0, nullptr, nullptr},
        {"pnm-ppm.ppm", 24, false, 0, nullptr, nullptr},
        {"pnm-pgm.pgm", 8, false, 0, nullptr, nullptr},
        {"pnm-pbm.pbm", 1, false, 0, nullptr, nullptr},
        {"gif-palette.gif", 8, false, 0, nullptr, nullptr},
        {"gif-transparent.gif", 8, true, 0, nullptr, nullptr},
        {"jpeg-rgb.jpg", 24, false, 2, nullptr, nullptr},
        {"jpeg-grey.jpg", 8, false, 2, nullptr, nullptr},
        {"webp-lossless.webp", 24, false, 0, nullptr, nullptr},
        {"webp-rgba.webp", 24, true, 1, nullptr, nullptr},
        // Reversible JPEG 2000: the pixels as they were.
        {"jp2-rgb.jp2", 24, false, 0, nullptr, nullptr},
        {"bmp-1.bmp", 1, false, 0, nullptr, nullptr},
        {"bmp-4.bmp", 4, false, 0, PILLOW_4_BIT, nullptr},
        {"bmp-8.bmp", 8, false, 0, nullptr, nullptr},
        {"bmp-grey.bmp", 8, false, 0, nullptr, nullptr},
        {"bmp-rle8.bmp", 8, false, 0, nullptr, nullptr},
        // Pillow 9.4 misreads RLE4 absolute runs (its encoded runs it reads right);
        // netpbm reads both as they are defined.
        {"bmp-rle4.bmp", 4, false, 0, PILLOW_4_BIT, "BMP"},
        {"bmp-24.bmp", 24, false, 0, nullptr, nullptr},
        {"bmp-core.bmp", 24, false, 0, nullptr, nullptr},
        {"bmp-v5.bmp", 24, false, 0, nullptr, nullptr},
        {"bmp-top-down.bmp", 24, false, 0, nullptr, nullptr},
        {"bmp-555.bmp", 24, false, 0, nullptr, nullptr},
        {"bmp-565.bmp", 24, false, 0, nullptr, nullptr},
        {"bmp-v4-565.bmp", 24, false, 0, nullptr, nullptr},
        // Pillow's RGBA save: the fourth byte of a 32-bit pixel without bit
        // fields is unused, as Pillow reads it too.
        {"bmp-32-rgba.bmp", 24, false, 0, nullptr, nullptr},
        {"bmp-v5-alpha.bmp", 24, true, 1, nullptr, nullptr},
    };
    // The sources ImageMagick makes, and those of Pillow's optional WebP and
    // JPEG 2000 codecs; every other one is made wherever Pillow is.
    const std::set<std::string> MADE_BY_OTHERS = {"bmp-565.bmp",    "bmp-555.bmp", "bmp-rle8.bmp", "bmp-v5-alpha.bmp",
                                                  "bmp-v5.bmp",     "bmp-4.bmp",   "bmp-core.bmp", "webp-lossless.webp",
                                                  "webp-rgba.webp", "jp2-rgb.jp2"};
    std::vector<std::string> saved, skipped;
    for (const Case& c : cases) {
        const std::string source = folder + "/" + c.source, out = source + ".pcx";
        if (!std::filesystem::exists(source + ".pillow.ppm")) {
            EXPECT_TRUE(MADE_BY_OTHERS.count(c.source)) << c.source << " was not made";
            skipped.push_back(std::string(c.source) + ": not made here (ImageMagick or Pillow's codec missing)");
            continue;
        }
        const std::vector<std::string> args = {"save", source, out};
        ToolRun run = pcxtool(args);
        ASSERT_EQ(run.status, 0) << describe(args, run);
        const std::string alphaLine =
            "pcxtool save: " + source + ": pixels that are not opaque are blended onto white\n";
        EXPECT_EQ(run.err, c.translucent ? alphaLine : "") << c.source;
        const Bytes pcx = readFileBytes(out);
        ASSERT_GE(pcx.size(), 128u) << c.source;
        EXPECT_EQ(pcx[3] * pcx[65], c.depth) << c.source << ": bits per plane x planes";
        saved.push_back(out);
    }
    for (const Case& c : cases) {
        const std::string source = folder + "/" + c.source, out = source + ".pcx";
        if (std::find(saved.begin(), saved.end(), out) == saved.end()) continue;
        std::string reference = source + ".pillow.ppm";
        if (c.sourceByNetpbm != nullptr) {
            if (!netpbm) {
                skipped.push_back(std::string(c.source) + ": its reading is netpbm's, which is not installed");
                continue;
            }
        }
        pcxhost::Bitmap expected =
            c.sourceByNetpbm != nullptr ? netpbmImage(source, c.sourceByNetpbm) : readPpm(source + ".pillow.ppm");
        ASSERT_TRUE(expected) << c.source;
        if (c.notPillow == nullptr) {
            std::vector<TiffFrame> frames = pillowFrames(out);
            ASSERT_EQ(frames.size(), 1u) << c.source << ": Pillow did not read the PCX file";
            const pcxhost::Bitmap& pillow = frames[0].image;
            ASSERT_TRUE(pillow) << c.source;
            EXPECT_GE(largestDifference(*pillow, *expected), 0) << c.source << ": size";
            EXPECT_LE(largestDifference(*pillow, *expected), c.tolerance)
                << c.source << " as Pillow reads the PCX file";
        } else {
            skipped.push_back(std::string(c.source) + " by Pillow: " + c.notPillow);
        }
        if (!netpbm) continue;
        pcxhost::Bitmap theirs = netpbmImage(out, "PCX");
        ASSERT_TRUE(theirs) << c.source << ": pcxtoppm did not read the PCX file";
        EXPECT_GE(largestDifference(*theirs, *expected), 0) << c.source << ": size";
        EXPECT_LE(largestDifference(*theirs, *expected), c.tolerance) << c.source << " as pcxtoppm reads the PCX file";
    }
    if (!netpbm) skipped.push_back("every source by netpbm: pcxtoppm or bmptopnm is not installed");
    for (const std::string& why : skipped) std::cout << "not compared: " << why << "\n";
}

// A 1-bit image is saved at 1 bit by default only where its pixels load back
// in their colours from a 1-bit page's header; otherwise at 4 bits, whose
// header holds sixteen colours as they are.
TEST(InterchangeIn, A1BitImageStays1BitWhereTheHeaderCarriesItsColours) {
    const pcxhost::Rgb white{255, 255, 255}, black{0, 0, 0};
    const struct {
        const char* what;
        pcxhost::Rgb first, second;
        bool bothUsed;  // otherwise index 0 alone
        int32_t depth;
    } cases[] = {
        {"black and white", black, white, true, 1},
        {"white and black", white, black, true, 1},
        {"yellow and blue", {255, 255, 0}, {0, 0, 160}, true, 1},
        {"two close greys", {10, 10, 10}, {14, 13, 12}, true, 4},
        {"a channel of exactly 1", {1, 0, 0}, {0, 0, 200}, true, 4},
        {"red alone, both entries red", {200, 0, 0}, {200, 0, 0}, false, 4},
        {"black alone, both entries black", black, black, false, 1},
    };
    for (const auto& c : cases) {
        pcxhost::Bitmap bitmap = pcxhost::createBitmap(9, 3, 1);
        bitmap->palette[0] = pcxhost::paletteEntry(c.first);
        bitmap->palette[1] = pcxhost::paletteEntry(c.second);
        if (c.bothUsed) pcxhost::setPixelIndex(*bitmap, 4, 1, 1);
        EXPECT_EQ(pcxhost::defaultSaveDepth(*bitmap), c.depth) << c.what;
    }
    EXPECT_EQ(pcxhost::defaultSaveDepth(*pcxhost::createBitmap(9, 3, 2)), 4);
    EXPECT_EQ(pcxhost::defaultSaveDepth(*pcxhost::createBitmap(9, 3, 8)), 8);
}

// A palette's alpha is blended as pixels' alpha is: an entry of alpha 0 is
// white, one of alpha 128 halfway to white, and the image is said translucent.
TEST(InterchangeIn, APalettesAlphaIsBlendedOntoWhite) {
    pcxhost::PixPtr pix = pcxhost::owned(pixCreate(3, 1, 8));
    PIXCMAP* cmap = pixcmapCreate(8);
    pixcmapAddRGBA(cmap, 0, 0, 200, 255);
    pixcmapAddRGBA(cmap, 0, 0, 0, 0);
    pixcmapAddRGBA(cmap, 0, 0, 0, 128);
    pixSetColormap(pix.get(), cmap);
    for (uint32_t x = 0; x < 3; ++x) pixSetPixel(pix.get(), int32_t(x), 0, x);
    bool translucent = false;
    pcxhost::Bitmap bitmap = pcxhost::bitmapFromPix(pix.get(), &translucent);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(translucent);
    EXPECT_EQ(pcxhost::pixelColour(*bitmap, 0, 0), (pcxhost::Rgb{0, 0, 200}));
    EXPECT_EQ(pcxhost::pixelColour(*bitmap, 1, 0), (pcxhost::Rgb{255, 255, 255}));
    const pcxhost::Rgb half = pcxhost::pixelColour(*bitmap, 2, 0);
    EXPECT_NEAR(half.red, 127, 1);
    EXPECT_TRUE(half.red == half.green && half.green == half.blue);
}

// A source's resolution is the page's, as Pillow reads both; a format that
// states none (or a source that leaves it out) gives a page of none, never
// an assumed one.
TEST(InterchangeIn, TheSourcesResolutionIsThePages) {
    if (!havePillow()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    struct Case {
        const char* name;
        int dpi;  // written into the source by Pillow; 0 for none
    } cases[] = {{"dpi.png", 300}, {"dpi.tif", 200}, {"dpi.jpg", 150}, {"dpi.bmp", 96},
                 {"none.png", 0},  {"none.tif", 0},  {"none.ppm", 0},  {"none.gif", 0}};
    for (const Case& c : cases) {
        const std::string source = scratchPath(c.name), out = source + ".pcx";
        const std::string options =
            c.dpi > 0 ? ", dpi=(" + std::to_string(c.dpi) + ", " + std::to_string(c.dpi) + ")" : "";
        ASSERT_TRUE(runs(std::string(PYTHON) + " -c " +
                         shellQuoted("from PIL import Image; Image.new('RGB', (37, 23), (30, 60, 90)).save('" + source +
                                     "'" + options + ")")))
            << c.name;
        const std::vector<std::string> args = {"save", source, out};
        ToolRun run = pcxtool(args);
        ASSERT_EQ(run.status, 0) << describe(args, run);
        // Pillow rounds a PNG's dots per metre and a BMP's pixels per metre back to inches.
        const std::string read =
            commandOutput(std::string(PYTHON) + " -c " +
                          shellQuoted("from PIL import Image; d = Image.open('" + out +
                                      "').info.get('dpi', (0, 0)); print(round(d[0]), round(d[1]))"));
        EXPECT_EQ(read, std::to_string(c.dpi) + " " + std::to_string(c.dpi) + "\n") << c.name;
    }
}

// A cut file of any format read is refused in one line that says so in our
// words, none of the image library's own.
TEST(InterchangeIn, ACutImageIsRefusedInOneLineOfOurOwn) {
    pcxhost::Bitmap image = pcxhost::createBitmap(37, 23, 24);
    for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x) {
            uint8_t* p = pcxhost::rowOf(*image, y) + 3 * x;
            p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 11), p[2] = uint8_t((x * y) & 0xFF);
        }
    const struct {
        const char* name;
        int32_t format;
        const char* said;
    } cases[] = {
        {"cut.png", IFF_PNG, "the PNG file is cut short or damaged"},
        {"cut.jpg", IFF_JFIF_JPEG, "the JPEG file is cut short or damaged"},
        {"cut.tif", IFF_TIFF_ZIP, "the TIFF file is cut short or damaged"},
        {"cut.bmp", IFF_BMP, "the BMP file is cut short"},
        {"cut.ppm", IFF_PNM, "the PNM file is cut short or damaged"},
        {"cut.gif", IFF_GIF, "the GIF file is cut short or damaged"},
        {"cut.webp", IFF_WEBP, "the WebP file is cut short or damaged"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(pcxhost::encodeImage(*image, c.format, &bytes)) << c.name;
        const std::string path = scratchPath(c.name), out = scratchPath("cut.pcx");
        bytes.resize(bytes.size() / 2);
        writeFileBytes(path, Bytes(bytes.begin(), bytes.end()));
        const std::vector<std::string> args = {"save", path, out};
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 1) << describe(args, run);
        EXPECT_EQ(run.err, "pcxtool save: " + path + ": " + c.said + "\n") << c.name;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
}

}  // namespace
