// pcxtool over archives: multi-page documents out and in, pages moved as
// their bytes, many files at once, contact sheets and what info tells of a
// DOS-era page.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "host/image/documents.h"
#include "host/image/image_io.h"
#include "host/inspect/inspect.h"
#include "host/layout/layout.h"
#include "host/operations/filter_host.h"
#include "testing/host_pages.h"
#include "testing/load_host.h"
#include "testing/pixel_checks.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// A w x h page of the given depth whose pixels vary with x and y (at 24 bits
// in colour, below through a palette of distinct colours), at xres x yres dpi.
pcxhost::Bitmap patterned(int32_t w, int32_t h, int32_t depth, int32_t xres, int32_t yres, uint8_t tint = 0) {
    pcxhost::Bitmap image = pcxhost::createBitmap(w, h, depth);
    image->handle.xResolution = xres;
    image->handle.yResolution = yres;
    // Gives 2, 16 or 256 entries for 1, 4 and 8 bits, and 0 for 24 bits, which skips the palette
    // loop and leaves the palette count as it was created.
    uint32_t entries = depth == 24 ? 0 : 1u << depth;
    // At 4 and 8 bits the entries stay distinct although the bytes wrap: green falls by one per
    // index, so even 256 entries differ. With two entries, index 0 is white and 1 is black
    // whatever the tint.
    for (uint32_t i = 0; i < entries; ++i)
        image->palette[i] = pcxhost::paletteEntry(
            entries == 2 ? pcxhost::Rgb{uint8_t(i ? 0 : 255), uint8_t(i ? 0 : 255), uint8_t(i ? 0 : 255)}
                         : pcxhost::Rgb{uint8_t(i * 37 + tint), uint8_t(255 - i), uint8_t(i * 11)});
    if (entries != 0) image->paletteCount = entries;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (depth == 24) {
                uint8_t* p = pcxhost::rowOf(*image, y) + 3 * x;
                // The bytes are red, green, blue, and the casts keep only the low eight bits: at x
                // 32, y 19 the product 608 is stored as 96.
                p[0] = uint8_t(x * 5 + tint), p[1] = uint8_t(y * 7), p[2] = uint8_t(x * y);
            } else {
                // The remainder keeps the index inside the palette. At one bit this gives a
                // checkerboard, and at four bits each row starts three entries further on, so a
                // shifted or swapped row shows. The tint moves every index by the same amount.
                pcxhost::setPixelIndex(*image, x, y, uint32_t(x + 3 * y + tint) % entries);
            }
        }
    return image;
}

std::string writtenPng(const std::string& name, const KernelBitmap& image) {
    // The format is chosen from the path, so the name must carry its extension. A failed write is
    // recorded but the path is still returned, and the caller's next step then fails as well.
    std::string path = scratchPath(name), problem;
    EXPECT_TRUE(pcxhost::writeImage(image, path, pcxhost::imageFormatFor(path), &problem)) << problem;
    return path;
}

void run(const std::vector<std::string>& args, int expected = 0) {
    // A status other than the expected one is recorded without ending the test, so later checks
    // still run on whatever the command left.
    ToolRun result = pcxtool(args);
    EXPECT_EQ(result.status, expected) << describe(args, result);
}

// The bytes of each page of a PCX or DCX file, as its layout gives them.
std::vector<Bytes> pageBytes(const std::string& file) {
    // The layout's offsets count from the start of the file, so they index the whole file's bytes
    // directly. Each slice stops at the page's used end rather than at the end of its range, so
    // that bytes a page does not use play no part in comparisons.
    pcxhost::FileLayout layout;
    EXPECT_TRUE(pcxhost::inspectFile(file, &layout)) << layout.problem;
    Bytes all = readFileBytes(file);
    std::vector<Bytes> pages;
    for (const pcxhost::PageLayout& page : layout.pages)
        pages.emplace_back(all.begin() + page.range.begin, all.begin() + page.usedEnd);
    return pages;
}

// A DCX of a 1-bit fax page (204 x 98 dpi), a 4-, an 8- and a 24-bit page.
std::string everyDepthDcx(std::vector<pcxhost::Bitmap>* sources) {
    std::string dcx = scratchPath("depths.dcx");
    const int32_t depths[] = {1, 4, 8, 24};
    for (int32_t i = 0; i < 4; ++i) {
        // The fax page is made apart because 72 * i would give it a resolution of 0. The others
        // come out 31, 32 and 33 pixels wide at 72, 144 and 216 dpi. The fax page's 68 pixels take
        // eight and a half bytes, so its rows end inside a byte.
        sources->push_back(i == 0 ? patterned(68, 20, 1, 204, 98) : patterned(30 + i, 20, depths[i], 72 * i, 72 * i));
        std::string png = writtenPng("depth" + std::to_string(i) + ".png", *sources->back());
        // The first --append has no file to add to and must create it. Appending in loop order
        // keeps sources[i] the original of page i + 1, which callers rely on.
        run({"save", png, dcx, "--append", "--bpp", std::to_string(depths[i])});
    }
    return dcx;
}

}  // namespace

