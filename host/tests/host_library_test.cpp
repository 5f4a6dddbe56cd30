// The host library against the built filter: its callbacks, its depth
// conversion and its description of existing files.
#include <gtest/gtest.h>
#include <math.h>

#include <set>

#include "host/edit/edit.h"
#include "host/image/depth.h"
#include "host/image/documents.h"
#include "host/image/image_io.h"
#include "host/layout/layout.h"
#include "host/operations/callbacks.h"
#include "testing/host_pages.h"
#include "testing/load_host.h"
#include "testing/pixel_checks.h"
#include "tool_run.h"

namespace {

using pcxhost::Bitmap;
using pcxhost::Dither;

// A bitmap whose pixel (x, y) gets colour index pick(x, y) from `colours`
// (a palette of 2^depth entries), or, at 24 bits, that colour itself.
Bitmap makeImage(int32_t width, int32_t height, int32_t depth, const std::vector<pcxhost::Rgb>& colours,
                 uint32_t (*pick)(int32_t, int32_t, size_t)) {
    Bitmap image = pcxhost::createBitmap(width, height, depth);
    if (depth != 24) {
        // Callers pass at most 2^depth colours. Entries past the given ones stay as createBitmap
        // left them, yet the count is set to the full 2^depth, so 12 colours at 8 bits give a
        // paletteCount of 256.
        for (size_t i = 0; i < colours.size(); ++i) image->palette[i] = pcxhost::paletteEntry(colours[i]);
        image->paletteCount = 1u << depth;
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // The callback also gets the number of colours so that it can keep its result below
            // it; the result indexes `colours` directly at 24 bits and becomes the stored pixel
            // index at lower depths.
            uint32_t i = pick(x, y, colours.size());
            if (depth == 24) {
                uint8_t* p = pcxhost::rowOf(*image, y) + 3 * x;
                p[0] = colours[i].red, p[1] = colours[i].green, p[2] = colours[i].blue;
            } else {
                pcxhost::setPixelIndex(*image, x, y, i);
            }
        }
    return image;
}

// The factor 2 on y shifts the pattern from row to row: with n = 3, row 0 runs 0, 1, 2, 0 and row
// 1 runs 2, 0, 1, 2. With n = 2 the shift vanishes and the image is one-pixel vertical stripes.
uint32_t diagonal(int32_t x, int32_t y, size_t n) { return static_cast<uint32_t>((x + 2 * y) % n); }

// Gives n colours that differ from each other for n up to 256. The casts wrap modulo 256, and
// because 13 is odd, 255 - 13 * i takes a different red value for each i below 256. Entry 1 is
// (242, 69, 10); entry 20 wraps to red 251. Tests that compare colours instead of indexes depend
// on this distinctness.
std::vector<pcxhost::Rgb> spread(size_t n) {
    std::vector<pcxhost::Rgb> colours;
    for (size_t i = 0; i < n; ++i)
        colours.push_back({uint8_t(255 - 13 * i), uint8_t(40 + 29 * i % 200), uint8_t(7 * i + 3)});
    return colours;
}

// A smooth colour field of many thousand colours.
Bitmap photoLike(int32_t width, int32_t height) {
    // Both sides must be at least 2, since the gradients divide by width - 1 and height - 1.
    Bitmap image = pcxhost::createBitmap(width, height, 24);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = pcxhost::rowOf(*image, y) + 3 * x;
            // Red depends on x alone and green on y alone. At 96 by 64 both steps are larger than
            // 1 (255/95 and 255/63), so no two pixels share a red and green pair and the image has
            // 6144 colours.
            p[0] = uint8_t(x * 255 / (width - 1));
            p[1] = uint8_t(y * 255 / (height - 1));
            p[2] = uint8_t(128 + 100 * sin((x + y) * 0.1));
        }
    return image;
}

