// The host's own reading of a file's layout: page ranges, header fields and
// damage found before anything is decoded, the compacted copy, and files that
// reach past 2 GiB without being read whole.
#include "host/layout/layout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "dcx/dcx_format.h"
#include "host/inspect/inspect.h"
#include "host/operations/filter_host.h"
#include "testing/host_pages.h"
#include "testing/load_host.h"
#include "testing/pixel_checks.h"

using pcxhost::PageDamage;

namespace {

// An 8-bit page of w x h whose pixels are literals, and a trailing palette
// that `tint` makes its own, so that a page read with another page's palette
// shows it.
Bytes page8(int16_t w, int16_t h, uint8_t tint) {
    // The window is inclusive at both ends, so the last column is w - 1. Each line is padded to an
    // even byte count: a page 5 pixels wide has lines of 6 bytes, and 4 such rows are 24 decoded
    // bytes, not 20.
    PcxFields fields;
    fields.xMax = static_cast<int16_t>(w - 1);
    fields.yMax = static_cast<int16_t>(h - 1);
    fields.planeBytesPerLine = static_cast<int16_t>((w + 1) & ~1);
    // Values stay below 0xC0 because a PCX byte with both top bits set is a run marker and would
    // take a second byte to code. Padding bytes are filled like pixels.
    Bytes rows;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < fields.planeBytesPerLine; ++x) rows.push_back(static_cast<uint8_t>((x + 3 * y) % 0xC0));
    // Entry i is (i + tint, 2i + tint, 3i + tint), each cut to 8 bits: with tint 77, entry 10 is
    // (87, 97, 107). With tint 0, entry i is (i, 2i, 3i), which the test of padded plain files
    // counts on.
    Bytes triples;
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) triples.push_back(static_cast<uint8_t>(i * (c + 1) + tint));
    return joinBytes({pcxHeaderBytes(fields), rleCode(rows), trailingPaletteBytes(triples)});
}

// A header alone, with the window and row fields given.
Bytes header(int16_t xMin, int16_t yMin, int16_t xMax, int16_t yMax, uint8_t planes, uint8_t bitsPerPlane,
             int16_t planeBytesPerLine) {
    // Both window corners belong to the page, so a width is xMax - xMin + 1: from -4 to 3 is 8
    // pixels. Nothing is checked here, which lets the tests pass windows and line lengths that no
    // real page has.
    PcxFields fields;
    fields.xMin = xMin;
    fields.yMin = yMin;
    fields.xMax = xMax;
    fields.yMax = yMax;
    fields.planes = planes;
    fields.bitsPerPlane = bitsPerPlane;
    fields.planeBytesPerLine = planeBytesPerLine;
    return pcxHeaderBytes(fields);
}

// Three 8-bit pages with page 2 taken out of the directory the way a deletion
// does it: its bytes stay, and page 1's range now takes them in.
Bytes abandonedDcx(Bytes* original) {
    *original = dcxFileBytes({page8(6, 3, 1), page8(5, 4, 77), page8(4, 2, 150)});
    // Directory slots count from 0, so slot 1 is page 2. The third offset has to be copied down
    // before its slot is zeroed; the zero then ends the list after two pages. The file keeps its
    // length, and the caller's original keeps the old offsets for comparison.
    Bytes file = *original;
    setDcxEntry(&file, 1, dcxEntry(file, 2));
    setDcxEntry(&file, 2, 0);
    return file;
}