TEST(PcxtoolArchive, ADcxOfEveryDepthBecomesOneTiffAndOnePdf) {
    std::vector<pcxhost::Bitmap> sources;
    std::string dcx = everyDepthDcx(&sources);
    std::string tiff = scratchPath("all.tif"), pdf = scratchPath("all.pdf");
    run({"extract", dcx, "--all", "-o", tiff});
    run({"extract", dcx, "--all", "-o", pdf});
    std::vector<TiffFrame> frames = pillowFrames(tiff);
    // The counts are asserted, not just expected, because the loop below indexes both vectors up
    // to 3.
    ASSERT_EQ(frames.size(), 4u);
    std::vector<PdfPage> pages = popplerPages(pdf);
    ASSERT_EQ(pages.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const BitmapHandle& h = sources[i]->handle;
        ASSERT_TRUE(frames[i].image && pages[i].image) << i;
        EXPECT_TRUE(sameColours(*sources[i], *frames[i].image)) << "TIFF page " << i + 1;
        // Only the 1-bit page is expected in fax coding, here and in the PDF; the palette and
        // colour pages are expected in lossless Deflate, so their colours can be compared exactly.
        EXPECT_EQ(frames[i].compression, i == 0 ? "group4" : "tiff_adobe_deflate") << i;
        EXPECT_NEAR(frames[i].ydpi, h.yResolution, 0.01) << i;
        // Each PDF page has its true size, the fax page too, from both resolutions.
        EXPECT_NEAR(pages[i].width, 72.0 * h.width / h.xResolution, 0.5) << i;
        // For the fax page this is 72 * 20 / 98, about 14.7 points high, beside a width of 72 * 68
        // / 204 = 24 points. Using one resolution for both directions would miss by far more than
        // the half point allowed.
        EXPECT_NEAR(pages[i].height, 72.0 * h.height / h.yResolution, 0.5) << i;
        EXPECT_EQ(pages[i].encoding, i == 0 ? "ccitt" : "image") << i;
        // The fax page is left out because its image in the PDF has more rows than the source, so
        // a pixel by pixel comparison cannot hold.
        if (i > 0) {
            EXPECT_TRUE(sameColours(*sources[i], *pages[i].image)) << "PDF page " << i + 1;
        }
    }
    // The fax page's rows are repeated up to 204 dpi: same width, every row there.
    EXPECT_EQ(pages[0].image->handle.width, 68);
    // 20 rows * 204 / 98 is 41.6, rounded to 42.
    EXPECT_EQ(pages[0].image->handle.height, 42);
    // JPEG on request, for the page without a palette only.
    std::string jpeg = scratchPath("jpeg.pdf");
    // Pages 3 and 4 are the 8-bit and the 24-bit one, so the first page of this PDF must stay
    // lossless although a JPEG quality was given.
    run({"extract", dcx, "--page", "3-4", "-o", jpeg, "--jpeg-quality", "85"});
    std::vector<PdfPage> lossy = popplerPages(jpeg);
    ASSERT_EQ(lossy.size(), 2u);
    EXPECT_EQ(lossy[0].encoding, "image");
    EXPECT_EQ(lossy[1].encoding, "jpeg");
}

TEST(PcxtoolArchive, AFivePageTiffIsAppendedAndInsertedWhole) {
    std::vector<pcxhost::Bitmap> owned;
    // These pointers do not own the images; owned must outlive them, and does so to the end of the
    // test.
    std::vector<const KernelBitmap*> five;
    for (uint8_t i = 0; i < 5; ++i) {
        // Tints of 0, 40, 80, 120 and 160 make the five pages differ from one another, so a page
        // in the wrong place fails the colour comparison.
        owned.push_back(patterned(24, 16, 8, 96, 96, uint8_t(40 * i)));
        five.push_back(owned.back().get());
    }
    std::string tiff = scratchPath("five.tif"), problem;
    ASSERT_TRUE(pcxhost::writeDocument(five, tiff, pcxhost::encodeTiff, 0, &problem)) << problem;
    std::string first = writtenPng("first.png", *patterned(10, 10, 24, 72, 72, 1));
    std::string second = writtenPng("second.png", *patterned(12, 10, 24, 72, 72, 2));
    for (const char* placement : {"--append", "--insert"}) {
        std::string dcx = scratchPath(std::string("target") + placement + ".dcx");
        // Both targets start with the same two pages, so the two placements differ only in where
        // the five TIFF pages land.
        run({"save", first, dcx, "--append"});
        run({"save", second, dcx, "--append"});
        bool insert = std::string(placement) == "--insert";
        std::vector<std::string> args = {"save", tiff, dcx, placement};
        if (insert) args.insert(args.end(), {"--page", "2"});
        ToolRun saved = pcxtool(args);
        ASSERT_EQ(saved.status, 0) << describe(args, saved);
        // Appending after two pages gives 3 to 7; inserting at page 2 gives 2 to 6 and pushes the
        // old page 2 to 7. The status text must tell the place of the whole group, not of one
        // page.
        EXPECT_NE(saved.out.find(insert ? "pages 2-6 of 7" : "pages 3-7 of 7"), std::string::npos) << saved.out;
        int32_t count = 0;
        ASSERT_EQ(pcxhost::countPages(dcx, &count), FLT_SUCCESS);
        ASSERT_EQ(count, 7);
        int32_t at = insert ? 2 : 3;
        for (int32_t k = 0; k < 5; ++k)
            EXPECT_TRUE(sameColours(*five[size_t(k)], *hostPage(dcx, at + k))) << placement << " page " << at + k;
        EXPECT_TRUE(sameColours(*pcxhost::readImage(first), *hostPage(dcx, 1))) << placement;
        EXPECT_TRUE(sameColours(*pcxhost::readImage(second), *hostPage(dcx, insert ? 7 : 2))) << placement;
    }
    // --pages picks input pages; --replace takes one.
    std::string picked = scratchPath("picked.dcx");
    // The order asked for is kept, not sorted: input page 4 becomes page 1 and input page 2
    // becomes page 2.
    run({"save", tiff, picked, "--pages", "4,2"});
    EXPECT_TRUE(sameColours(*five[3], *hostPage(picked, 1)));
    EXPECT_TRUE(sameColours(*five[1], *hostPage(picked, 2)));
    // Five pages for one place is a usage error, status 2, while asking for page 6 of a five-page
    // file fails with status 1. Picking a single page makes the same --replace valid.
    run({"save", tiff, picked, "--replace", "--page", "1"}, 2);
    run({"save", tiff, picked, "--pages", "6"}, 1);
    run({"save", tiff, picked, "--replace", "--page", "1", "--pages", "5"});
    EXPECT_TRUE(sameColours(*five[4], *hostPage(picked, 1)));
}

