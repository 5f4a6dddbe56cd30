// The host's output-name patterns and pcxtool's page ranges, called
// directly: what a text parses to, what a name expands to and what is refused.
#include "host/edit/patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tool/tool.h"

namespace {

using pcxhost::OutputPattern;

// Each text goes through parsePattern, and the flags must show which fields it holds. Texts read
// from left to right, an escaped pair first: in "%%%d.png" the first two signs give one percent
// sign and the %d after them is a field, while "%%%" leaves a lone sign at the end and is refused.
TEST(OutputPatterns, PatternsParseAndSayWhatTheyHold) {
    struct Case {
        const char* text;
        bool parses, hasPage, hasFile;
    } cases[] = {
        {"out.png", true, false, false},
        {"page-%d.png", true, true, false},
        {"page-%03d.png", true, true, false},
        {"page-%99d.png", true, true, false},
        {"%f.tif", true, false, true},
        {"out/%f-%02d.png", true, true, true},
        {"100%%.png", true, false, false},
        {"%%d-%%f.png", true, false, false},  // both percent signs, neither field
        {"%%%d.png", true, true, false},
        {"%f%f%d%d.png", true, true, true},
        {"page-%100d.png", false, false, false},  // a width of three digits
        {"page-%s.png", false, false, false},
        {"page-%-3d.png", false, false, false},
        {"page-%x.png", false, false, false},
        {"page-%3.png", false, false, false},
        {"page%", false, false, false},
        {"%", false, false, false},
        {"%%%", false, false, false},
    };
    // What pcxtool says of one refused.
    EXPECT_STREQ(pcxtool::PATTERN_REFUSAL,
                 "OUT may hold %d (or a width such as %03d) for the page number, %f for the input's name and "
                 "%% for a percent sign, nothing else after a %");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OutputPattern pattern;
        // A wrong verdict ends the whole test here, since the checks below would then read a
        // pattern that was never filled as the table expects.
        ASSERT_EQ(pcxhost::parsePattern(c.text, &pattern), c.parses);
        // What a refused text leaves in the pattern is not checked, so callers can't rely on it.
        if (!c.parses) continue;
        // The text is kept as written, with escapes and widths still in it; expanding happens per
        // page, in expandPattern.
        EXPECT_EQ(pattern.text, c.text);
        EXPECT_EQ(pattern.hasPage, c.hasPage);
        EXPECT_EQ(pattern.hasFile, c.hasFile);
    }
}