// Saves `source` under a scratch name and returns the path for reading back. The path is returned
// even when the save fails: the failure is recorded by EXPECT_EQ, because ASSERT_EQ cannot be used
// in a function that returns a value.
std::string savedPage(const std::string& name, const KernelBitmap& source, int32_t bpp,
                      Dither dither = Dither::ErrorDiffusion) {
    std::string path = scratchPath(name);
    pcxhost::SaveOptions options;
    options.bitsPerPixel = bpp;
    options.dither = dither;
    EXPECT_EQ(pcxhost::savePage(path, source, options), FLT_SUCCESS) << name;
    return path;
}

// --- callbacks ---

TEST(HostCallbacks, StoreRowCopiesRowsInsideTheBitmapAndDropsOthers) {
    Bitmap bitmap = pcxhost::createBitmap(8, 2, 8);
    uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The bitmap has rows 0 and 1, so these indexes lie just before it, just after it and far
    // beyond it. The callback still answers 1, the same answer it gives for a row it stores.
    for (int32_t index : {-1, 2, 1000}) EXPECT_EQ(pcxhost::storeRow(0, &bitmap->handle, row, 3, index, 1, 0), 1);
    // The range is height times bytesPerLine, so padding bytes at the row ends are covered as well
    // as pixels.
    for (int32_t i = 0; i < 2 * bitmap->handle.bytesPerLine; ++i) EXPECT_EQ(bitmap->pixels[i], 0) << i;
    EXPECT_EQ(pcxhost::storeRow(0, &bitmap->handle, row, 0xB, 1, 1, 0), 1);
    EXPECT_EQ(0, memcmp(pcxhost::rowOf(*bitmap, 1), row, 8));
    EXPECT_EQ(pcxhost::rowOf(*bitmap, 0)[0], 0);
    kernelReleaseBitmap(&bitmap->handle);
    // Row 0 would be a valid target on a live bitmap. After the release the handle still exists,
    // as `bitmap` owns it, and the callback must go on answering 1.
    EXPECT_EQ(pcxhost::storeRow(0, &bitmap->handle, row, 3, 0, 1, 0), 1);
}