TEST(PcxtoolArchive, EveryFrameOfAnAnimatedGifIsSaved) {
    std::string gif = scratchPath("moving.gif");
    // Three frames: the second draws only a square over the first, the third
    // is drawn on what disposal to the background leaves.
    std::string script =
        "import sys\nfrom PIL import Image\n"
        "a = Image.new('RGB', (20, 10), (200, 0, 0)); b = a.copy(); b.paste((0, 0, 200), (0, 0, 5, 5))\n"
        "c = Image.new('RGB', (20, 10), (0, 150, 0))\n"
        "a.save(sys.argv[1], save_all=True, append_images=[b, c], duration=100, loop=0)\n";
    // The echo runs only if Python succeeded, so empty output means that no GIF was made.
    ASSERT_FALSE(
        commandOutput("/usr/bin/python3 -c " + shellQuoted(script) + " " + shellQuoted(gif) + " && echo ok").empty());
    std::string dcx = scratchPath("frames.dcx");
    // With neither a placement nor --pages, all the frames go into the new DCX.
    run({"save", gif, dcx});
    int32_t count = 0;
    ASSERT_EQ(pcxhost::countPages(dcx, &count), FLT_SUCCESS);
    ASSERT_EQ(count, 3);
    pcxhost::Bitmap second = hostPage(dcx, 2), third = hostPage(dcx, 3);
    EXPECT_EQ(second->handle.bitsPerPixel, 8);
    EXPECT_EQ(pcxhost::pixelColour(*hostPage(dcx, 1), 2, 2), (pcxhost::Rgb{200, 0, 0}));
    EXPECT_EQ(pcxhost::pixelColour(*second, 2, 2), (pcxhost::Rgb{0, 0, 200}));
    // This point lies outside the 5 x 5 square, so its red can only come from the first frame: a
    // frame saved without being drawn over the one before would fail here.
    EXPECT_EQ(pcxhost::pixelColour(*second, 10, 8), (pcxhost::Rgb{200, 0, 0}));
    EXPECT_EQ(pcxhost::pixelColour(*third, 2, 2), (pcxhost::Rgb{0, 150, 0}));
}

TEST(PcxtoolArchive, MergeSplitAndSaveMovePagesAsTheirBytes) {
    std::string dcx = sampleDcx("three.dcx");
    std::string single = scratchPath("single.pcx");
    // One single-page PCX file beside the DCX, so that merge and save are tried on both kinds of
    // input.
    run({"save", sample("palette.png"), single});
    std::vector<Bytes> source = pageBytes(dcx);
    ASSERT_EQ(source.size(), 3u);
    std::string pattern = scratchPath("page-%03d.pcx");
    run({"split", dcx, "-o", pattern});
    for (int32_t i = 1; i <= 3; ++i) {
        char name[16];
        snprintf(name, sizeof name, "page-%03d.pcx", i);
        std::string page = fs::path(pattern).parent_path() / name;
        // The whole split file is compared with the page's slice of the DCX, so even one byte
        // added, dropped or recoded shows. The colour check after it proves that the file also
        // stands alone as an image.
        EXPECT_EQ(readFileBytes(page), source[size_t(i) - 1]) << name;
        EXPECT_TRUE(sameColours(*hostPage(dcx, i), *hostPage(page, 1))) << name;
    }
    std::string merged = scratchPath("merged.dcx");
    std::string third = fs::path(pattern).parent_path() / "page-003.pcx";
    // The inputs are given out of their natural order: page 3, the single file, then all three
    // pages. The result must follow the arguments, with 1 + 1 + 3 = 5 pages.
    run({"merge", third, single, dcx, "-o", merged});
    std::vector<Bytes> pages = pageBytes(merged);
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages[0], source[2]);
    EXPECT_EQ(pages[1], readFileBytes(single));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pages[2 + i], source[i]) << i;
    EXPECT_TRUE(sameColours(*hostPage(single, 1), *hostPage(merged, 2)));
    // save takes DCX pages as they are, and recodes only at another depth.
    std::string target = scratchPath("target.dcx");
    run({"save", single, target, "--append"});
    // Two pages inserted at page 1 must keep their own order and push the existing page to third
    // place.
    run({"save", dcx, target, "--insert", "--page", "1", "--pages", "2-3"});
    std::vector<Bytes> placed = pageBytes(target);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0], source[1]);
    EXPECT_EQ(placed[1], source[2]);
    EXPECT_EQ(placed[2], readFileBytes(single));
    // The target has three pages by now, so the recoded one becomes page 4, which is index 3 in
    // its list of page bytes.
    run({"save", dcx, target, "--append", "--pages", "3", "--bpp", "8"});
    pcxhost::Bitmap recoded = hostPage(target, 4);
    EXPECT_EQ(recoded->handle.bitsPerPixel, 8);
    EXPECT_NE(pageBytes(target)[3], source[2]);
    // A damaged page is taken as it stands, copied or recoded, and said so.
    Bytes cut = readFileBytes(single);
    cut.resize(cut.size() / 2);
    std::string damaged = scratchPath("cut.pcx");
    writeFileBytes(damaged, cut);
    for (const char* bpp : {"8", "24"}) {
        std::string out = scratchPath(std::string("cut-") + bpp + ".pcx");
        ToolRun saved = pcxtool({"save", damaged, out, "--bpp", bpp});
        EXPECT_EQ(saved.status, 0) << saved.err;
        // The message is matched only up to the row number, since that row depends on how the rows
        // before the cut were coded.
        EXPECT_NE(saved.err.find("cut.pcx page 1 is damaged (its data ends in row "), std::string::npos)
            << bpp << ": " << saved.err;
    }
}

