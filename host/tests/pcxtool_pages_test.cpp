// Files whose pages the filter cannot read as they stand, as pcxtool meets
// them: a DCX file of no pages, a file cut inside a page, an 8-bit page
// followed by bytes no page uses, a page whose header says it is not
// run-length coded, and pages over the pixel limit, of an empty window, too
// short for their palette or of plane lines narrower than their window. Each
// is refused or read with what is wrong said, and the pixels recovered are
// those an independent reader (Pillow) sees in the page's own bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/image/image_io.h"
#include "testing/load_host.h"
#include "testing/pixel_checks.h"
#include "tool_run.h"

namespace {

const int16_t WIDTH = 16, HEIGHT = 40;

// An 8-bit page of WIDTH x HEIGHT whose pixels and palette depend on seed,
// each row coded as its literals (no value reaches a run marker), so that
// every row takes WIDTH coded bytes; a palette of no grey, light entries at
// its end.
Bytes page8(uint8_t seed, uint8_t encoding = 1) {
    PcxFields fields;
    fields.encoding = encoding;
    fields.xMax = WIDTH - 1;
    fields.yMax = HEIGHT - 1;
    fields.planeBytesPerLine = WIDTH;
    Bytes rows, triples;
    for (int32_t y = 0; y < HEIGHT; ++y)
        for (int32_t x = 0; x < WIDTH; ++x) rows.push_back(uint8_t((x * 7 + y * 3 + seed) % 0xC0));
    // Green runs smoothly with the index, 128 apart between seeds 1 and 2.
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t green = seed % 3 == 0 ? 255 - i : seed % 3 == 1 ? i / 2 : 128 + i / 2;
        triples.insert(triples.end(), {uint8_t(i), uint8_t(green), uint8_t(255 - i / 2)});
    }
    return joinBytes({pcxHeaderBytes(fields), rows, trailingPaletteBytes(triples)});
}

// Ten such pages in a DCX file cut 20 rows into page 4: pages 5 to 10
// listed beyond its end.
Bytes cutDcx(std::vector<Bytes>* pages) {
    for (uint8_t seed = 0; seed < 10; ++seed) pages->push_back(page8(seed));
    Bytes file = dcxFileBytes(*pages);
    file.resize(dcxEntry(file, 3) + 128 + 20 * WIDTH + WIDTH / 2);
    return file;
}

// Pages 1 and 3 of three, page 2 taken out of the directory alone: its bytes
// lie behind page 1, and end in its palette block.
Bytes gappedDcx(std::vector<Bytes>* pages) {
    for (uint8_t seed : {1, 2, 3}) pages->push_back(page8(seed));
    Bytes file = dcxFileBytes(*pages);
    setDcxEntry(&file, 1, dcxEntry(file, 2));
    setDcxEntry(&file, 2, 0);
    return file;
}

// What Pillow makes of the image at path: its pixels' bytes, as `mode` (its
// own mode when empty: palette indices of a "P" image); empty when it cannot
// read it, or is not installed.
std::string pillowBytes(const std::string& path, const std::string& mode = "") {
    std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "if sys.argv[2]: im = im.convert(sys.argv[2])\nsys.stdout.buffer.write(im.tobytes())\n";
    return commandOutput("/usr/bin/python3 -c " + shellQuoted(script) + " " + shellQuoted(path) + " " +
                         shellQuoted(mode));
}

bool pillowInstalled() { return system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0; }

// The bitmap's pixels as RGB bytes, row after row.
std::string rgbBytes(const KernelBitmap& image) {
    std::string bytes;
    for (int32_t y = 0; y < image.handle.height; ++y)
        for (int32_t x = 0; x < image.handle.width; ++x) {
            const pcxhost::Rgb c = pcxhost::pixelColour(image, x, y);
            bytes += {char(c.red), char(c.green), char(c.blue)};
        }
    return bytes;
}

// A page of the header's fields and the coded bytes given, and no palette block.
Bytes headerPage(const PcxFields& fields, const Bytes& coded) { return joinBytes({pcxHeaderBytes(fields), coded}); }

// A 1-bit page of width x height whose plane lines hold planeBytes bytes.
PcxFields oneBit(int16_t width, int16_t height, int16_t planeBytes) {
    PcxFields fields;
    fields.bitsPerPlane = 1;
    fields.xMax = int16_t(width - 1);
    fields.yMax = int16_t(height - 1);
    fields.planeBytesPerLine = planeBytes;
    return fields;
}