// Plays the saver's part in the callback sequence: beginSave hands out the working copy, row
// buffer and palette, fetchRow fills the buffer one row at a time, and endSave takes everything
// back.
TEST(HostCallbacks, SaveCallbacksHandOverTheWorkingCopyAndReleaseIt) {
    // Three colours fit a 4-bit palette, so the conversion loses nothing and the rows below can be
    // compared exactly with the 24-bit source.
    Bitmap source = makeImage(5, 3, 24, spread(3), diagonal);
    const pcxhost::DepthConversion convert = [](const KernelBitmap& from, int32_t bitsPerPixel) {
        return pcxhost::convertDepth(from, bitsPerPixel, Dither::ErrorDiffusion);
    };
    pcxhost::SaveSource saved = pcxhost::saveSource(*source, convert);
    BitmapHandle* working = nullptr;
    uint8_t* rowBuffer = nullptr;
    SavePalette* palette = nullptr;
    // An arbitrary value that beginSave must leave as it is.
    uint32_t flags = 0x1234;
    ASSERT_EQ(pcxhost::beginSave(&saved.handle, &working, 4, &flags, &rowBuffer, 1, 0, 0, &palette), 1);
    EXPECT_EQ(flags, 0x1234u);
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(working->bitsPerPixel, 4);
    EXPECT_EQ(working->height, 3);
    for (int32_t y = 0; y < 3; ++y) {
        ASSERT_EQ(pcxhost::fetchRow(&saved.handle, working, rowBuffer, y, 1, 0, 0, 0, palette), 1);
        for (int32_t x = 0; x < 5; ++x) {
            // Two pixels share a byte, the even one in the high nibble: x = 2 reads byte 1 shifted
            // by 4, x = 3 reads byte 1 unshifted.
            uint32_t index = (rowBuffer[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
            // Colours are compared through the palette, since the conversion is free to choose
            // which index a colour gets.
            EXPECT_EQ(pcxhost::entryColour(palette->entries[index]), pcxhost::pixelColour(*source, x, y))
                << x << "," << y;
        }
    }
    // The image has rows 0 to 2. In contrast to storeRow, which answers 1 for rows it drops,
    // fetchRow must report a row outside the image with something other than 1.
    EXPECT_NE(pcxhost::fetchRow(&saved.handle, working, rowBuffer, 3, 1, 0, 0, 0, palette), 1);
    EXPECT_NE(pcxhost::fetchRow(&saved.handle, working, rowBuffer, -1, 1, 0, 0, 0, palette), 1);
    // endSave receives the addresses of the pointers so that it can clear them; a caller is left
    // with no pointer to released memory.
    pcxhost::endSave(&saved.handle, &working, &flags, &rowBuffer, &palette);
    EXPECT_EQ(working, nullptr);
    EXPECT_EQ(rowBuffer, nullptr);
    EXPECT_EQ(palette, nullptr);
}

// The row layouts the saver codes as they come: 24-bit red first, 1-bit most
// significant bit first, 4-bit high nibble first. Rows of two pixels code as
// literals, so the file holds them as they are, padded to even line lengths.
TEST(HostCallbacks, RowsReachTheFileInThePageLayout) {
    // At 24 bits the file holds a line plane by plane, so pixels (10, 20, 30) and (11, 21, 31)
    // become 10 11, 20 21, 30 31. At 1 bit, index 0 followed by seven 1s is 0x7F, then a pad byte.
    // At 4 bits, indexes 0 and 1 share the byte 0x01, again padded. No byte reaches 0xC0, where
    // PCX run markers start.
    struct Case {
        int32_t depth;
        std::vector<pcxhost::Rgb> colours;
        int32_t width;
        std::vector<uint8_t> coded;  // from byte 128 on
    } cases[] = {
        {24, {{10, 20, 30}, {11, 21, 31}}, 2, {10, 11, 20, 21, 30, 31}},
        {1, {{0, 0, 0}, {255, 255, 255}}, 8, {0x7F, 0x00}},
        {4, spread(16), 2, {0x01, 0x00}},
    };
    for (const Case& c : cases) {
        Bitmap image = makeImage(c.width, 1, c.depth, c.colours,
                                 [](int32_t x, int32_t, size_t) { return uint32_t(x == 0 ? 0 : 1); });
        std::string path = savedPage("layout" + std::to_string(c.depth) + ".pcx", *image, c.depth);
        Bytes file = readFileBytes(path);
        // This has to stop the test when the file is short, because the next line forms iterators
        // up to 128 + coded.size().
        ASSERT_GE(file.size(), 128 + c.coded.size()) << c.depth;
        EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 128 + c.coded.size()), c.coded) << c.depth;
    }
}

// The header keeps 16 signed bits of each resolution: the host hands the
// filter resolutions clamped to what they hold, so none reads back as another.
TEST(HostCallbacks, ResolutionsAreClampedToWhatTheHeaderHolds) {
    // Plain truncation to 16 bits would turn 65836 into 65836 - 65536 = 300, a believable
    // resolution, and 70000 into 4464. Clamping gives 32767 for both, and negative values become
    // 0.
    struct Case {
        int32_t given, saved;
    } cases[] = {{300, 300}, {32767, 32767}, {70000, 32767}, {65836, 32767}, {-5, 0}};
    for (const Case& c : cases) {
        Bitmap image = pcxhost::createBitmap(8, 1, 1);
        image->handle.xResolution = c.given;
        image->handle.yResolution = c.given;
        std::string path = savedPage("dpi.pcx", *image, 1);
        FileInfo info{};
        info.structSize = FILE_INFO_SIZE;
        ASSERT_EQ(pcxhost::describePage(path, 1, &info), FLT_SUCCESS);
        EXPECT_EQ(info.xResolution, c.saved) << c.given;
        EXPECT_EQ(info.yResolution, c.saved) << c.given;
    }
}

// --- depth conversion ---