TEST(PcxtoolArchive, ABatchGoesOnPastADamagedFileAndNamesIt) {
    std::string good = sampleDcx("good.dcx");
    std::string folder = fs::path(good).parent_path() / "in";
    fs::create_directory(folder);
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i) {
        std::string name = folder + "/fax" + std::to_string(i) + ".dcx";
        // All ten inputs hold the same pages, so their outputs can be told apart by name only and
        // the names carry the check.
        fs::copy_file(good, name);
        files.push_back(name);
    }
    // One in the middle cut short inside its directory's pages.
    Bytes bytes = readFileBytes(files[4]);
    // The cut leaves the beginning of page 1 but not pages 2 and 3, which is why only fax4's
    // outputs for those two are checked to be absent below.
    bytes.resize(5000);
    writeFileBytes(files[4], bytes);
    std::map<std::string, std::string> outputs[2];
    std::string printed[2];
    // The first pass runs one job and serves as the reference for the second, which runs eight.
    // Each has its own folder, so neither sees the other's files.
    for (int pass = 0; pass < 2; ++pass) {
        std::string out = fs::path(good).parent_path() / ("out" + std::to_string(pass));
        fs::create_directory(out);
        std::vector<std::string> args = {"extract", "--all", "-j", pass == 0 ? "1" : "8", "-o", out + "/%f-%03d.png"};
        // The files go in right after the command name, which puts them ahead of the options.
        args.insert(args.begin() + 1, files.begin(), files.end());
        ToolRun result = pcxtool(args);
        // One damaged input makes the whole run end with status 1, although the other nine files
        // are extracted in full.
        EXPECT_EQ(result.status, 1) << describe(args, result);
        EXPECT_NE(result.err.find("fax4.dcx"), std::string::npos) << result.err;
        for (const std::string& file : files)
            if (file != files[4]) {
                EXPECT_EQ(result.out.find(file) == std::string::npos, false) << file;
            }
        // The same text but for the output folder's name.
        printed[pass] = std::regex_replace(result.out + result.err, std::regex("/out[01]/"), "/out/");
        for (const auto& entry : fs::directory_iterator(out)) {
            Bytes written = readFileBytes(entry.path().string());
            // Keyed by file name without the folder, so that the maps of the two passes can be
            // compared as a whole, names and contents together.
            outputs[pass][entry.path().filename().string()] = std::string(written.begin(), written.end());
        }
        EXPECT_TRUE(outputs[pass].count("fax0-001.png") && outputs[pass].count("fax9-003.png"));
        EXPECT_FALSE(outputs[pass].count("fax4-002.png") || outputs[pass].count("fax4-003.png"));
    }
    // One thread or eight: the same files, the same bytes, reported in the same order.
    EXPECT_EQ(printed[0], printed[1]);
    EXPECT_EQ(outputs[0], outputs[1]);
    ToolRun info = pcxtool({"info", files[0], files[4], files[9], "--json", "-j", "3"});
    EXPECT_EQ(info.status, 1);
    nlohmann::json listed = nlohmann::json::parse(info.out);
    // The damaged file keeps its entry in the list, so the third entry is still the third argument
    // even with three jobs at work.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2]["file"], files[9]);
}