// Each crafted file is written out and one of its pages scanned, and the whole result is compared:
// range, window, rows, bytes asked for, damage and the wording of the problem. Where a page has
// two faults, the expected damage also fixes which one is reported.
TEST(Layout, PagesOfCraftedFiles) {
    Bytes plain = page8(6, 3, 0);
    Bytes shifted =
        joinBytes({header(-4, -2, 3, 0, 1, 8, 8), rleCode(Bytes(24, 7)), trailingPaletteBytes(Bytes(768, 9))});
    // The declarators are initialised from left to right, so original exists by the time
    // abandonedDcx writes to it.
    Bytes original, abandoned = abandonedDcx(&original);
    // Literals: three rows and half the fourth. Cut so near the start of a
    // plain file, an 8-bit page has no room for its palette either, which the
    // filter looks for first.
    Bytes cutNearStart = page8(4, 10, 0);
    // This leaves 128 + 12 + 2 = 142 bytes, fewer than the 769 of a palette block. The same page
    // cut at the same place behind a directory ends at byte 4242, where 769 bytes do fit before
    // the end of the file, and so it is reported as Truncated instead.
    cutNearStart.resize(128 + 3 * 4 + 2);
    Bytes truncated = dcxFileBytes({page8(4, 10, 0)});
    truncated.resize(DCX_DIRECTORY_SIZE + 128 + 3 * 4 + 2);
    // 8 planes of 32766 bytes for 65536 rows, width 1, behind 769 bytes.
    Bytes bomb = joinBytes({header(0, -32768, 0, 32767, 8, 1, 32766), Bytes(769, 0)});
    // Two full runs give 126 bytes: one line of 126 fits, one of 128 cannot.
    Bytes runs = {0xFF, 1, 0xFF, 2};
    // 0xFF is a marker for 63 repeats, the most its low six bits can count, so two coded bytes
    // give at most 63 decoded ones. The 4 bytes of runs therefore give 126.
    Bytes densest = joinBytes({header(0, 0, 125, 0, 1, 8, 126), runs});
    Bytes tooDense = joinBytes({header(0, 0, 127, 0, 3, 8, 128), runs});  // 24 bits: no palette block
    Bytes tooDense8 = joinBytes({header(0, 0, 127, 0, 1, 8, 128), runs});
    // A lone coded byte cannot be a run, which needs marker and value, so it counts as one decoded
    // byte in the limit. Counting by pairs alone would call this page too dense.
    Bytes literal = joinBytes({header(0, 0, 0, 0, 1, 8, 1), Bytes{5}});  // an odd byte gives one
    Bytes noLines = joinBytes({header(0, 0, 7, 1, 1, 8, 0), Bytes(10, 0)});
    // The header's fields are 16 bits wide: 39999 is stored as -25537, and the width comes out as
    // -25537 - 0 + 1 = -25536. In the next file 65534 is stored as -2, which makes both sides -1.
    Bytes wide = joinBytes({header(0, 0, -25537, 99, 1, 8, 2), Bytes(200, 0)});  // 40000 wide
    Bytes huge = joinBytes({header(0, 0, -2, -2, 1, 8, 2), Bytes(200, 0)});      // 65535 x 65535
    Bytes flat = joinBytes({header(0, 5, 7, 4, 1, 8, 8), Bytes(200, 0)});        // height 0
    Bytes beyond = dcxFileBytes({page8(6, 3, 0), page8(6, 3, 0)});
    // The offset is far past the end of this small file. Page 1 must not take it as its own end,
    // so its range runs to the end of the file and takes in the bytes of the second page.
    setDcxEntry(&beyond, 1, 0xFFFFFF00u);
    Bytes inside = dcxFileBytes({page8(6, 3, 0)});
    // Position 6 lies within the 4100 bytes of the directory. The range expected for this page
    // ends at 4100, where page 1 starts.
    setDcxEntry(&inside, 1, 6);
    // Stands in the table for the file's size, which differs from case to case; the loop below
    // puts the real size in. No range in the table really ends at 0.
    const uint32_t END = 0;  // the end of the file
    // The file is held by reference, so the byte strings above have to outlive the table. The
    // range is half open: end is the first position after the page. bytesAsked needs 64 bits,
    // since 8 x 32766 x 65536 is 17178820608.
    struct Case {
        const char* name;
        const Bytes& file;
        int32_t page;
        uint32_t begin, end;
        PageDamage damage;
        int32_t width, height, completeRows;
        uint64_t bytesAsked;
        std::string problem;
    } cases[] = {
        {"plain 8-bit page", plain, 1, 0, END, PageDamage::None, 6, 3, 3, 18, ""},
        {"window off the origin", shifted, 1, 0, END, PageDamage::None, 8, 3, 3, 24, ""},
        {"page 1 takes in abandoned bytes", abandoned, 1, 4100, dcxEntry(abandoned, 1), PageDamage::None, 6, 3, 3, 18,
         ""},
        {"page 2, the old page 3", abandoned, 2, dcxEntry(abandoned, 1), END, PageDamage::None, 4, 2, 2, 8, ""},
        {"truncated", truncated, 1, 4100, END, PageDamage::Truncated, 4, 10, 3, 40, "its data ends in row 4 of 10"},
        {"cut near the start", cutNearStart, 1, 0, END, PageDamage::NoPaletteRoom, 4, 10, 3, 40,
         "it ends at byte 142 of the file, too near its start for the 769-byte palette block of an 8-bit page"},
        {"8 planes of 32766 bytes in 897", bomb, 1, 0, END, PageDamage::TooDense, 1, 65536, 0, 17178820608u,
         "its header asks for 17178820608 bytes of rows, more than its 769 coded bytes can hold"},
        {"densest coding that fits", densest, 1, 0, END, PageDamage::NoPaletteRoom, 126, 1, 1, 126,
         "it ends at byte 132 of the file, too near its start for the 769-byte palette block of an 8-bit page"},
        {"past the densest coding", tooDense, 1, 0, END, PageDamage::TooDense, 128, 1, 0, 384,
         "its header asks for 384 bytes of rows, more than its 4 coded bytes can hold"},
        // Before its rows are judged: the filter looks for the block first.
        {"one byte past the densest coding at 8 bits", tooDense8, 1, 0, END, PageDamage::NoPaletteRoom, 128, 1, 0, 128,
         "it ends at byte 132 of the file, too near its start for the 769-byte palette block of an 8-bit page"},
        {"one literal", literal, 1, 0, END, PageDamage::NoPaletteRoom, 1, 1, 1, 1,
         "it ends at byte 129 of the file, too near its start for the 769-byte palette block of an 8-bit page"},
        {"lines of 0 bytes", noLines, 1, 0, END, PageDamage::NoLoad, 8, 2, 0, 0,
         "its header gives 0 bytes per plane line: its rows have no layout"},
        {"40000 wide", wide, 1, 0, END, PageDamage::EmptyWindow, -25536, 100, 0, 0,
         "width -25536: the window is not readable"},
        {"65535 x 65535", huge, 1, 0, END, PageDamage::EmptyWindow, -1, -1, 0, 0,
         "width -1: the window is not readable"},
        {"height 0", flat, 1, 0, END, PageDamage::EmptyWindow, 8, 0, 0, 0, "height 0: the window is not readable"},
        {"an entry past the end ends no page", beyond, 1, 4100, END, PageDamage::None, 6, 3, 3, 18, ""},
        {"the entry past the end", beyond, 2, 0xFFFFFF00u, 0xFFFFFF00u, PageDamage::OutsidePageData, 0, 0, 0, 0,
         "it starts at or beyond the end of the file"},
        {"an entry inside the directory", inside, 2, 6, 4100, PageDamage::OutsidePageData, 0, 0, 0, 0,
         "it starts inside the directory"},
        {"no PCX marker", runs, 1, 0, END, PageDamage::NoHeader, 0, 0, 0, 0, "it has no PCX header"},
    };
    for (const Case& c : cases) {
        // The address of the case less that of the table is its index, which gives each case a
        // file of its own.
        std::string path = scratchPath("case" + std::to_string(&c - cases));
        writeFileBytes(path, c.file);
        pcxhost::PageScan scan;
        std::string problem;
        // A damaged page is still a successful scan: the call returns true and the fault is in
        // scan.damage and scan.problem. Only a page or file that cannot be scanned at all gives
        // false.
        ASSERT_TRUE(pcxhost::scanPage(path, c.page, &scan, &problem)) << c.name << ": " << problem;
        EXPECT_EQ(scan.number, c.page) << c.name;
        EXPECT_EQ(scan.range.begin, c.begin) << c.name;
        EXPECT_EQ(scan.range.end, c.end == END ? c.file.size() : c.end) << c.name;
        EXPECT_EQ(scan.damage, c.damage) << c.name;
        EXPECT_EQ(scan.problem, c.problem) << c.name;
        EXPECT_EQ(scan.header.width, c.width) << c.name;
        EXPECT_EQ(scan.header.height, c.height) << c.name;
        EXPECT_EQ(scan.completeRows, c.completeRows) << c.name;
        EXPECT_EQ(scan.bytesAsked, c.bytesAsked) << c.name;
        // The row the data ends in is begun; a page whose data does not end early begins them all.
        const bool endsEarly = c.damage == PageDamage::Truncated || c.damage == PageDamage::TooDense;
        // The truncated page has 3 complete rows and has begun 4; an intact page of 3 rows has
        // begun 3. For the other kinds of damage the number of begun rows is not compared.
        if (endsEarly || c.damage == PageDamage::None) {
            EXPECT_EQ(scan.rowsBegun, endsEarly ? c.completeRows + 1 : c.height) << c.name;
        }
    }
}