TEST(DepthConversion, ColoursThatFitAreKeptExactlyThroughSaveAndLoad) {
    // paletteKept holds where a palette source goes to a palette depth at least as large as its
    // own. Going from 8 bits to 4 or 1 cannot keep places, as an index may exceed the smaller
    // palette, and a 24-bit image has no palette to keep.
    struct Case {
        const char* name;
        int32_t sourceDepth;
        size_t colours;
        int32_t saveDepth;
        bool paletteKept;  // the source's palette entries stand in the same places
    } cases[] = {
        {"1-bit at 1", 1, 2, 1, true},
        {"1-bit at 8", 1, 2, 8, true},
        {"4-bit at 4", 4, 16, 4, true},
        {"4-bit at 8", 4, 16, 8, true},
        {"2-bit at 4", 2, 4, 4, true},
        {"8-bit of 12 at 4", 8, 12, 4, false},
        {"8-bit of 200 at 8", 8, 200, 8, true},
        {"8-bit of 2 at 1", 8, 2, 1, false},
        {"24-bit of 5 at 4", 24, 5, 4, false},
        {"24-bit of 2 at 1", 24, 2, 1, false},
        {"24-bit of 256 at 8", 24, 256, 8, false},
        {"8-bit at 24", 8, 200, 24, false},
    };
    for (const Case& c : cases) {
        // The width of 37 makes rows end inside a byte below 8 bits: 37 pixels take 18.5 bytes at
        // 4 bits and 4.625 at 1 bit, so the handling of partly filled bytes is exercised.
        Bitmap source = makeImage(37, 9, c.sourceDepth, spread(c.colours), diagonal);
        // The conversion is tried on its own before the save, so a lost colour can be traced
        // either to the conversion or to the way through the file.
        Bitmap working = pcxhost::convertDepth(*source, c.saveDepth, Dither::ErrorDiffusion);
        ASSERT_TRUE(working) << c.name;
        EXPECT_EQ(working->handle.bitsPerPixel, c.saveDepth) << c.name;
        EXPECT_TRUE(sameColours(*source, *working)) << c.name << ", working copy";
        if (c.paletteKept) {
            for (size_t i = 0; i < c.colours; ++i)
                EXPECT_EQ(pcxhost::entryColour(working->palette[i]), spread(c.colours)[i]) << c.name << " entry " << i;
        }
        // `&c - cases` is the case's position in the array and gives each case its own file. It
        // works because the loop takes `c` by reference; a copy would have an unrelated address.
        Bitmap back =
            hostPage(savedPage(std::string("fit") + std::to_string(&c - cases) + ".pcx", *source, c.saveDepth));
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(back->handle.bitsPerPixel, c.saveDepth) << c.name;
        EXPECT_TRUE(sameColours(*source, *back)) << c.name << ", loaded back";
    }
}

TEST(DepthConversion, GreyImagesKeepTheirLevels) {
    // 8-bit grey (no palette of its own in the PNG) as Leptonica gives it: a grey ramp palette.
    Bitmap ramp = pcxhost::createBitmap(256, 4, 8);
    for (uint32_t i = 0; i < 256; ++i) ramp->palette[i] = pcxhost::paletteEntry({uint8_t(i), uint8_t(i), uint8_t(i)});
    // Index equals column, so each row holds the 256 grey levels once, and a level that is merged
    // or shifted shows up in the comparison.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 256; ++x) pcxhost::rowOf(*ramp, y)[x] = uint8_t(x);
    std::string png = scratchPath("grey.png");
    std::string problem;
    ASSERT_TRUE(pcxhost::writeImage(*ramp, png, pcxhost::imageFormatFor(png), &problem)) << problem;
    Bitmap read = pcxhost::readImage(png);
    ASSERT_TRUE(read);
    EXPECT_TRUE(sameColours(*ramp, *read)) << "grey PNG read";
    EXPECT_TRUE(sameColours(*ramp, *hostPage(savedPage("grey.pcx", *read, 8)))) << "grey saved at 8";
}