// What every command says of the files, and what it leaves: nothing written
// where it fails.
TEST(PcxtoolPages, EachCommandSaysWhatIsWrongWithTheFile) {
    std::vector<Bytes> cutPages, gappedPages;
    const std::string empty = scratchPath("x.dcx"), cut = scratchPath("cut.dcx"), gapped = scratchPath("gapped.dcx"),
                      plain = scratchPath("plain.pcx");
    writeFileBytes(empty, Bytes{0xb1, 0x68, 0xde, 0x3a, 0, 0, 0, 0});
    writeFileBytes(cut, cutDcx(&cutPages));
    writeFileBytes(gapped, gappedDcx(&gappedPages));
    writeFileBytes(plain, page8(4, 0));
    // 130 bytes that ask for 20000 x 5000 pixels; windows of xMax below xMin
    // and of yMax one below yMin; an 8-bit page of 4 x 2 that ends before
    // room for its palette block; plane lines of 16 pixels for 64 columns.
    const std::string bomb = scratchPath("bomb.pcx"), narrow = scratchPath("narrow.pcx"),
                      shortPage = scratchPath("short.pcx"), noWidth = scratchPath("no-width.pcx"),
                      noHeight = scratchPath("no-height.pcx");
    writeFileBytes(bomb, headerPage(oneBit(20000, 5000, 2500), {0xFF, 0xFF}));
    PcxFields window = oneBit(16, 10, 2);
    window.xMin = 10, window.xMax = 5;
    writeFileBytes(noWidth, headerPage(window, Bytes(20, 0x55)));
    window = oneBit(16, 10, 2);
    window.yMin = 10, window.yMax = 9;
    writeFileBytes(noHeight, headerPage(window, Bytes(20, 0x55)));
    PcxFields eight;
    eight.xMax = 3, eight.yMax = 1, eight.planeBytesPerLine = 4;
    writeFileBytes(shortPage, headerPage(eight, {1, 2, 3, 4, 5, 6, 7, 8}));
    writeFileBytes(narrow, headerPage(oneBit(64, 2, 2), Bytes(4, 0x55)));
    const std::string out = scratchPath("out");
    const std::string noPages = ": the file holds no pages\n";
    const std::string beyond = "page 5 starts beyond the end of the file: the file is cut";
    const std::string gapFinding = "page 1: palette found after the coded rows, not at the end of the " +
                                   std::to_string(gappedPages[1].size()) + " bytes no page uses behind it";
    const std::string encoding = "page 1: encoding 0 (uncompressed), read as run-length";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // all of stderr; "~" and a text: stderr holds the text
        std::string outHolds;
        std::string written;  // a file it writes; empty: it writes none
    } cases[] = {
        {{"info", empty}, 1, "pcxtool info: " + empty + noPages, "", ""},
        {{"info", empty, "--all"}, 1, "pcxtool info: " + empty + noPages, "", ""},
        {{"info", empty, "--json"}, 1, "pcxtool info: " + empty + noPages, "", ""},
        {{"extract", empty, "-o", out + ".pdf"}, 1, "pcxtool extract: " + empty + noPages, "", ""},
        {{"extract", empty, "-o", out + ".tif"}, 1, "pcxtool extract: " + empty + noPages, "", ""},
        {{"extract", empty, "--all", "-o", out + "-%d.png"}, 1, "pcxtool extract: " + empty + noPages, "", ""},
        {{"contact", empty, "-o", out + ".png"}, 1, "pcxtool contact: " + empty + noPages, "", ""},
        {{"save", empty, out + ".dcx", "--pages", "1"}, 1, "pcxtool save: " + empty + noPages, "", ""},
        {{"delete", empty, "1"}, 1, "pcxtool delete: " + empty + noPages, "", ""},
        {{"compact", empty}, 1, "pcxtool compact: " + empty + noPages, "", ""},
        {{"compact", empty, "-o", out + ".dcx"}, 1, "pcxtool compact: " + empty + noPages, "", ""},
        {{"split", empty, "-o", out + "-%d.pcx"}, 1, "pcxtool split: " + empty + noPages, "", ""},
        {{"merge", plain, empty, "-o", out + ".dcx"}, 1, "pcxtool merge: " + empty + noPages, "", ""},
        // check keeps its finding, with what it found.
        {{"check", empty}, 1, "pcxtool check: " + empty + noPages, "0 of 0 pages damaged", ""},

        {{"info", cut, "--page", "5"}, 1, "pcxtool info: " + cut + ": " + beyond + "\n", "", ""},
        {{"info", cut, "--all"},
         1,
         "~pcxtool info: " + cut + ": " + beyond + "\n",
         "page 10 of 10: it starts beyond the end of the file: the file is cut\n",
         ""},
        {{"extract", cut, "--page", "5", "-o", out + ".png"},
         1,
         "pcxtool extract: " + cut + ": " + beyond + "\n",
         "",
         ""},
        {{"extract", cut, "-o", out + ".pdf"}, 1, "~pcxtool extract: " + cut + ": " + beyond + "\n", "", out + ".pdf"},
        {{"extract", cut, "--page", "4", "-o", out + ".png"},
         1,
         "pcxtool extract: " + cut +
             ": page 4 is damaged: its data ends in row 21 of 40 (--damaged writes what there "
             "is)\n",
         "",
         ""},
        {{"extract", cut, "--page", "4", "--damaged", "-o", out + ".png"},
         0,
         "pcxtool extract: " + cut +
             ": page 4 is damaged: its data ends in row 21 of 40; written as far as it goes: 20 of 40 rows recovered, "
             "row 21 in part, the rest filled with white; its palette was lost: it is grey\n",
         "",
         out + ".png"},
        {{"check", cut}, 1, "~7 damaged, first page 4", ": it starts at or beyond the end of the file\n", ""},

        {{"info", gapped}, 0, "pcxtool info: " + gapped + ": " + gapFinding + "\n", ", palette after rows\n", ""},
        {{"extract", gapped, "-o", out + ".png"},
         0,
         "pcxtool extract: " + gapped + ": " + gapFinding + "\n",
         "",
         out + ".png"},
        {{"check", gapped},
         1,
         "~1 damaged, first page 1",
         ": its palette is read from the end of bytes no page uses\n",
         ""},

        {{"info", plain}, 0, "", "image 640 bytes, encoding 0 (uncompressed), read as run-length, version 5", ""},
        {{"check", plain}, 1, "~" + encoding, "bytes 0-" + std::to_string(page8(4).size()) + ": encoding 0", ""},
        {{"extract", plain, "-o", out + ".png"},
         0,
         "pcxtool extract: " + plain + ": " + encoding + "; its pixels may not be the ones stored\n",
         "",
         out + ".png"},

        // save recodes a page at another depth only where extract would load it: a page over
        // the limit, of an empty window or damaged beyond loading is refused as extract refuses
        // it, before anything is allocated for it; one only cut short is recoded as far as it goes.
        {{"save", bomb, out + ".dcx", "--bpp", "24"},
         1,
         "pcxtool save: " + bomb + " page 1: 20000 x 5000 is 100000000 pixels, more than the limit of 89478485\n",
         "",
         ""},
        {{"save", bomb, out + ".dcx"}, 0, "~its bytes are copied as they stand\n", "bytes copied", out + ".dcx"},
        {{"extract", noWidth, "-o", out + ".png"},
         1,
         "pcxtool extract: " + noWidth + " page 1: width -4: the window is not readable\n",
         "",
         ""},
        {{"save", noWidth, out + ".dcx", "--bpp", "8"},
         1,
         "pcxtool save: " + noWidth + " page 1: width -4: the window is not readable\n",
         "",
         ""},
        {{"save", noHeight, out + ".dcx", "--bpp", "8"},
         1,
         "pcxtool save: " + noHeight + " page 1: height 0: the window is not readable\n",
         "",
         ""},
        {{"save", shortPage, out + ".dcx", "--bpp", "24"},
         1,
         "pcxtool save: " + shortPage +
             ": page 1 is damaged: it ends at byte 136 of the file, too near its start for the 769-byte palette "
             "block of an 8-bit page\n",
         "",
         ""},
        {{"save", cut, out + ".dcx", "--pages", "5", "--bpp", "24"},
         1,
         "pcxtool save: " + cut + ": " + beyond + "\n",
         "",
         ""},
        {{"save", cut, out + ".dcx", "--pages", "3-4", "--bpp", "24"},
         0,
         "pcxtool save: " + cut +
             " page 4 is damaged (its data ends in row 21 of 40): it is recoded as far as its data goes: 20 of 40 "
             "rows recovered, row 21 in part, the rest filled with white; its palette was lost: it is grey\n",
         "pages 1-2 of 2, recoded",
         out + ".dcx"},
        {{"save", narrow, out + ".dcx", "--bpp", "8"},
         0,
         "pcxtool save: " + narrow +
             " page 1 is damaged (its plane lines of 2 bytes hold 16 of the window's 64 columns): it is recoded as "
             "far as its data goes: 16 of 64 columns recovered, the rest blank\n",
         "recoded",
         out + ".dcx"},
        {{"extract", narrow, "--damaged", "-o", out + ".png"},
         0,
         "pcxtool extract: " + narrow +
             ": page 1 is damaged: its plane lines of 2 bytes hold 16 of the window's 64 columns; written as far as "
             "it goes: 16 of 64 columns recovered, the rest blank\n",
         "",
         out + ".png"},
    };
    for (const Case& c : cases) {
        for (const char* made : {".pdf", ".tif", "-1.png", ".png", ".dcx", "-1.pcx"}) removeFile(out + made);
        const Bytes before = readFileBytes(c.args[1]);
        ToolRun run = pcxtool(c.args);
        EXPECT_EQ(run.status, c.status) << describe(c.args, run);
        if (c.err.rfind("~", 0) == 0)
            EXPECT_NE(run.err.find(c.err.substr(1)), std::string::npos) << describe(c.args, run);
        else
            EXPECT_EQ(run.err, c.err) << describe(c.args, run);
        EXPECT_NE(run.out.find(c.outHolds), std::string::npos) << describe(c.args, run);
        EXPECT_EQ(readFileBytes(c.args[1]), before) << describe(c.args, run);
        for (const char* made : {".pdf", ".tif", "-1.png", ".png", ".dcx", "-1.pcx"})
            EXPECT_EQ(fileExists(out + made), out + made == c.written) << describe(c.args, run) << " " << made;
    }
}