// The scan reads coded bytes 64 KiB at a time: a run whose marker ends one
// read and whose value starts the next, and rows that end right before it.
TEST(Layout, RowsEndWhereTheScanReadsSplitARun) {
    // The 65535 literals fill the first read but for one byte. The marker 0xC5, five repeats,
    // takes that byte and its value 0xC7 opens the next read. That value would itself pass for a
    // marker of seven repeats, so a scan that forgot the pending run would count wrongly.
    const size_t READ = 64 * 1024;
    const Bytes coded = joinBytes({Bytes(READ - 1, 1), Bytes{0xC5, 0xC7}, Bytes(300, 2)});
    // The coded bytes give 65535 + 5 + 300 = 65840 decoded ones, and the line length alone decides
    // where the rows end among them. Lines of 13128 need 65640, so they end 100 literals after the
    // run. Lines of 13200 need 66000, so only four rows are complete and codedEnd stays 0.
    struct Case {
        const char* name;
        int16_t planeBytesPerLine, height;
        PageDamage damage;
        int32_t completeRows;
        uint32_t codedEnd;
    } cases[] = {
        {"the run completes the rows", 13108, 5, PageDamage::None, 5, 128 + READ + 1},  // 65540 bytes
        {"the literals before it do", 13107, 5, PageDamage::None, 5, 128 + READ - 1},   // 65535
        {"literals after it do", 13128, 5, PageDamage::None, 5, 128 + READ + 1 + 100},  // 65640
        {"the data ends early", 13200, 5, PageDamage::Truncated, 4, 0},
    };
    for (const Case& c : cases) {
        // With one plane of 8 bits a line has as many pixels as bytes, so the window is made as
        // wide as the line. The same path serves each case in turn, hence the unlink at the end of
        // the loop.
        std::string path = scratchPath("split.pcx");
        writeFileBytes(
            path,
            joinBytes({header(0, 0, int16_t(c.planeBytesPerLine - 1), int16_t(c.height - 1), 1, 8, c.planeBytesPerLine),
                       coded}));
        pcxhost::PageScan scan;
        std::string problem;
        ASSERT_TRUE(pcxhost::scanPage(path, 1, &scan, &problem)) << c.name << ": " << problem;
        EXPECT_EQ(scan.damage, c.damage) << c.name;
        EXPECT_EQ(scan.completeRows, c.completeRows) << c.name;
        EXPECT_EQ(scan.codedEnd, c.codedEnd) << c.name;
        unlink(path.c_str());
    }
}