TEST(DepthConversion, QuantisedPagesLoadBackWithinTheirDepthAndCloseToTheSource) {
    Bitmap photo = photoLike(96, 64);
    // Guards the premise of the test: with more colours than a palette can hold, the save has to
    // quantise.
    ASSERT_GT(coloursOf(*photo).size(), 4000u);
    // The lower limit on colours catches a palette that collapses to a few entries, which the
    // 2^depth limit would let through. It asks for half the palette at 8 bits (128 of 256) and
    // three quarters at 4 bits (12 of 16). The error limits are slightly tighter for Threshold,
    // since diffusion moves single pixels away from their nearest colour to keep the local
    // average.
    struct Case {
        int32_t depth;
        Dither dither;
        size_t fewestColours;
        double worstMeanError;
    } cases[] = {
        {8, Dither::ErrorDiffusion, 128, 10},
        {8, Dither::Threshold, 128, 9},
        {4, Dither::ErrorDiffusion, 12, 30},
        {4, Dither::Threshold, 12, 28},
    };
    for (const Case& c : cases) {
        std::string what = std::to_string(c.depth) + " bits, dither " + std::to_string(int(c.dither));
        Bitmap back = hostPage(savedPage("q" + std::to_string(&c - cases) + ".pcx", *photo, c.depth, c.dither));
        ASSERT_TRUE(back) << what;
        EXPECT_EQ(back->handle.bitsPerPixel, c.depth) << what;
        size_t colours = coloursOf(*back).size();
        EXPECT_LE(colours, size_t{1} << c.depth) << what;
        EXPECT_GE(colours, c.fewestColours) << what;
        EXPECT_LT(meanError(*photo, *back), c.worstMeanError) << what;
    }
}

TEST(DepthConversion, OneBitByErrorDiffusionKeepsToneAndByThresholdCutsAtMidGrey) {
    // A left-to-right grey ramp, 0 to 255.
    Bitmap ramp = pcxhost::createBitmap(256, 32, 24);
    // Setting the three bytes of a pixel to x makes it the grey (x, x, x).
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 256; ++x) memset(pcxhost::rowOf(*ramp, y) + 3 * x, x, 3);
    Bitmap diffused = hostPage(savedPage("fs.pcx", *ramp, 1, Dither::ErrorDiffusion));
    Bitmap cut = hostPage(savedPage("cut.pcx", *ramp, 1, Dither::Threshold));
    ASSERT_TRUE(diffused && cut);
    std::set<uint32_t> blackAndWhite = {0x000000, 0xFFFFFF};
    EXPECT_EQ(coloursOf(*diffused), blackAndWhite);
    EXPECT_EQ(coloursOf(*cut), blackAndWhite);
    // Tone is measured as the share of white pixels in eight bands of 32 columns. Band 0 averages
    // grey 15.5, which is 0.061 of 255; band 7 averages 239.5, or 0.939. Each band has 1024
    // pixels, so the tolerance of 0.08 allows about 82 pixels either way.
    for (int32_t band = 0; band < 8; ++band) {
        double white = 0;
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = band * 32; x < band * 32 + 32; ++x)
                white += pcxhost::pixelColour(*diffused, x, y).red == 255;
        double expected = (band * 32 + 15.5) / 255.0;
        EXPECT_NEAR(white / (32 * 32), expected, 0.08) << "band " << band;
    }
    // The source rows are identical and the cut looks at each pixel alone, so one row is sampled:
    // 127 must give black and 128 white.
    for (int32_t x = 0; x < 256; ++x) EXPECT_EQ(pcxhost::pixelColour(*cut, x, 7).red, x < 128 ? 0 : 255) << x;
}

TEST(DepthConversion, DitherNamesParse) {
    // Starts at the value not expected first, so the first parse passes only if it really writes
    // its result. The same holds for the second parse, which has to change it back.
    Dither r = Dither::Threshold;
    EXPECT_TRUE(pcxhost::parseDither("error-diffusion", &r));
    EXPECT_EQ(r, Dither::ErrorDiffusion);
    EXPECT_TRUE(pcxhost::parseDither("threshold", &r));
    EXPECT_EQ(r, Dither::Threshold);
    // Names match exactly, with case: "Threshold" is refused although "threshold" is accepted.
    for (const char* name : {"", "floyd", "Threshold", "none"}) EXPECT_FALSE(pcxhost::parseDither(name, &r)) << name;
}