// Page 4 of the cut file under --damaged: its whole rows as Pillow reads the
// page's own bytes, their indices through the grey ramp the filter gives a
// page without its palette; the rows past the cut white.
TEST(PcxtoolPages, ACutPagesRowsAreItsOwnAndTheRestWhite) {
    if (!pillowInstalled()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    std::vector<Bytes> pages;
    const std::string cut = scratchPath("cut.dcx"), whole = scratchPath("page4.pcx"), out = scratchPath("page4.png");
    writeFileBytes(cut, cutDcx(&pages));
    writeFileBytes(whole, pages[3]);
    ASSERT_EQ(pcxtool({"extract", cut, "--page", "4", "--damaged", "-o", out}).status, 0);
    pcxhost::Bitmap got = pcxhost::readImage(out);
    ASSERT_TRUE(got);
    const std::string indices = pillowBytes(whole);
    ASSERT_EQ(indices.size(), size_t(WIDTH) * HEIGHT);
    for (int32_t y = 0; y < HEIGHT; ++y)
        for (int32_t x = 0; x < WIDTH; ++x) {
            const uint8_t grey = y < 20 ? uint8_t(indices[size_t(y) * WIDTH + x]) : 255;
            // Row 21, which the cut falls in, is the filter's to make what it can of.
            if (y == 20) continue;
            ASSERT_EQ(pcxhost::pixelColour(*got, x, y), (pcxhost::Rgb{grey, grey, grey})) << x << "," << y;
        }
}

// A page of 16 x 10 cut after four rows: the rows past the cut take the
// page's white, whichever index its palette makes white, or white at 24
// bits; the four rows keep their colours.
TEST(PcxtoolPages, ACutPageIsFilledWithItsWhite) {
    const pcxhost::Rgb white{255, 255, 255}, black{0, 0, 0};
    struct Case {
        const char* name;
        uint8_t planes;
        int16_t planeBytes;
        pcxhost::Rgb colours[2];  // a 1-bit page's header colours
        Bytes row;                // coded as it stands: no byte reaches a run marker
        pcxhost::Rgb at0, at4;    // the colours of pixels 0 and 4 of a row
    } cases[] = {
        // 0x0F: four pixels of index 0, then four of 1.
        {"1 bit, black first", 1, 2, {black, white}, {0x0F, 0xA5}, black, white},
        {"1 bit, white first", 1, 2, {white, black}, {0x0F, 0xA5}, white, black},
        // Planes red, green, blue, each a line of 16.
        {"24 bits",
         3,
         16,
         {},
         joinBytes({Bytes(16, 0x10), Bytes(16, 0x20), Bytes(16, 0x30)}),
         {16, 32, 48},
         {16, 32, 48}},
    };
    for (const Case& c : cases) {
        PcxFields fields;
        fields.bitsPerPlane = c.planes == 1 ? 1 : 8;
        fields.planes = c.planes;
        fields.xMax = 15;
        fields.yMax = 9;
        fields.planeBytesPerLine = c.planeBytes;
        for (int i = 0; i < 2; ++i) {
            fields.colorMap[3 * i] = c.colours[i].red;
            fields.colorMap[3 * i + 1] = c.colours[i].green;
            fields.colorMap[3 * i + 2] = c.colours[i].blue;
        }
        Bytes rows;
        for (int32_t y = 0; y < 4; ++y) rows.insert(rows.end(), c.row.begin(), c.row.end());
        const std::string cut = scratchPath("cut.pcx"), out = scratchPath("cut.png");
        writeFileBytes(cut, joinBytes({pcxHeaderBytes(fields), rows}));
        ToolRun run = pcxtool({"extract", cut, "--damaged", "-o", out});
        ASSERT_EQ(run.status, 0) << c.name << ": " << describe({"extract", cut, "--damaged"}, run);
        EXPECT_NE(run.err.find("4 of 10 rows recovered, the rest filled with white\n"), std::string::npos)
            << c.name << ": " << run.err;
        pcxhost::Bitmap got = pcxhost::readImage(out);
        ASSERT_TRUE(got) << c.name;
        for (int32_t y = 4; y < 10; ++y)
            for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(pcxhost::pixelColour(*got, x, y), white) << c.name << " " << x;
        EXPECT_EQ(pcxhost::pixelColour(*got, 0, 3), c.at0) << c.name;
        EXPECT_EQ(pcxhost::pixelColour(*got, 4, 3), c.at4) << c.name;
    }
}

// Page 1 of the gapped file, in every command that decodes it, in the
// colours Pillow reads from the page's own bytes.
TEST(PcxtoolPages, APageBeforeBytesNoPageUsesKeepsItsOwnPalette) {
    if (!pillowInstalled()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    std::vector<Bytes> pages;
    const std::string gapped = scratchPath("gapped.dcx"), own = scratchPath("own.pcx");
    writeFileBytes(gapped, gappedDcx(&pages));
    writeFileBytes(own, pages[0]);
    const std::string expected = pillowBytes(own, "RGB");
    ASSERT_EQ(expected.size(), size_t(3) * WIDTH * HEIGHT);
    const std::string png = scratchPath("page1.png"), tiff = scratchPath("page1.tif"), deep = scratchPath("deep.pcx");
    ASSERT_EQ(pcxtool({"extract", gapped, "-o", png}).status, 0);
    pcxhost::Bitmap extracted = pcxhost::readImage(png);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(rgbBytes(*extracted), expected);
    ASSERT_EQ(pcxtool({"extract", gapped, "--page", "1", "-o", tiff}).status, 0);
    EXPECT_EQ(pillowBytes(tiff, "RGB"), expected);
    ToolRun saved = pcxtool({"save", gapped, deep, "--pages", "1", "--bpp", "24"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(pillowBytes(deep, "RGB"), expected);
    // The sheet draws the page first, at 160 / 40 = 4 times its size from 8, 8. The scaling blends
    // neighbours, so each channel's mean over the thumbnail is compared: near the page's own, and far from
    // that of the other page's palette, whose green is 128 steps away.
    const std::string sheet = scratchPath("sheet.png");
    ToolRun drawn = pcxtool({"contact", gapped, "-o", sheet});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    pcxhost::Bitmap thumbs = pcxhost::readImage(sheet);
    ASSERT_TRUE(thumbs);
    double want[3] = {}, seen[3] = {};
    for (size_t at = 0; at < expected.size(); ++at) want[at % 3] += uint8_t(expected[at]) / double(WIDTH * HEIGHT);
    for (int32_t y = 8; y < 8 + 4 * HEIGHT; ++y)
        for (int32_t x = 8; x < 8 + 4 * WIDTH; ++x) {
            const pcxhost::Rgb c = pcxhost::pixelColour(*thumbs, x, y);
            const double share = 1.0 / (16 * WIDTH * HEIGHT);
            seen[0] += c.red * share, seen[1] += c.green * share, seen[2] += c.blue * share;
        }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(seen[i], want[i], 6) << "channel " << i;
}

}  // namespace