TEST(Layout, HeaderFieldsAndTheEndOfTheRows) {
    std::string path = scratchPath("shifted.pcx");
    // Three rows of three planes of 10 bytes, 90 decoded bytes. The 50 zero bytes written behind
    // them are not part of the rows, so codedEnd has to stop at the end of the coded rows and not
    // at the end of the file.
    Bytes rows = rleCode(Bytes(3 * 3 * 10, 0x21));
    writeFileBytes(path, joinBytes({header(-4, -2, 5, 0, 3, 8, 10), rows, Bytes(50, 0)}));
    pcxhost::PageScan scan;
    std::string problem;
    ASSERT_TRUE(pcxhost::scanPage(path, 1, &scan, &problem)) << problem;
    EXPECT_EQ(scan.header.xMin, -4);
    EXPECT_EQ(scan.header.yMin, -2);
    EXPECT_EQ(scan.header.xMax, 5);
    EXPECT_EQ(scan.header.yMax, 0);
    EXPECT_EQ(scan.header.planes, 3u);
    EXPECT_EQ(scan.header.bitsPerPlane, 8u);
    EXPECT_EQ(scan.header.planeBytesPerLine, 10);
    // The version is not set by header(); it is the value PcxFields starts with.
    EXPECT_EQ(scan.header.version, 5u);
    EXPECT_EQ(scan.codedEnd, 128 + rows.size());
}

// Here the calls do return false, since there is no page to describe. scanPage gives its reason in
// the string passed to it, inspectFile in the layout's own problem field.
TEST(Layout, FilesAndPagesThatAreNotThere) {
    std::string path = scratchPath("two.dcx");
    writeFileBytes(path, dcxFileBytes({page8(6, 3, 0), page8(6, 3, 0)}));
    pcxhost::PageScan scan;
    std::string problem;
    EXPECT_FALSE(pcxhost::scanPage(path, 3, &scan, &problem));
    EXPECT_EQ(problem, "there is no page 3: the file has 2 pages");
    EXPECT_FALSE(pcxhost::scanPage(scratchPath("missing"), 1, &scan, &problem));
    EXPECT_EQ(problem, "the file could not be opened: No such file or directory");
    pcxhost::FileLayout layout;
    // An empty name gives the scratch directory itself, which can be named as a path but not read
    // as a file.
    EXPECT_FALSE(pcxhost::inspectFile(scratchPath(""), &layout));
    EXPECT_EQ(layout.problem, "the file could not be read: Is a directory");
}