// --- describing existing files ---

Bytes tinyPage(uint8_t version = 5) {
    // A 1-bit page of two lines, eight pixels each. The pixels of a line fill one byte and PCX
    // lines have an even length, hence planeBytesPerLine of 2 and the zero after 0xAA and 0x55.
    PcxFields fields;
    fields.version = version;
    fields.bitsPerPlane = 1;
    fields.xMax = 7;
    fields.yMax = 1;
    fields.planeBytesPerLine = 2;
    return joinBytes({pcxHeaderBytes(fields), rleCode(Bytes{0xAA, 0, 0x55, 0})});
}

// Separates recognising the format from being able to read page 1. A DCX file counts its pages and
// succeeds although its first page is unusable, and so does a PCX file of an unsupported version,
// while files with no PCX or DCX marking give FLT_ERR_FORMAT.
TEST(DescribeFile, FilesOfThisFormatAreOursEvenWithADamagedFirstPage) {
    Bytes damaged = tinyPage();
    damaged[0] = 0;  // no PCX marker
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t result;
        int32_t pages;
    } cases[] = {
        {"sound DCX", dcxFileBytes({tinyPage(), tinyPage(), tinyPage()}), FLT_SUCCESS, 3},
        {"DCX, page 1 damaged", dcxFileBytes({damaged, tinyPage(), tinyPage()}), FLT_SUCCESS, 3},
        {"DCX, page 1 of version 9", dcxFileBytes({tinyPage(9), tinyPage()}), FLT_SUCCESS, 2},
        {"PCX of version 9", tinyPage(9), FLT_SUCCESS, 1},
        {"sound PCX", tinyPage(), FLT_SUCCESS, 1},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, FLT_ERR_FORMAT, 0},
        {"empty", Bytes{}, FLT_ERR_FORMAT, 0},
    };
    for (const Case& c : cases) {
        // The names have no extension, so the answer has to come from the bytes.
        std::string path = scratchPath(std::string("describe") + std::to_string(&c - cases));
        writeFileBytes(path, c.bytes);
        FileInfo info{};
        // structSize is filled in before the call. totalPages goes in as 1 and must come out as
        // the file's own count, 3 for the first case.
        info.structSize = FILE_INFO_SIZE;
        info.totalPages = 1;
        EXPECT_EQ(pcxhost::describeFile(path.c_str(), &info, FILE_INFO_SIZE, 0, 0), c.result) << c.name;
        if (c.result == FLT_SUCCESS) {
            EXPECT_EQ(info.format, uint32_t{FORMAT_PCX}) << c.name;
            EXPECT_EQ(info.totalPages, c.pages) << c.name;
        }
    }
    // A file that cannot be opened has its own error, distinct from a file of another format.
    FileInfo info{};
    EXPECT_EQ(pcxhost::describeFile(scratchPath("missing").c_str(), &info, FILE_INFO_SIZE, 0, 0), FLT_ERR_OPEN);
}