TEST(PcxtoolArchive, AContactSheetPutsEachScaledPageWhereTheLayoutSays) {
    // Page 1 is 1-bit, white on its left half and black on its right, so that
    // its palette and its right edge show; the others one colour each.
    const pcxhost::Rgb white = {255, 255, 255}, black = {0, 0, 0};
    const pcxhost::Rgb colours[] = {black, {0, 160, 0}, {0, 0, 220}};
    // Each page is scaled until its longer side is 100, keeping its proportions: 80 x 40 grows by
    // 1.25 to 100 x 50, and 60 x 60 fills the square.
    const int32_t sizes[][2] = {{80, 40}, {40, 80}, {60, 60}}, scaled[][2] = {{100, 50}, {50, 100}, {100, 100}};
    std::string dcx = scratchPath("known.dcx");
    for (int i = 0; i < 3; ++i) {
        pcxhost::Bitmap page = pcxhost::createBitmap(sizes[i][0], sizes[i][1], 24);
        for (int32_t y = 0; y < sizes[i][1]; ++y)
            for (int32_t x = 0; x < sizes[i][0]; ++x) {
                pcxhost::Rgb c = i == 0 && x < sizes[i][0] / 2 ? white : colours[i];
                uint8_t* p = pcxhost::rowOf(*page, y) + 3 * x;
                p[0] = c.red, p[1] = c.green, p[2] = c.blue;
            }
        std::vector<std::string> args = {"save", writtenPng("solid" + std::to_string(i) + ".png", *page), dcx,
                                         "--append"};
        // Only page 1 is stored at one bit; the others keep the 24 bits they were drawn in.
        if (i == 0) args.insert(args.end(), {"--bpp", "1"});
        run(args);
    }
    std::string sheet = scratchPath("sheet.png");
    run({"contact", dcx, "-o", sheet, "--tile", "100", "--columns", "2"});
    pcxhost::Bitmap image = pcxhost::readImage(sheet);
    ASSERT_TRUE(image);
    // Cells 8 pixels apart and from the edges: two columns of 100, two rows of
    // 100 plus the label's height.
    const int32_t spacing = 8, cellWidth = 100 + spacing;
    // 8 + 2 * 108 = 224 pixels.
    EXPECT_EQ(image->handle.width, spacing + 2 * cellWidth);
    // The label's height is not known here, so the cell height is worked back from the sheet: the
    // one outer gap is taken off and the rest shared by two rows. It covers the square, the label
    // and the gap below.
    const int32_t cellHeight = (image->handle.height - spacing) / 2;
    // A cell taller than 108 leaves room for a label beyond the square and its gap. Without this
    // the search for ink below could have no rows to look at.
    ASSERT_GT(cellHeight, cellWidth);
    for (int i = 0; i < 3; ++i) {
        // Tiles fill the columns first: tile 1 starts at x 116 in the first row, tile 2 at x 8 in
        // the second.
        int32_t x = spacing + i % 2 * cellWidth, y = spacing + i / 2 * cellHeight;
        int32_t w = scaled[i][0], h = scaled[i][1];
        // All three points lie in the right half, where page 1 is black, and two lie just inside
        // the right edge. A tile scaled too small would show white there.
        for (auto at : {std::make_pair(x + w - 2, y + 1), std::make_pair(x + w - 2, y + h - 2),
                        std::make_pair(x + 3 * w / 4, y + h / 2)})
            EXPECT_EQ(pcxhost::pixelColour(*image, at.first, at.second), colours[i]) << "tile " << i;
        if (i == 0) {
            EXPECT_EQ(pcxhost::pixelColour(*image, x + w / 4, y + h / 2), white);
        }
        // Nothing past the scaled size, within the tile's square.
        if (w < 100) {
            EXPECT_EQ(pcxhost::pixelColour(*image, x + w + 1, y + h / 2), white) << "tile " << i;
        }
        // Only tile 0 is lower than its square. The point is taken at three quarters of the width,
        // under the black half, because under the white half an overlong tile would go unseen.
        if (h < 100) {
            EXPECT_EQ(pcxhost::pixelColour(*image, x + 3 * w / 4, y + h + 1), white) << "tile " << i;
        }
        // A label is drawn below the square.
        bool inked = false;
        // The band scanned is what lies between the 100-pixel square and the gap before the next
        // cell, so ink of the tile itself cannot count as a label.
        for (int32_t ly = y + 100; ly < y + cellHeight - spacing; ++ly)
            for (int32_t lx = x; lx < x + 100; ++lx) inked |= pcxhost::pixelColour(*image, lx, ly) != white;
        EXPECT_TRUE(inked) << "tile " << i;
    }
}

// A page of one colour at 24 bits, saved as a PCX file of its own.
std::string solidPcx(const std::string& name, int32_t width, int32_t height, pcxhost::Rgb colour) {
    pcxhost::Bitmap page = pcxhost::createBitmap(width, height, 24);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = pcxhost::rowOf(*page, y) + 3 * x;
            p[0] = colour.red, p[1] = colour.green, p[2] = colour.blue;
        }
    std::string pcx = scratchPath(name);
    run({"save", writtenPng(name + ".png", *page), pcx});
    return pcx;
}

// The sheet as Pillow reads it.
pcxhost::Bitmap pillowSheet(const std::string& sheet) {
    std::vector<TiffFrame> frames = pillowFrames(sheet);
    return frames.size() == 1 ? std::move(frames[0].image) : nullptr;
}