TEST(Layout, AbandonedBytesAreFoundAndThePaletteBeforeThemIsOutOfPlace) {
    Bytes original, file = abandonedDcx(&original);
    std::string path = scratchPath("abandoned.dcx");
    writeFileBytes(path, file);
    pcxhost::FileLayout layout;
    ASSERT_TRUE(pcxhost::inspectFile(path, &layout)) << layout.problem;
    EXPECT_EQ(layout.kind, pcxhost::FileKind::Dcx);
    EXPECT_EQ(layout.size, file.size());
    EXPECT_EQ(layout.directoryEnd, 4100u);
    ASSERT_EQ(layout.pages.size(), 2u);
    // The offsets come from the untouched original, because the changed directory no longer says
    // where the old page 2 began.
    const uint32_t page2 = dcxEntry(original, 1), page3 = dcxEntry(original, 2);
    EXPECT_EQ(layout.pages[0].usedEnd, page2);
    // Page 1's range now ends with the old page 2's palette, while its own block still lies
    // directly behind its rows. The page loads with success all the same, so only this flag tells
    // of the wrong colours.
    EXPECT_TRUE(layout.pages[0].paletteElsewhere);
    EXPECT_EQ(layout.pages[0].result, FLT_SUCCESS);
    EXPECT_EQ(layout.pages[1].usedEnd, file.size());
    EXPECT_FALSE(layout.pages[1].paletteElsewhere);
    // The gap is exactly the old page 2: from the end of page 1's own palette to the start of the
    // old page 3.
    ASSERT_EQ(layout.unused.size(), 1u);
    EXPECT_EQ(layout.unused[0].begin, page2);
    EXPECT_EQ(layout.unused[0].end, page3);
}

// inspectFile loads a page only after its scan. Pages whose header asks for the impossible are
// stopped there with result 0, while a page that is merely cut short is still loaded, and so is
// one without a header, whose problem is then the filter's own text.
TEST(Layout, OnlyPagesThatCanBeDecodedAreLoaded) {
    // 20000 x 20000 at 24 bits in 328 bytes: loading it would take 1.2 GB.
    Bytes bomb = joinBytes({header(0, 0, 19999, 19999, 3, 8, 20000), Bytes(200, 0)});
    Bytes wide = joinBytes({header(0, 0, -25537, 99, 1, 8, 2), Bytes(200, 0)});
    // 24 bits, so that no trailing palette is looked for: literals for three rows and a bit.
    Bytes cut = joinBytes({header(0, 0, 3, 9, 3, 8, 4), Bytes(3 * 12 + 2, 5)});
    struct Case {
        const char* name;
        Bytes file;
        PageDamage damage;
        int32_t result;  // 0: not loaded
        std::string problem;
    } cases[] = {
        {"too dense", bomb, PageDamage::TooDense, 0,
         "its header asks for 1200000000 bytes of rows, more than its 200 coded bytes can hold"},
        {"empty window", wide, PageDamage::EmptyWindow, 0, "width -25536: the window is not readable"},
        {"cut short", cut, PageDamage::Truncated, FLT_SUCCESS, "its data ends in row 4 of 10"},
        {"no header", Bytes{'h', 'i'}, PageDamage::NoHeader, FLT_ERR_FORMAT, fltResultText(FLT_ERR_FORMAT)},
    };
    for (const Case& c : cases) {
        std::string path = scratchPath("loaded" + std::to_string(&c - cases));
        writeFileBytes(path, c.file);
        pcxhost::FileLayout layout;
        ASSERT_TRUE(pcxhost::inspectFile(path, &layout)) << c.name << ": " << layout.problem;
        ASSERT_EQ(layout.pages.size(), 1u) << c.name;
        EXPECT_EQ(layout.pages[0].damage, c.damage) << c.name;
        EXPECT_EQ(layout.pages[0].result, c.result) << c.name;
        EXPECT_EQ(layout.pages[0].problem, c.problem) << c.name;
        // Even for a page that was not loaded the used range reaches the end of the file, so none
        // of its bytes are put down as abandoned.
        EXPECT_EQ(layout.pages[0].usedEnd, c.file.size()) << c.name;
    }
}