// Appending must treat a damaged DCX file as an existing document to extend; taking it for a
// foreign file and writing it anew would lose the pages already there.
TEST(DescribeFile, AnAppendToADcxFileWhoseFirstPageIsDamagedKeepsEveryPage) {
    Bytes damaged = tinyPage();
    damaged[1] = 9;  // a version fltInfo refuses
    Bytes before = dcxFileBytes({damaged, tinyPage(), tinyPage()});
    std::string path = scratchPath("appended.dcx");
    writeFileBytes(path, before);
    Bitmap page = makeImage(8, 2, 1, {{0, 0, 0}, {255, 255, 255}}, diagonal);
    pcxhost::SaveOptions options;
    options.bitsPerPixel = 1;
    options.placement = pcxhost::Placement::Append;
    ASSERT_EQ(pcxhost::savePage(path, *page, options), FLT_SUCCESS);
    Bytes after = readFileBytes(path);
    // A DCX file starts with a 4-byte marker and 1024 page offsets of 4 bytes, 4100 bytes
    // together. The append has to change that directory, so the comparison covers what follows it.
    // The larger size asserted here also keeps the iterators inside `after`.
    ASSERT_GT(after.size(), before.size());
    // Every page's bytes stay where they were; the directory lists a fourth page.
    EXPECT_EQ(Bytes(after.begin() + 4100, after.begin() + before.size()), Bytes(before.begin() + 4100, before.end()));
    EXPECT_EQ(pcxhost::readFileStart(path).pageCount, 4);
    // The append has changed the file at `path`, so the earlier bytes are written out again to
    // load the old pages for comparison. Page 1 is left out because its version is one that is
    // refused.
    std::string original = scratchPath("original.dcx");
    writeFileBytes(original, before);
    for (int32_t p = 2; p <= 3; ++p) {
        Bitmap was = hostPage(original, p), is = hostPage(path, p);
        ASSERT_TRUE(was && is);
        EXPECT_TRUE(sameColours(*was, *is)) << "page " << p;
    }
    Bitmap added = hostPage(path, 4);
    ASSERT_TRUE(added);
    EXPECT_TRUE(sameColours(*page, *added)) << "page 4";
}

}  // namespace

// --- multi-page documents ---

// Pages of every depth a host bitmap has, one at a resolution of unequal axes.
struct DocumentPages {
    std::vector<Bitmap> owned;
    // Points into the bitmaps held by `owned`, so it is valid only while this struct lives.
    std::vector<const KernelBitmap*> pages;
    DocumentPages() {
        // The order of the pages matters to the tests below: index 0 is the 1-bit page with
        // unequal resolutions and index 3 the 24-bit one. White stands at index 0 here, so an
        // encoder that assumed 0 is black would give an inverted page.
        owned.push_back(makeImage(64, 40, 1, {{255, 255, 255}, {0, 0, 0}}, diagonal));
        owned.push_back(makeImage(30, 20, 4, spread(16), diagonal));
        owned.push_back(makeImage(40, 30, 8, spread(200), diagonal));
        owned.push_back(photoLike(32, 24));
        const int32_t resolutions[][2] = {{200, 100}, {96, 96}, {150, 150}, {72, 72}};
        for (size_t i = 0; i < owned.size(); ++i) {
            owned[i]->handle.xResolution = resolutions[i][0];
            owned[i]->handle.yResolution = resolutions[i][1];
            pages.push_back(owned[i].get());
        }
    }
};

TEST(Documents, MultiPageTiffKeepsEveryPageItsPixelsAndResolutionGroup4ForOneBit) {
    DocumentPages source;
    std::string tiff = scratchPath("all.tif"), problem;
    ASSERT_TRUE(pcxhost::writeDocument(source.pages, tiff, pcxhost::encodeTiff, 0, &problem)) << problem;
    std::vector<TiffFrame> frames = pillowFrames(tiff);
    // Must stop the test on a mismatch, since the loop uses the same index for both lists.
    ASSERT_EQ(frames.size(), source.pages.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i].image) << i;
        EXPECT_TRUE(sameColours(*source.pages[i], *frames[i].image)) << "frame " << i;
        EXPECT_EQ(frames[i].compression, i == 0 ? "group4" : "tiff_adobe_deflate") << i;
        EXPECT_NEAR(frames[i].xdpi, source.pages[i]->handle.xResolution, 0.01) << i;
        EXPECT_NEAR(frames[i].ydpi, source.pages[i]->handle.yResolution, 0.01) << i;
    }
}

