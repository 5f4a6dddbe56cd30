// pcxtool on a file whose directory lists one page many times: each command
// decodes that page once however often it is listed, counted by a filter
// library that logs every load, and still gives each listing as asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dcx/dcx_format.h"
#include "testing/byte_kit.h"
#include "testing/load_host.h"
#include "tool_run.h"

namespace {

// A 24-bit page of 4 x 2, each pixel its own colour.
Bytes colourPage() {
    PcxFields fields;
    fields.planes = 3;
    fields.xMax = 3;
    fields.yMax = 1;
    fields.planeBytesPerLine = 4;
    Bytes rows;
    for (int i = 0; i < 24; ++i) rows.push_back(uint8_t(11 * i + 3));
    return joinBytes({pcxHeaderBytes(fields), rleCode(rows)});
}

// The loads and the descriptions a pcxtool run asks the counting filter
// library for, each by its page number.
struct CountedRun {
    ToolRun run;
    std::vector<int> loads, descriptions;
};

CountedRun countedPcxtool(const std::vector<std::string>& args) {
    const std::string log = scratchPath("loads.log");
    std::filesystem::remove(log);
    CountedRun counted;
    counted.run = pcxtool(
        args, "", "", "env PCX_FILTER_LIBRARY=" + shellQuoted(PCX_LOAD_COUNTER) + " PCX_LOAD_LOG=" + shellQuoted(log));
    std::ifstream lines(log);
    std::string call;
    for (int page; lines >> call >> page;) (call == "load" ? counted.loads : counted.descriptions).push_back(page);
    return counted;
}

TEST(PcxtoolListings, APageListedManyTimesIsDecodedOnceByEveryCommand) {
    const Bytes page = colourPage();
    const std::string pagePath = scratchPath("page.pcx"), often = scratchPath("often.dcx");
    writeFileBytes(pagePath, page);
    Bytes file = dcxFileBytes({page});
    for (size_t i = 1; i < DCX_MAX_PAGES; ++i) setDcxEntry(&file, i, dcxEntry(file, 0));
    const std::string folder = scratchPath("listed");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string out = folder + "/";

    // The loader counts: the page file itself is loaded once by extract.
    CountedRun plain = countedPcxtool({"extract", pagePath, "-o", out + "plain.png"});
    ASSERT_EQ(plain.run.status, 0) << describe({"extract", pagePath}, plain.run);
    ASSERT_EQ(plain.loads, std::vector<int>{1});

    struct Case {
        const char* what;
        std::vector<std::string> args;
        size_t loads;      // of page 1, the first listing
        std::string said;  // on stdout or stderr
    } cases[] = {
        {"contact", {"contact", often, "-o", out + "sheet.png"}, 1, "1023 pages -> "},
        {"extract to a pattern", {"extract", often, "--all", "-o", out + "page-%04d.png"}, 1, "page 1023 of "},
        {"extract to a document", {"extract", often, "-o", out + "all.tif"}, 1, "1023 pages -> "},
        {"check", {"check", "-j", "1", often}, 1, ""},
        {"info", {"info", often, "--all"}, 0, "page 1023 of 1023: 4 x 2"},
        {"delete", {"delete", often, "2"}, 1, ""},
        // The recoding's load is the inspection's check too.
        {"save at another depth", {"save", often, out + "eight.dcx", "--bpp", "8"}, 1, "recoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(often, file);
        CountedRun counted = countedPcxtool(c.args);
        ASSERT_EQ(counted.run.status, 0) << describe(c.args, counted.run);
        EXPECT_EQ(counted.loads, std::vector<int>(c.loads, 1)) << "each page's bytes decoded once";
        // The page counted, then described: a few calls, not one a listing.
        EXPECT_LE(counted.descriptions.size(), 4u) << "each page described once";
        EXPECT_NE((counted.run.out + counted.run.err).find(c.said), std::string::npos) << describe(c.args, counted.run);
    }

    // Every listing still given as asked: an image per page, each the page,
    // and a document of every listing, as Pillow reads them.
    for (const char* name : {"page-0001.png", "page-0512.png", "page-1023.png"})
        EXPECT_TRUE(sameImage(out + name, out + "plain.png")) << name;
    EXPECT_FALSE(std::filesystem::exists(out + "page-1024.png"));
    if (!havePillow()) GTEST_SKIP() << "Pillow is not installed for /usr/bin/python3: no independent reading";
    const std::vector<TiffFrame> frames = pillowFrames(out + "all.tif");
    ASSERT_EQ(frames.size(), size_t{DCX_MAX_PAGES});
    const std::vector<TiffFrame> want = pillowFrames(out + "plain.png");
    ASSERT_EQ(want.size(), 1u);
    for (size_t i : {size_t{0}, size_t{511}, size_t{1022}})
        EXPECT_TRUE(sameColours(*frames[i].image, *want[0].image)) << "frame " << i;
}

// An 8-bit page of 4 x 2 with its palette block.
Bytes greyPage() {
    PcxFields fields;
    fields.xMax = 3;
    fields.yMax = 1;
    fields.planeBytesPerLine = 4;
    Bytes triples;
    for (int i = 0; i < 256; ++i) triples.insert(triples.end(), 3, uint8_t(i));
    return joinBytes(
        {pcxHeaderBytes(fields), rleCode({0, 60, 120, 250, 250, 120, 60, 0}), trailingPaletteBytes(triples)});
}

TEST(PcxtoolListings, SaveAtAnotherDepthDescribesAndDecodesEachDistinctPageOnce) {
    // Pages 1 and 3 (24 bits) are recoded, pages 2 and 4 (8 bits) copied;
    // each of the two is listed twice.
    const std::string mixed = scratchPath("mixed.dcx"), out = scratchPath("eight.dcx");
    Bytes file = dcxFileBytes({colourPage(), greyPage()});
    setDcxEntry(&file, 2, dcxEntry(file, 0));
    setDcxEntry(&file, 3, dcxEntry(file, 1));
    writeFileBytes(mixed, file);
    const std::vector<std::string> args = {"save", mixed, out, "--bpp", "8"};
    CountedRun counted = countedPcxtool(args);
    ASSERT_EQ(counted.run.status, 0) << describe(args, counted.run);
    EXPECT_NE(counted.run.out.find("pages 1-4 of 4, recoded where the depth changed"), std::string::npos)
        << describe(args, counted.run);
    std::sort(counted.loads.begin(), counted.loads.end());
    std::sort(counted.descriptions.begin(), counted.descriptions.end());
    EXPECT_EQ(counted.loads, (std::vector<int>{1, 2})) << "each distinct page decoded once";
    EXPECT_EQ(counted.descriptions, (std::vector<int>{1, 2})) << "each distinct page described once";
    // The copy is the page's bytes; the recoded page is 8 bits.
    const std::vector<uint32_t> listed = listedPages(readFileBytes(out));
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0], listed[2]);
    EXPECT_EQ(listed[1], listed[3]);
    const Bytes saved = readFileBytes(out), grey = greyPage();
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), saved.begin() + listed[1])) << "page 2 copied as it stands";
    EXPECT_EQ(saved[listed[0] + 3] * saved[listed[0] + 65], 8) << "page 1 recoded at 8 bits";
}

}  // namespace