TEST(Layout, BytesAfterAPlainFilesPaletteAreNotAbandoned) {
    std::string path = scratchPath("padded.pcx");
    Bytes page = page8(6, 3, 0);
    writeFileBytes(path, joinBytes({page, Bytes(100, 0)}));
    pcxhost::FileLayout layout;
    ASSERT_TRUE(pcxhost::inspectFile(path, &layout)) << layout.problem;
    ASSERT_EQ(layout.pages.size(), 1u);
    // The page is 128 + 18 + 769 = 915 bytes and the file 1015. Used bytes end with the palette;
    // the 100 behind it appear in bytesAfterPalette but not in unused.
    EXPECT_EQ(layout.pages[0].usedEnd, page.size());
    EXPECT_FALSE(layout.pages[0].paletteElsewhere);
    EXPECT_TRUE(layout.unused.empty());
    // The filter finds no block at the end and takes the grey ramp; the host takes the block behind the rows.
    EXPECT_EQ(layout.pages[0].palette, pcxhost::PaletteSource::AfterRows);
    EXPECT_EQ(layout.pages[0].bytesAfterPalette, 100u);
    // The same page is loaded twice: by number alone, which leaves the palette to the filter, and
    // by its scan, which brings along where the host found the palette. The two must differ in
    // colours.
    pcxhost::Bitmap filters, hosts;
    FileInfo info{};
    ASSERT_EQ(pcxhost::loadPage(path, 1, &filters, &info), FLT_SUCCESS);
    ASSERT_EQ(pcxhost::loadScannedPage(path, layout.pages[0], &hosts, &info), FLT_SUCCESS);
    // The casts cut to 8 bits just as page8 does: entry 100 is (100, 100, 100) on the grey ramp
    // and (100, 200, 44) in the page's own palette.
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(pcxhost::entryColour(filters->palette[i]), (pcxhost::Rgb{uint8_t(i), uint8_t(i), uint8_t(i)})) << i;
        EXPECT_EQ(pcxhost::entryColour(hosts->palette[i]), (pcxhost::Rgb{uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)}))
            << i;
    }
}

// path examined and compacted into a new file at out; false with problem
// set when either step fails.
bool compactInto(const std::string& path, const std::string& out, std::string* problem, uint64_t* size = nullptr) {
    // The layout has to come from this same path, since compactFile copies by the ranges it holds.
    pcxhost::FileLayout layout;
    if (!pcxhost::inspectFile(path, &layout)) {
        *problem = layout.problem;
        return false;
    }
    // O_TRUNC matters when out already exists: bytes left from a longer file would otherwise stay
    // behind the new end.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        *problem = "cannot create " + out;
        return false;
    }
    // compactFile writes to the descriptor but leaves it open, so it is closed here whether or not
    // the copy succeeded. size may be null when the caller has no use for it.
    bool done = pcxhost::compactFile(layout, path, fd, problem, size);
    close(fd);
    return done;
}

TEST(Layout, CompactingDropsTheAbandonedBytesAndEveryPageLoadsAsBefore) {
    Bytes original, file = abandonedDcx(&original);
    std::string before = scratchPath("before.dcx"), path = scratchPath("abandoned.dcx"), out = scratchPath("out.dcx");
    writeFileBytes(before, original);
    writeFileBytes(path, file);
    std::string problem;
    uint64_t size = 0;
    ASSERT_TRUE(compactInto(path, out, &problem, &size)) << problem;
    const uint32_t page2 = dcxEntry(original, 1), page3 = dcxEntry(original, 2);
    Bytes compacted = readFileBytes(out);
    EXPECT_EQ(compacted.size(), size);
    // Only the gap is gone. Page 1 keeps its length, so the old page 3 now starts where the old
    // page 2 did, and the third slot still ends the list.
    EXPECT_EQ(compacted.size(), file.size() - (page3 - page2));
    EXPECT_EQ(dcxEntry(compacted, 0), 4100u);
    EXPECT_EQ(dcxEntry(compacted, 1), page2);
    EXPECT_EQ(dcxEntry(compacted, 2), 0u);
    EXPECT_EQ(Bytes(compacted.begin() + 4100, compacted.end()),
              joinBytes({Bytes(file.begin() + 4100, file.begin() + page2), Bytes(file.begin() + page3, file.end())}));
    // Page 1 read its palette from the abandoned page's end; now its own again.
    pcxhost::Bitmap was1 = hostPage(before, 1), now1 = hostPage(out, 1), was3 = hostPage(before, 3),
                    now2 = hostPage(out, 2), abandoned1 = hostPage(path, 1);
    // A page that fails to load gives an empty bitmap, so all five are checked before they are
    // dereferenced below.
    ASSERT_TRUE(was1 && now1 && was3 && now2 && abandoned1);
    // The same size, other colours.
    EXPECT_EQ(abandoned1->handle.width, was1->handle.width);
    EXPECT_EQ(abandoned1->handle.height, was1->handle.height);
    // The tints tell the palettes apart: page 1 has tint 1 in the original, is read with tint 77
    // while the abandoned bytes are in its range, and has tint 1 again once they are dropped.
    EXPECT_FALSE(sameColours(*was1, *abandoned1));
    EXPECT_TRUE(sameColours(*was1, *now1));
    EXPECT_TRUE(sameColours(*was3, *now2));
}