TEST(Documents, PdfPagesAreSizedFromBothResolutionsAndKeepTheirPixels) {
    DocumentPages source;
    // Quality 0 keeps pages lossless; 80 turns the 24-bit page into JPEG and leaves the others as
    // they were.
    for (int quality : {0, 80}) {
        std::string pdf = scratchPath("all-" + std::to_string(quality) + ".pdf"), problem;
        ASSERT_TRUE(pcxhost::writeDocument(source.pages, pdf, pcxhost::encodePdf, quality, &problem)) << problem;
        std::vector<PdfPage> pages = popplerPages(pdf);
        ASSERT_EQ(pages.size(), source.pages.size()) << quality;
        for (size_t i = 0; i < pages.size(); ++i) {
            const BitmapHandle& h = source.pages[i]->handle;
            std::string what = "quality " + std::to_string(quality) + " page " + std::to_string(i + 1);
            // A PDF point is 1/72 inch. The first page, 64 by 40 pixels at 200 by 100 dpi, must
            // come out 23.04 points wide and 28.8 high; using one resolution for both axes would
            // distort it.
            EXPECT_NEAR(pages[i].width, 72.0 * h.width / h.xResolution, 0.5) << what;
            EXPECT_NEAR(pages[i].height, 72.0 * h.height / h.yResolution, 0.5) << what;
            // Palette pages stay indexed in Flate even with a JPEG quality.
            EXPECT_EQ(pages[i].encoding, i == 0 ? "ccitt" : quality && i == 3 ? "jpeg" : "image") << what;
            ASSERT_TRUE(pages[i].image) << what;
            if (i == 0) {
                // The coarser axis is sampled up: every source row twice.
                Bitmap doubled = pcxhost::createBitmap(h.width, 2 * h.height, 1);
                doubled->palette[0] = source.pages[0]->palette[0], doubled->palette[1] = source.pages[0]->palette[1];
                // The first page has 200 dpi across and 100 down, a factor of 2, so its 40 rows
                // become 80. y / 2 rounds down and takes rows 6 and 7 both from source row 3.
                for (int32_t y = 0; y < 2 * h.height; ++y)
                    for (int32_t x = 0; x < h.width; ++x)
                        pcxhost::setPixelIndex(*doubled, x, y, pcxhost::pixelIndex(*source.pages[0], x, y / 2));
                EXPECT_TRUE(sameColours(*doubled, *pages[i].image)) << what;
            } else if (quality == 0) {
                EXPECT_TRUE(sameColours(*source.pages[i], *pages[i].image)) << what;
            } else {
                // The margin is needed for the JPEG page, which cannot match exactly; the two
                // palette pages also pass through this branch when a quality is set.
                EXPECT_LT(meanError(*source.pages[i], *pages[i].image), 12.0) << what;
            }
        }
    }
}

TEST(Documents, NoPagesOrABadQualityIsRefusedAndNothingWritten) {
    DocumentPages source;
    std::string pdf = scratchPath("none.pdf"), problem;
    EXPECT_FALSE(pcxhost::writeDocument({}, pdf, pcxhost::encodePdf, 0, &problem));
    // 101 is just above the top of the quality range. Both refused calls name the same path, so a
    // single look afterwards shows whether either left a file.
    EXPECT_FALSE(pcxhost::writeDocument(source.pages, pdf, pcxhost::encodePdf, 101, &problem));
    EXPECT_FALSE(fileExists(pdf));
    // The extension is matched without regard to case, and a directory in front of the name does
    // not disturb it.
    const pcxhost::FileFormat* pdfFormat = pcxhost::fileFormatOf("a/B.PDF");
    const pcxhost::FileFormat* tiffFormat = pcxhost::fileFormatOf("x.tiff");
    const pcxhost::FileFormat* pngFormat = pcxhost::fileFormatOf("x.png");
    ASSERT_TRUE(pdfFormat && tiffFormat && pngFormat);
    EXPECT_EQ(pdfFormat->document, pcxhost::encodePdf);
    EXPECT_EQ(tiffFormat->document, pcxhost::encodeTiff);
    // PNG is a known format without a document encoder, so a null `document` marks a format that
    // cannot take several pages.
    EXPECT_EQ(pngFormat->document, nullptr);
}