// Every page that can be read is drawn, however thin, at a size that shows;
// the label fits its tile; a page that is not drawn says why, on stderr and
// in its grey square, which is framed red only when the page is damaged.
TEST(PcxtoolArchive, AContactSheetDrawsEveryReadablePageAndSaysWhyNot) {
    if (system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "Pillow is not installed";
    const pcxhost::Rgb white = {255, 255, 255}, black = {0, 0, 0}, grey = {0xc0, 0xc0, 0xc0};
    const int32_t tile = 100, spacing = 8;
    struct Case {
        int32_t width, height;
        int32_t drawnWidth, drawnHeight;  // 0: not drawn, the grey square
    } cases[] = {
        {1728, 4, 100, 4}, {320, 1, 100, 4}, {5, 1729, 4, 100}, {50, 25, 100, 50}, {200, 100, 0, 0},
    };
    std::vector<std::string> args = {"contact"};
    for (size_t i = 0; i < std::size(cases); ++i)  // names that fit the tile
        args.push_back(solidPcx("t" + std::to_string(i) + ".pcx", cases[i].width, cases[i].height, black));
    const std::string sheet = scratchPath("thin.png");
    // One row, so that every tile's place is known; the last page is over the limit.
    args.insert(args.end(), {"-o", sheet, "--tile", std::to_string(tile), "--columns", "5", "--max-pixels", "10000"});
    ToolRun drawn = pcxtool(args);
    EXPECT_EQ(drawn.status, 1) << describe(args, drawn);
    EXPECT_EQ(drawn.err, "pcxtool contact: " + args[5] +
                             " page 1: 200 x 100 is 20000 pixels, more than the limit of 10000 (see --max-pixels)\n");
    pcxhost::Bitmap image = pillowSheet(sheet);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->handle.width, spacing + 5 * (tile + spacing));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const int32_t x = spacing + int32_t(i) * (tile + spacing), y = spacing;
        if (c.drawnWidth == 0) {
            for (auto at : {std::make_pair(x, y), std::make_pair(x + tile / 2, y + tile / 2),
                            std::make_pair(x + tile - 1, y + tile - 1)})
                EXPECT_EQ(pcxhost::pixelColour(*image, at.first, at.second), grey);
        } else {
            // Drawn in the page's colour to its scaled size, at least 4 pixels on each side, and no further.
            EXPECT_EQ(pcxhost::pixelColour(*image, x, y), black);
            EXPECT_EQ(pcxhost::pixelColour(*image, x + c.drawnWidth - 1, y + c.drawnHeight - 1), black);
            EXPECT_EQ(pcxhost::pixelColour(*image, x + c.drawnWidth / 2, y + c.drawnHeight / 2), black);
            if (c.drawnWidth < tile) {
                EXPECT_EQ(pcxhost::pixelColour(*image, x + c.drawnWidth, y), white);
            }
            if (c.drawnHeight < tile) {
                EXPECT_EQ(pcxhost::pixelColour(*image, x, y + c.drawnHeight), white);
            }
        }
        // The label's lines ("1728 x 4, 1 bit per pixel" among them) keep off
        // the tile's right edge, and there is one.
        bool inked = false, atEdge = false;
        for (int32_t ly = y + tile; ly < image->handle.height - spacing; ++ly) {
            for (int32_t lx = x; lx < x + tile; ++lx) inked |= pcxhost::pixelColour(*image, lx, ly) != white;
            for (int32_t lx = x + tile - 2; lx < x + tile + spacing; ++lx)
                atEdge |= pcxhost::pixelColour(*image, lx, ly) != white;
        }
        EXPECT_TRUE(inked);
        EXPECT_FALSE(atEdge);
    }

    // A page cut short is drawn as far as its data goes, framed red, and said to be damaged.
    const std::string cut = solidPcx("cut.pcx", 40, 20, black);
    Bytes bytes = readFileBytes(cut);
    bytes.resize(128 + 6 * 5);  // the header and 5 rows, each a run per plane
    writeFileBytes(cut, bytes);
    const std::string cutSheet = scratchPath("cut.png");
    ToolRun damaged = pcxtool({"contact", cut, "-o", cutSheet, "--tile", std::to_string(tile)});
    EXPECT_EQ(damaged.status, 1) << damaged.err;
    EXPECT_EQ(damaged.err.rfind("pcxtool contact: " + cut + ": page 1 is damaged: ", 0), 0u) << damaged.err;
    EXPECT_EQ(damaged.errLines(), 1u) << damaged.err;
    EXPECT_NE(damaged.err.find("; drawn as far as it goes\n"), std::string::npos) << damaged.err;
    pcxhost::Bitmap cutImage = pillowSheet(cutSheet);
    ASSERT_TRUE(cutImage);
    EXPECT_EQ(pcxhost::pixelColour(*cutImage, spacing + tile / 2, spacing + 5), black);
    pcxhost::Rgb frame = pcxhost::pixelColour(*cutImage, spacing, spacing + 25);
    EXPECT_TRUE(frame.red > 200 && frame.green < 50 && frame.blue < 50);

    // A name too long for the tile is shortened, and written whole in a legend below the tiles.
    const std::string shortName = solidPcx("n.pcx", 40, 40, black);
    const std::string longName = scratchPath("a-name-much-too-long-for-any-tile-of-this-sheet.pcx");
    fs::copy_file(shortName, longName);
    const std::string plain = scratchPath("plain.png"), legend = scratchPath("legend.png");
    run({"contact", shortName, "-o", plain, "--tile", std::to_string(tile)});
    run({"contact", longName, "-o", legend, "--tile", std::to_string(tile)});
    pcxhost::Bitmap without = pillowSheet(plain), with = pillowSheet(legend);
    ASSERT_TRUE(without && with);
    ASSERT_GT(with->handle.height, without->handle.height);
    bool legendInked = false, edgeInked = false;
    for (int32_t ly = without->handle.height; ly < with->handle.height; ++ly)
        for (int32_t lx = 0; lx < with->handle.width; ++lx) legendInked |= pcxhost::pixelColour(*with, lx, ly) != white;
    for (int32_t ly = spacing + tile; ly < without->handle.height; ++ly)
        for (int32_t lx = spacing + tile - 2; lx < with->handle.width; ++lx)
            edgeInked |= pcxhost::pixelColour(*with, lx, ly) != white;
    EXPECT_TRUE(legendInked);
    EXPECT_FALSE(edgeInked);
}