TEST(Layout, CompactingCopiesAPlainFileAndRefusesPagesOutsideThePageData) {
    std::string plain = scratchPath("plain.pcx"), out = scratchPath("plain-out.pcx");
    Bytes page = page8(6, 3, 9);
    writeFileBytes(plain, page);
    pcxhost::FileLayout layout;
    ASSERT_TRUE(pcxhost::inspectFile(plain, &layout));
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string problem;
    // A plain file without a gap must come out byte for byte. The output is compared before the
    // descriptor is used again for the two refusals below.
    EXPECT_TRUE(pcxhost::compactFile(layout, plain, fd, &problem)) << problem;
    EXPECT_EQ(readFileBytes(out), page);

    Bytes beyond = dcxFileBytes({page8(6, 3, 0), page8(6, 3, 0)});
    setDcxEntry(&beyond, 1, 0xFFFFFF00u);
    std::string bad = scratchPath("beyond.dcx");
    writeFileBytes(bad, beyond);
    // Examining the file succeeds although page 2 lies outside it; it is the compacting that
    // refuses, since there are no bytes to copy for that page.
    ASSERT_TRUE(pcxhost::inspectFile(bad, &layout));
    EXPECT_FALSE(pcxhost::compactFile(layout, bad, fd, &problem));
    EXPECT_EQ(problem, "page 2 starts beyond the end of the file: the file is cut");
    // A source that changed after it was examined is not copied.
    writeFileBytes(bad, page);
    // The layout still describes the DCX file, bad entry included, while the path now holds a much
    // shorter plain one. The change is reported ahead of the page outside the file.
    EXPECT_FALSE(pcxhost::compactFile(layout, bad, fd, &problem));
    EXPECT_EQ(problem, "the file changed while it was read");
    close(fd);
}

// Two directory entries may share one range. Copying the page once per entry would make the file
// longer than its source, so the length is compared and both entries must point to 4100.
TEST(Layout, APageListedTwiceIsStoredOnce) {
    Bytes file = dcxFileBytes({page8(6, 3, 0), page8(5, 4, 40)});
    const uint32_t page2 = dcxEntry(file, 1);
    setDcxEntry(&file, 2, 4100);  // page 1 again, as page 3
    std::string path = scratchPath("twice.dcx"), out = scratchPath("twice-out.dcx");
    writeFileBytes(path, file);
    std::string problem;
    ASSERT_TRUE(compactInto(path, out, &problem)) << problem;
    Bytes compacted = readFileBytes(out);
    EXPECT_EQ(compacted.size(), file.size());
    EXPECT_EQ(dcxEntry(compacted, 0), 4100u);
    EXPECT_EQ(dcxEntry(compacted, 1), page2);
    EXPECT_EQ(dcxEntry(compacted, 2), 4100u);
    EXPECT_EQ(Bytes(compacted.begin() + 4100, compacted.end()), Bytes(file.begin() + 4100, file.end()));
}

TEST(Layout, AFailedWriteGivesTheSystemsReason) {
    Bytes original, file = abandonedDcx(&original);
    std::string path = scratchPath("abandoned.dcx");
    writeFileBytes(path, file);
    pcxhost::FileLayout layout;
    ASSERT_TRUE(pcxhost::inspectFile(path, &layout));
    // Opening this device for writing succeeds but each write to it fails for want of space, so
    // the failure comes in the middle of compactFile and not at the open.
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    std::string problem;
    EXPECT_FALSE(pcxhost::compactFile(layout, path, fd, &problem));
    EXPECT_EQ(problem, "No space left on device");
    close(fd);
}

// Removes the file when the test ends, however it ends.
struct BigFile {
    std::string path;
    ~BigFile() { unlink(path.c_str()); }
};