// %f gives the input's name without its folder and its last extension: "/a/b.c/archive.2024.dcx"
// becomes "archive.2024", the folder's own dot playing no part. "-" gives "stdin", and a path
// ending in a slash, which has no name, gives "page".
TEST(OutputPatterns, NamesExpandFromTheInputAndThePage) {
    struct Case {
        const char* text;
        const char* input;
        int32_t page;
        const char* name;
    } cases[] = {
        {"out.png", "scan.dcx", 3, "out.png"},
        {"page-%d.png", "scan.dcx", 7, "page-7.png"},
        {"page-%d.png", "scan.dcx", 1023, "page-1023.png"},
        {"page-%03d.png", "scan.dcx", 7, "page-007.png"},
        {"page-%03d.png", "scan.dcx", 1023, "page-1023.png"},  // a width is the least
        {"page-%4d.png", "scan.dcx", 12, "page-  12.png"},
        {"out/%f-%02d.png", "in/scan.dcx", 5, "out/scan-05.png"},
        {"%f.tif", "/a/b.c/archive.2024.dcx", 1, "archive.2024.tif"},
        {"%f.tif", "-", 1, "stdin.tif"},
        {"%f.tif", "folder/", 1, "page.tif"},
        {"%f.tif", "noextension", 1, "noextension.tif"},
        // Leading dots are the name's, never an extension's: not "." (the folder itself) for ..dcx.
        {"%f.tif", "in/..dcx", 1, "..dcx.tif"},
        {"%f.tif", "in/.scan.pcx", 1, ".scan.tif"},
        {"%f.tif", "in/.scan", 1, ".scan.tif"},
        {"100%%-%d.png", "scan.dcx", 2, "100%-2.png"},
        {"%%d-%%f.png", "scan.dcx", 2, "%d-%f.png"},
        {"%f%f-%d%d.png", "a.pcx", 4, "aa-44.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " of " + c.input);
        OutputPattern pattern;
        ASSERT_TRUE(pcxhost::parsePattern(c.text, &pattern));
        EXPECT_EQ(pcxhost::expandPattern(pattern, c.input, c.page), c.name);
    }
    // The widest a pattern takes: the page's number at the end of it, every page its own name.
    OutputPattern widest;
    ASSERT_TRUE(pcxhost::parsePattern("page-%99d.png", &widest));
    // The width counts the digits too: 95 spaces and the four digits of 1023 make 99 characters.
    EXPECT_EQ(pcxhost::expandPattern(widest, "scan.dcx", 1023), "page-" + std::string(95, ' ') + "1023.png");
}

// %d alone can't keep several inputs apart, as page 1 of a.dcx and of b.dcx would both be
// out-1.png. An escaped "%%f" is plain text and doesn't count as the input's name.
TEST(OutputPatterns, SeveralInputsNeedTheInputsNameInTheirOutputs) {
    struct Case {
        std::vector<std::string> files;
        const char* text;
        bool refused;
    } cases[] = {
        {{"a.dcx"}, "out-%d.png", false},      {{"a.dcx", "b.dcx"}, "out-%d.png", true},
        {{"a.dcx", "b.dcx"}, "out.pdf", true}, {{"a.dcx", "b.dcx"}, "%%f-%d.png", true},
        {{"a.dcx", "b.dcx"}, "%f.pdf", false}, {{"a.dcx", "b.dcx", "c.pcx"}, "out/%f-%03d.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " for " + std::to_string(c.files.size()) + " files");
        OutputPattern pattern;
        ASSERT_TRUE(pcxhost::parsePattern(c.text, &pattern));
        // An empty string means there is no problem; otherwise the message is compared word for
        // word.
        EXPECT_EQ(pcxtool::sharedOutputProblem(c.files, pattern),
                  c.refused ? "several files need %f in OUT (the input's name), e.g. out/%f-%03d.png" : "");
    }
}

// Ranges include both ends, and neither order nor repeats are tidied: "7,2-3" gives 7, 2, 3 and
// "2,2" gives page 2 twice. Pages run from 1 to 1023.
TEST(PageLists, RangesGiveThePagesInTheOrderGiven) {
    struct Case {
        const char* text;
        std::vector<int32_t> pages;  // empty: refused
    } cases[] = {
        {"3", {3}},
        {"2-4,7", {2, 3, 4, 7}},
        {"7,2-3", {7, 2, 3}},
        {"2,2", {2, 2}},
        {"5-5", {5}},
        {"1023", {1023}},
        {"1022-1023", {1022, 1023}},
        {"", {}},
        {"0", {}},
        {"1024", {}},
        {"01024", {}},
        {"4-2", {}},
        {"2-", {}},
        {"-2", {}},
        {"2,", {}},
        {",2", {}},
        {"2,,3", {}},
        {"1-2-3", {}},
        {"+2", {}},
        {" 2", {}},
        {"two", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // The 99 put in beforehand shows that an accepted list replaces what the vector held: "3"
        // must leave {3}, not {99, 3}.
        std::vector<int32_t> pages = {99};
        EXPECT_EQ(pcxtool::parsePageList(c.text, &pages), !c.pages.empty());
        if (!c.pages.empty()) {
            EXPECT_EQ(pages, c.pages);
        }
    }
    int32_t page = 0;
    // Leading zeros are allowed and the number stays decimal, so "0012" is 12 and not octal 10.
    EXPECT_TRUE(pcxtool::parsePageNumber("0012", &page));
    EXPECT_EQ(page, 12);
    EXPECT_FALSE(pcxtool::parsePageNumber("12a", &page));
}

// The missing page is the first one lacking in the order given, not the lowest: "9,4" of 3 pages
// reports 9, and "2-5" reports 4. An empty list stands for page 1, which a file of no pages lacks.
TEST(PageLists, ASelectionNamesThePageAFileLacks) {
    struct Case {
        bool all;
        const char* list;
        int32_t total;
        std::vector<int32_t> pages;
        int32_t missing;  // 0: every page is there
    } cases[] = {
        {true, "", 3, {1, 2, 3}, 0}, {true, "5", 3, {1, 2, 3}, 0},  // all wins over a list
        {false, "", 3, {1}, 0},      {false, "3,1", 3, {3, 1}, 0}, {false, "2-5", 3, {}, 4},
        {false, "9,4", 3, {}, 9},    {false, "", 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.all ? "all" : "") + " \"" + c.list + "\" of " + std::to_string(c.total));
        std::vector<int32_t> pages;
        int32_t missing = 0;
        ASSERT_EQ(pcxtool::selectPages(c.all, c.list, c.total, &pages, &missing), c.missing == 0);
        EXPECT_EQ(missing, c.missing);
        // Pages are compared only after a success, so the empty lists in the failing rows say
        // nothing of what is left there.
        if (c.missing == 0) {
            EXPECT_EQ(pages, c.pages);
        }
    }
}

}  // namespace