// A sheet the output's format, the image library or the memory at hand
// cannot take is refused before anything is drawn, in one line.
TEST(PcxtoolArchive, AContactSheetTooLargeIsRefusedBeforeItIsDrawn) {
    const std::string page = solidPcx("small.pcx", 4, 4, {0, 0, 0});
    auto pages = [&](int count) {
        std::vector<std::string> args = {"merge"};
        for (int i = 0; i < count; ++i) args.push_back(page);
        std::string dcx = scratchPath(std::to_string(count) + ".dcx");
        args.insert(args.end(), {"-o", dcx});
        run(args);
        return dcx;
    };
    const std::string dcx32 = pages(32), dcx65 = pages(65);
    struct Case {
        std::string pages;
        std::vector<std::string> args;  // after the pages and OUT, the sheet
        std::string out;
        std::string refusal;
        std::string runner;
    } cases[] = {
        {dcx32,
         {"--columns", "32", "--tile", "2048"},
         "wide.jpg",
         "the sheet would be 65800 x 2135 pixels, and a JPEG image is at most 65500 pixels a side; give fewer "
         "--columns, a smaller --tile or fewer pages",
         ""},
        {dcx65,
         {"--columns", "64", "--tile", "2048"},
         "huge.png",
         "the sheet would be 131592 x 4262 pixels, more than one image can hold (2048 MiB at 32 bits per pixel)",
         ""},
        {dcx32,
         {"--columns", "16", "--tile", "2048"},
         "large.png",
         "the sheet would be 32904 x 4262 pixels, 1604 MiB to draw and write, more than the memory at hand (953 MiB)",
         "prlimit --as=1000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (!c.runner.empty()) continue;  // a sanitiser cannot start in so little address space
#endif
        if (!c.runner.empty() && (getenv("PCXTOOL_RUNNER") != nullptr || system("command -v prlimit >/dev/null") != 0))
            continue;
        std::string out = scratchPath(c.out);
        std::vector<std::string> args = {"contact", c.pages, "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun run = pcxtool(args, "", "", c.runner);
        EXPECT_EQ(run.status, 1) << describe(args, run);
        EXPECT_EQ(run.err.rfind("pcxtool contact: " + out + ": " + c.refusal, 0), 0u) << run.err;
        EXPECT_EQ(run.errLines(), 1u) << run.err;
        EXPECT_FALSE(fileExists(out));
    }
}

TEST(PcxtoolArchive, InfoTellsPlanesVersionAndPaletteSource) {
    struct Case {
        const char* name;
        uint8_t version, bitsPerPlane, planes;
        uint16_t paletteInfo;
        const char* text;
        const char* palette;
    };
    const Case cases[] = {
        {"ega", 5, 1, 4, 1, "version 5, 1 bit x 4 planes, palette header", "header"},
        {"cga", 5, 2, 1, 1, "version 5, 2 bits x 1 plane, palette header", "header"},
        {"eight", 4, 1, 3, 1, "version 4, 1 bit x 3 planes, palette fixed", "fixed"},
        {"old", 3, 8, 1, 1, "version 3, 8 bits x 1 plane, palette grey", "grey"},
        {"mono", 5, 1, 1, 0, "version 5, 1 bit x 1 plane, palette fixed", "fixed"},
    };
    for (const Case& c : cases) {
        PcxFields fields;
        fields.version = c.version;
        fields.bitsPerPlane = c.bitsPerPlane;
        fields.planes = c.planes;
        fields.xMax = 7;
        fields.yMax = 1;
        fields.hDpi = fields.vDpi = 75;
        // Lines that hold the 8 columns.
        fields.planeBytesPerLine = c.bitsPerPlane == 8 ? 8 : 2;
        fields.paletteInfo = c.paletteInfo;
        std::string path = scratchPath(std::string(c.name) + ".pcx");
        const size_t rowBytes = size_t(2 * c.planes * fields.planeBytesPerLine);
        writeFileBytes(path, joinBytes({pcxHeaderBytes(fields), rleCode(Bytes(rowBytes, 0x5A))}));
        ToolRun text = pcxtool({"info", path});
        EXPECT_EQ(text.status, 0) << describe({"info", path}, text);
        EXPECT_NE(text.out.find(std::string("75 x 75 dpi")), std::string::npos) << c.name << ": " << text.out;
        EXPECT_NE(text.out.find(c.text), std::string::npos) << c.name << ": " << text.out;
        nlohmann::json json = nlohmann::json::parse(pcxtool({"info", path, "--json"}).out)["pages"][0];
        EXPECT_EQ(json["bitsPerPlane"], c.bitsPerPlane) << c.name;
        EXPECT_EQ(json["planes"], c.planes) << c.name;
        EXPECT_EQ(json["version"], c.version) << c.name;
        EXPECT_EQ(json["paletteSource"], c.palette) << c.name;
    }
}

TEST(PcxtoolArchive, CheckGivesJsonAndDrawsTheLayout) {
    std::string dcx = sampleDcx("checked.dcx");
    ToolRun json = pcxtool({"check", dcx, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    nlohmann::json found = nlohmann::json::parse(json.out);
    EXPECT_EQ(found["kind"], "dcx");
    ASSERT_EQ(found["pages"].size(), 3u);
    EXPECT_EQ(found["pages"][0]["begin"], found["directoryEnd"]);
    EXPECT_EQ(found["pages"][1]["begin"], found["pages"][0]["end"]);
    EXPECT_EQ(found["damagedPages"], 0);
    std::string map = scratchPath("map.png");
    run({"check", dcx, "--map", "-o", map});
    pcxhost::Bitmap drawn = pcxhost::readImage(map);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->handle.width, 800);
    // The directory's share of the bar at its left, page 1 right after it.
    uint32_t size = found["size"], directoryEnd = found["directoryEnd"];
    int32_t edge = int32_t(800.0 * directoryEnd / size);
    EXPECT_NE(pcxhost::pixelColour(*drawn, 0, 10), pcxhost::pixelColour(*drawn, edge + 2, 10));
    // A name wider than the map is broken over lines, not cut at its edge.
    const std::string longName = scratchPath(std::string(200, 'n') + ".dcx");
    fs::copy_file(dcx, longName);
    run({"check", longName, "--map", "-o", map});
    pcxhost::Bitmap named = pcxhost::readImage(map);
    ASSERT_TRUE(named);
    ASSERT_GT(named->handle.height, drawn->handle.height);
    bool atEdge = false;
    for (int32_t y = 40; y < named->handle.height; ++y)
        for (int32_t x = 798; x < 800; ++x) atEdge |= pcxhost::pixelColour(*named, x, y) != pcxhost::Rgb{255, 255, 255};
    EXPECT_FALSE(atEdge);
}

TEST(PcxtoolArchive, FailuresNameTheFileAndLeaveOutputsAsTheyWere) {
    std::string dcx = sampleDcx("whole.dcx");
    std::string cut = scratchPath("cut.dcx");
    Bytes bytes = readFileBytes(dcx);
    bytes.resize(5000);  // page 1 cut short, pages 2 and 3 beyond the end
    writeFileBytes(cut, bytes);
    std::string kept = scratchPath("kept.dcx");
    writeFileBytes(kept, Bytes{'o', 'l', 'd'});
    std::string bad = scratchPath("bad.tif");
    writeFileBytes(bad, Bytes{'I', 'I', '*', 0, 1, 2, 3});
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"merge", dcx, sample("photo.png"), "-o", kept},
         "photo.png: not a PCX page this filter reads (FLT_ERR_FORMAT) (a PNG file: merge joins PCX and DCX files; "
         "`pcxtool save " +
             sample("photo.png") + " FILE.pcx` makes a page of an image)\n"},
        // The file named once, as the subject of the line.
        {{"merge", dcx, cut, "-o", kept},
         "pcxtool merge: " + cut + ": page 2 starts beyond the end of the file: the file is cut\n"},
        {{"split", sample("photo.png"), "-o", scratchPath("p-%d.pcx")}, "photo.png: not a PCX page"},
        {{"split", dcx, "--page", "9", "-o", scratchPath("p-%d.pcx")}, "page 9"},
        {{"save", bad, kept, "--force"}, "the TIFF file is cut short or damaged"},
        {{"save", cut, kept, "--append", "--pages", "2"},
         "pcxtool save: " + cut + ": page 2 starts beyond the end of the file: the file is cut\n"},
        // Split's subject is the output: the page is named with its file.
        {{"split", cut, "--page", "2", "-o", scratchPath("p-%d.pcx")},
         "pcxtool split: " + scratchPath("p-2.pcx") + ": " + cut +
             " page 2 starts beyond the end of the file: the file is cut\n"},
        {{"extract", dcx, "--page", "4", "-o", scratchPath("p.pdf")}, "page 4"},
    };
    std::set<std::string> folder = folderOf(kept);
    for (const Case& c : cases) {
        ToolRun result = pcxtool(c.args);
        EXPECT_EQ(result.status, 1) << describe(c.args, result);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << describe(c.args, result);
        EXPECT_EQ(readFileBytes(kept), (Bytes{'o', 'l', 'd'})) << describe(c.args, result);
        EXPECT_EQ(folderOf(kept), folder) << describe(c.args, result);
    }
    // A document is written of the pages that could be read, the others named.
    std::string pdf = scratchPath("part.pdf");
    std::string mixed = scratchPath("mixed.dcx");
    run({"merge", cut, dcx, "-o", mixed}, 1);
    run({"merge", dcx, "-o", mixed});
    Bytes whole = readFileBytes(mixed);
    whole.resize(whole.size() - 1000);  // the last page cut short
    writeFileBytes(mixed, whole);
    ToolRun part = pcxtool({"extract", mixed, "--all", "-o", pdf});
    EXPECT_EQ(part.status, 1);
    EXPECT_NE(part.err.find("page 3 is damaged"), std::string::npos) << part.err;
    EXPECT_EQ(popplerPages(pdf).size(), 2u);
}