TEST(Layout, ASparseFilePast2GiBIsLaidOutWithoutReadingItWhole) {
    // A DCX file of about 2.2 GiB: the directory, a hole, page 1 at 0x80001000,
    // page 2 ending the file at 0x8C000000.
    const uint32_t page1At = 0x80001000u, size = 0x8C000000u;
    const Bytes page1 = page8(6, 3, 5), page2 = page8(5, 4, 99);
    const uint32_t page2At = size - static_cast<uint32_t>(page2.size());
    const Bytes directory = dcxDirectoryBytes({page1At, page2At}, DCX_DIRECTORY_SIZE);
    // Declared before the file is created: a failed assertion or a skip returns from the test, and
    // the destructor then still removes the file.
    BigFile big{scratchPath("big.dcx")};
    int fd = open(big.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing, which leaves holes that read as zeros. Only the
    // directory and the two pages take up room, on file systems that support this.
    bool written = ftruncate(fd, size) == 0 && pwrite(fd, directory.data(), directory.size(), 0) == 4100 &&
                   pwrite(fd, page1.data(), page1.size(), page1At) == ssize_t(page1.size()) &&
                   pwrite(fd, page2.data(), page2.size(), page2At) == ssize_t(page2.size());
    close(fd);
    if (!written) GTEST_SKIP() << "this file system takes no sparse file of 2.2 GiB";

    // Only the scan is asserted: what the filter's load makes of pages past
    // 2 GiB is the filter's own tests' business.
    pcxhost::FileLayout layout;
    ASSERT_TRUE(pcxhost::inspectFile(big.path, &layout)) << layout.problem;
    EXPECT_EQ(layout.size, size);
    ASSERT_EQ(layout.pages.size(), 2u);
    const uint32_t begins[] = {page1At, page2At}, ends[] = {page2At, size};
    const size_t lengths[] = {page1.size(), page2.size()};
    // Page 1's range runs on to page 2 and is almost 192 MiB long, nearly all of it hole. Its
    // coded rows still have to end 769 bytes before the end of the bytes written for it, directly
    // in front of its palette.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(layout.pages[i].range.begin, begins[i]) << i;
        EXPECT_EQ(layout.pages[i].range.end, ends[i]) << i;
        EXPECT_EQ(layout.pages[i].damage, PageDamage::None) << i;
        EXPECT_EQ(layout.pages[i].completeRows, layout.pages[i].header.height) << i;
        // The rows end well before the hole does: the count stops there.
        EXPECT_EQ(layout.pages[i].codedEnd, begins[i] + lengths[i] - 769) << i;
    }
    // Only the first gap is compared, the one between the directory and page 1.
    ASSERT_FALSE(layout.unused.empty());
    EXPECT_EQ(layout.unused[0].begin, 4100u);
    EXPECT_EQ(layout.unused[0].end, page1At);
    pcxhost::PageScan scan;
    std::string problem;
    ASSERT_TRUE(pcxhost::scanPage(big.path, 2, &scan, &problem)) << problem;
    EXPECT_EQ(scan.range.begin, page2At);
    EXPECT_EQ(scan.header.width, 5);
    // On Linux ru_maxrss is the peak of the whole process in KiB, so the limit is 200 MiB and
    // covers whatever ran earlier in the same process. Holding the file of about 2.2 GiB in memory
    // would go far past it.
    struct rusage usage;
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "kB at most";
}

TEST(Layout, FilesReachTheLastPositionAndNoFurther) {
    // A page whose last byte is the last a position reaches, 0xFFFFFFFD.
    const Bytes page = page8(6, 3, 5);
    // The size is 4 GiB - 2, or 4294967294 bytes. The page is 915 bytes long and is placed to end
    // exactly there, so its range end is 0xFFFFFFFE.
    const uint32_t size = 0xFFFFFFFEu, pageAt = size - static_cast<uint32_t>(page.size());
    const Bytes directory = dcxDirectoryBytes({pageAt}, DCX_DIRECTORY_SIZE);
    BigFile big{scratchPath("edge.dcx")};
    int fd = open(big.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    bool written = ftruncate(fd, size) == 0 && pwrite(fd, directory.data(), directory.size(), 0) == 4100 &&
                   pwrite(fd, page.data(), page.size(), pageAt) == ssize_t(page.size());
    if (!written) {
        close(fd);
        GTEST_SKIP() << "this file system takes no sparse file of 4 GiB";
    }
    // The descriptor stays open during this scan because the file is lengthened through it
    // afterwards.
    pcxhost::PageScan scan;
    std::string problem;
    ASSERT_TRUE(pcxhost::scanPage(big.path, 1, &scan, &problem)) << problem;
    EXPECT_EQ(scan.range.begin, pageAt);
    EXPECT_EQ(scan.range.end, size);
    EXPECT_EQ(scan.damage, PageDamage::None);
    EXPECT_EQ(scan.codedEnd, size - 769);
    // One byte more and the file is beyond the format.
    ASSERT_EQ(ftruncate(fd, uint64_t{size} + 1), 0);
    close(fd);
    EXPECT_FALSE(pcxhost::scanPage(big.path, 1, &scan, &problem));
    EXPECT_EQ(problem, "the file is larger than 4 GiB - 2 bytes, beyond any PCX or DCX file");
    pcxhost::FileLayout layout;
    EXPECT_FALSE(pcxhost::inspectFile(big.path, &layout));
    EXPECT_EQ(layout.problem, problem);
}

}  // namespace
