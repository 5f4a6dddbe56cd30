// pcxtool as a person calls it: the built program run with arguments, its
// exit status, what it prints and what it leaves on disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "host/image/image_io.h"
#include "host/layout/layout.h"
#include "host/operations/filter_host.h"
#include "testing/load_host.h"
#include "testing/pixel_checks.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// The help test walks this list twice, for each command's own help and for its line in the
// overview. A command missing here is simply not tested, so a new one has to be added by hand.
const char* const COMMANDS[] = {"info", "extract", "save", "merge", "split", "delete", "check", "compact", "contact"};

// Each command's help, asked either way, is its own, written for a person:
// no parser's leftovers, lines within 79 columns past the synopsis.
TEST(Pcxtool, EveryCommandHasHelp) {
    // The search for these is case-sensitive and matches inside words, so a help text that wrote
    // PRINT or POINT in capitals would fail on "INT".
    const char* const leftovers[] = {"TEXT", "REQUIRED", "Excludes", "Positionals", "Print this help", "INT", "UINT"};
    for (const char* command : COMMANDS) {
        ToolRun run = pcxtool({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        // rfind with position 0 can match only at the very start, so this asks whether the help
        // begins with the command's usage line. The same idiom serves as a prefix test throughout
        // these tests.
        EXPECT_EQ(run.out.rfind(std::string("usage: pcxtool ") + command, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "") << command;
        ToolRun asked = pcxtool({"help", command});
        EXPECT_EQ(asked.status, 0) << command;
        // Both ways of asking must give the same bytes, so the checks on run.out below cover the
        // "help COMMAND" form as well.
        EXPECT_EQ(asked.out, run.out) << command;
        for (const char* leftover : leftovers) EXPECT_EQ(run.out.find(leftover), std::string::npos) << run.out;
        std::string line;
        // Starts behind the first newline, which skips the synopsis, and steps by the line and its
        // newline. If the last line has no newline, find gives npos, substr stops at the end of
        // the text and the next step leaves the loop.
        for (size_t start = run.out.find('\n') + 1; start < run.out.size(); start += line.size() + 1) {
            line = run.out.substr(start, run.out.find('\n', start) - start);
            // This counts bytes, not columns: a character of several UTF-8 bytes uses up more than
            // one of the 79.
            EXPECT_LE(line.size(), 79u) << command << ": " << line;
        }
    }
    // The overview must list each command as two spaces, its name and a space, so a name that is
    // merely mentioned in running text does not count.
    ToolRun run = pcxtool({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* command : COMMANDS)
        EXPECT_NE(run.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    // Plain "help" and "--help" are the same text, compared whole.
    EXPECT_EQ(pcxtool({"help"}).out, run.out);
    // What the parser knows is said as the help says it.
    ToolRun save = pcxtool({"help", "save"});
    // The space at the end shows that the value's form ends there and a description follows in its
    // column, so "1|4|8|24" cannot be a part of a longer list.
    EXPECT_NE(save.out.find("  --bpp 1|4|8|24 "), std::string::npos) << save.out;
    EXPECT_NE(save.out.find("  --pages PAGES "), std::string::npos) << save.out;
    EXPECT_NE(save.out.find("not with --insert or --replace"), std::string::npos) << save.out;
    EXPECT_NE(pcxtool({"help", "info"}).out.find("  FILE...  "), std::string::npos);
    // An unknown topic and one topic too many are usage errors: status 2, nothing on stdout and a
    // single line on stderr.
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"help", "bogus"}, {"help", "info", "save"}}) {
        ToolRun refused = pcxtool(wrong);
        EXPECT_EQ(refused.status, 2) << describe(wrong, refused);
        EXPECT_EQ(refused.out, "") << describe(wrong, refused);
        EXPECT_EQ(refused.errLines(), 1u) << describe(wrong, refused);
    }
}

// Status 2 stands for arguments the tool refuses, status 1 for work that failed. The inputs named
// here exist, so a case that got past the argument checks would go on to read or write, and show
// up as another status, as output or as a changed folder.
TEST(Pcxtool, WrongArgumentsAreUsageErrorsThatTouchNothing) {
    std::string file = sampleDcx("file.dcx");
    // Taken before the first run. Several cases name this file as the one to change (delete,
    // compact, save with --append), so a run that started work before it had checked its arguments
    // would alter these bytes.
    Bytes before = readFileBytes(file);
    std::string png = sample("document.png");
    // No run may create this name; the comparison of folder listings at the end would show it.
    std::string out = scratchPath("out.pcx");
    // Each entry is the whole argument list of one run, without the program's name. The empty one
    // runs the tool bare, which prints its overview on stderr and still counts as a usage error.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"info"},
        {"info", file, "--page", "3-2"},
        {"info", file, "--page", "2,"},
        {"info", file, "-j", "0"},
        {"extract", file, file, "--all", "-o", scratchPath("page-%d.png")},
        {"extract", file, "--all", "-o", scratchPath("all-%d.pdf")},
        {"extract", file, "-o", scratchPath("page.png"), "--jpeg-quality", "50"},
        {"extract", file, "--all", "-o", scratchPath("all.pdf"), "--jpeg-quality", "0"},
        {"save", file, out, "--replace", "--page", "1"},
        {"save", file, out, "--pages", "1-x"},
        {"merge", file},
        {"split", file, "-o", scratchPath("page.pcx")},
        {"check", file, "--map"},
        {"check", file, file, "--map", "-o", scratchPath("map.png")},
        {"contact", file},
        {"info", file, "--page"},
        {"info", file, "--page", "0"},
        {"info", file, "--page", "two"},
        {"info", file, "--page", "1", "--all"},
        {"info", file, "--verbose"},
        {"info", file, "--json", "--json"},
        {"extract", file},
        {"extract", file, "--all", "-o", scratchPath("page.png")},
        {"extract", file, "--all", "-o", scratchPath("page-%d-%s.png")},
        {"extract", file, "-o", scratchPath("page.xyz")},
        {"save", png},
        {"save", png, out, "--bpp", "2"},
        {"save", png, out, "--bpp"},
        {"save", png, out, "--append", "--replace"},
        {"save", png, out, "--replace"},
        {"save", png, out, "--insert", "--page", "0"},
        {"save", png, out, "--page", "2"},
        {"save", png, out, "--append", "--page", "2"},
        {"save", png, out, "--dither", "fancy"},
        {"delete", file},
        {"delete", file, "first"},
        {"delete", file, "0"},
        {"delete", file, "-1"},
        {"check"},
        {"info", file, "--all", "--all"},
        {"info", file, "--max-pixels", "-5"},
        {"info", file, "--max-pixels", "99999999999999999999999"},
        {"extract", file, "--max-pixels", "many", "-o", scratchPath("page.png")},
        {"extract", file, "--all", "-o", "-"},
        {"check", file, "--map", "-o", "-"},
        {"split", file, "-o", "-"},
        {"save", png, "-", "--append"},
        {"--quiet", "info", file, "--quiet"},
        {"compact", file, "--bogus"},
        {"compact", file, "-o"},
        {"check", file, "--max-pixels", "-1"},
        // A flag given a value, which the parser would otherwise take for the flag.
        {"info", file, "--all=3"},
        {"save", png, file, "--append=1"},
        {"delete", file, "1", "--force=yes"},
        {"--quiet=0", "check", file},
    };
    // The listing has to be taken once the sample exists and before any run, so that the one
    // difference it can show is something a run made or removed.
    std::set<std::string> folder = folderOf(file);
    // The tool's own form: "pcxtool[ COMMAND]: " and a text that starts as a
    // name, an option or a lower-case word, never a parser's sentence.
    const std::string parserWords[] = {"The following", "required but received", "Value ", " not in ", " excludes ",
                                       "subcommand",    "Could not convert",     "missing"};
    // No case depends on an earlier one, since none may change anything; entries can be added in
    // any order.
    for (const auto& args : cases) {
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 2) << describe(args, run);
        EXPECT_EQ(run.out, "") << describe(args, run);
        // At least one line is the rule for all cases; the exact count follows below for those
        // that are not answered with a longer text.
        EXPECT_GE(run.errLines(), 1u) << describe(args, run);
        // A bare run and an unknown command may print more than one line; every other refusal has
        // to be exactly one.
        if (!args.empty() && args[0] != "bogus") {
            EXPECT_EQ(run.errLines(), 1u) << describe(args, run);
        }
        if (args.empty()) continue;  // the overview, on stderr
        // The first ": " ends the tool's own prefix, as in "pcxtool info: FILE is required", where
        // the text then starts at "FILE".
        size_t colon = run.err.find(": ");
        // An ASSERT, because without the separator the offset below would wrap round to 1 and the
        // later checks would judge the wrong text.
        ASSERT_NE(colon, std::string::npos) << describe(args, run);
        EXPECT_EQ(run.err.rfind("pcxtool", 0), 0u) << describe(args, run);
        std::string text = run.err.substr(colon + 2);
        // A capital followed by a small letter marks a sentence, as in "The"; "FILE is required",
        // "--page needs" and "unexpected" all pass. The casts are needed because isupper and
        // islower are undefined for negative char values.
        EXPECT_FALSE(isupper(static_cast<unsigned char>(text[0])) && islower(static_cast<unsigned char>(text[1])))
            << describe(args, run);
        // Searched in the text behind the prefix only, anywhere in it, with the spaces round " not
        // in " and " excludes " keeping them from matching inside longer words.
        for (const std::string& words : parserWords)
            EXPECT_EQ(text.find(words), std::string::npos) << describe(args, run);
    }
    // Checked once after all the runs: bytes for the file that was named most, names for
    // everything beside it.
    EXPECT_EQ(readFileBytes(file), before);
    EXPECT_EQ(folderOf(file), folder);
}

// These arguments are well formed, so the tool gets as far as the files, and each failure is
// status 1 with one line. The table mixes missing inputs, files of another format, pages out of
// range and output that cannot be written.
TEST(Pcxtool, FailuresSayWhatFailedInOneLineAndLeaveFilesAsTheyWere) {
    std::string dcx = sampleDcx("three.dcx");
    std::string pcx = scratchPath("single.pcx");
    // The single-page input is made with the tool itself; if that fails, the cases that use it
    // would mean nothing, hence the ASSERT.
    ASSERT_EQ(pcxtool({"save", sample("palette.png"), pcx}).status, 0);
    std::string text = scratchPath("notes.txt");
    // The first byte is 'n', not the 10 that a PCX page begins with, so the content is refused
    // whatever the file is called.
    writeFileBytes(text, Bytes{'n', 'o', 't', ' ', 'P', 'C', 'X', '\n'});
    std::string missing = scratchPath("missing.dcx");
    // The folder itself is absent, so the failure lies in the output's parent, and the message
    // names that folder rather than the file.
    std::string noFolder = scratchPath("no-such-folder") + "/out.pcx";
    // files and before run in parallel: before[i] holds the bytes of files[i], and the loop at the
    // end relies on both having the same order.
    std::vector<std::string> files = {dcx, pcx, text};
    std::vector<Bytes> before;
    for (const std::string& f : files) before.push_back(readFileBytes(f));
    // Must follow the creation of all three inputs, or they would count as files left behind.
    std::set<std::string> folder = folderOf(dcx);
    // An expected text that starts with "pcxtool COMMAND: " fixes the command and the file named
    // as well; a shorter one fixes only the reason.
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // in the one line on stderr
    } cases[] = {
        {{"info", missing}, "pcxtool info: " + missing + ": the file could not be opened: No such file or directory"},
        {{"info", text}, "pcxtool info: " + text + ": not a PCX page this filter reads"},
        {{"info", dcx, "--page", "4"}, "page 4: the page does not exist in the file"},
        {{"extract", missing, "-o", scratchPath("x.png")},
         "pcxtool extract: " + missing + ": the file could not be opened: No such file or directory"},
        {{"extract", text, "-o", scratchPath("x.png")}, "not a PCX page this filter reads"},
        {{"extract", pcx, "--page", "2", "-o", scratchPath("x.png")}, "the page does not exist in the file"},
        {{"save", missing, scratchPath("y.pcx")},
         "pcxtool save: " + missing + ": the file could not be opened: No such file or directory"},
        {{"save", text, scratchPath("y.pcx")}, "not an image this tool reads"},
        {{"save", sample("photo.png"), text, "--append"}, "pcxtool save: " + text + ": not a PCX page"},
        {{"save", sample("photo.png"), dcx, "--replace", "--page", "4"}, "page 4: the page does not exist"},
        {{"save", sample("photo.png"), dcx, "--insert", "--page", "5"}, "page 5: the page does not exist"},
        {{"save", sample("photo.png"), missing, "--replace", "--page", "1"}, ": No such file or directory"},
        {{"save", sample("photo.png"), noFolder},
         "pcxtool save: " + fs::path(noFolder).parent_path().string() +
             ": the output folder cannot be written to: No such file"},
        {{"save", sample("photo.png"), noFolder, "--append"}, "the output folder cannot be written to: No such file"},
        {{"delete", pcx, "1"}, "the file is not a multi-page file of at least two pages (FLT_ERR_SINGLE_PAGE)"},
        {{"delete", dcx, "9"}, "page 9: the page does not exist in the file (FLT_ERR_PAGE_RANGE)"},
        {{"delete", missing, "last"}, "pcxtool delete: " + missing + ": No such file or directory"},
        {{"delete", text, "last"}, "pcxtool delete: " + text + ": not a PCX page this filter reads (FLT_ERR_FORMAT)"},
        {{"check", missing}, "pcxtool check: " + missing + ": the file could not be opened: No such file or directory"},
        {{"check", text}, "page 1: not a PCX page this filter reads"},
        {{"compact", text}, "pcxtool compact: " + text + ": not a PCX page this filter reads"},
        {{"compact", missing}, "pcxtool compact: " + missing + ": No such file or directory"},
        {{"info", fs::path(dcx).parent_path().string()}, "the file could not be read: Is a directory"},
        {{"extract", fs::path(dcx).parent_path().string(), "-o", scratchPath("x.png")}, "Is a directory"},
        {{"info", dcx, "--page", "4", "--json"}, "page 4: the page does not exist in the file"},
        {{"extract", dcx, "--page", "4", "-o", "-"}, "page 4: the page does not exist in the file"},
    };
    // The cases share their inputs, which works only as long as no failing command alters them.
    // The comparisons after the loop check that.
    for (const Case& c : cases) {
        ToolRun run = pcxtool(c.args);
        // Status 1, not 2: the arguments were understood, and it is the work that failed.
        EXPECT_EQ(run.status, 1) << describe(c.args, run);
        EXPECT_EQ(run.errLines(), 1u) << describe(c.args, run);
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << describe(c.args, run);
        // A command that fails as a whole prints nothing on stdout; check is a listing.
        if (c.args[0] != "check") {
            // The case that asks info for --json is held to this too, so no half-finished document
            // is printed before the error.
            EXPECT_EQ(run.out, "") << describe(c.args, run);
        }
    }
    if (geteuid() != 0) {  // root reads any file
        // Made after the folder was listed, so it has to be gone again before the listings are
        // compared at the end.
        std::string locked = scratchPath("locked.pcx");
        fs::copy_file(pcx, locked);
        // With no permission bits even the owner cannot open the file, which gives a reason other
        // than "No such file or directory".
        fs::permissions(locked, fs::perms::none);
        ToolRun run = pcxtool({"info", locked});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("the file could not be opened: Permission denied"), std::string::npos) << run.err;
        // Removing a file needs write permission on its folder, not on the file, so this works
        // although the file itself is locked.
        fs::remove(locked);
    }
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(readFileBytes(files[i]), before[i]) << files[i];
    // Several cases name this path as the file to change, among them a save with --replace and a
    // delete; neither may create it.
    EXPECT_FALSE(fileExists(missing));
    EXPECT_EQ(folderOf(dcx), folder) << "a file was left behind";
}

// Both forms of the listing are compared in full, so any change of wording, order or unit has to
// be made here too.
TEST(Pcxtool, InfoListsPagesAsTextAndJson) {
    std::string dcx = sampleDcx("info.dcx");
    ToolRun all = pcxtool({"info", dcx, "--all"});
    ASSERT_EQ(all.status, 0) << all.err;
    // The image sizes are rows times bytes per row: 320 pixels take 40 bytes at 1 bit, 320 at 8
    // bits and 960 at 24 bits, and 240 such rows make 9600, 76800 and 230400.
    EXPECT_EQ(all.out,
              "page 1 of 3: 320 x 240, 1 bit per pixel, 96 x 96 dpi, image 9600 bytes, Run Length, version 5, "
              "1 bit x 1 plane, palette header\n"
              "page 2 of 3: 320 x 240, 8 bits per pixel, 72 x 72 dpi, image 76800 bytes, Run Length, version 5, "
              "8 bits x 1 plane, palette trailing block\n"
              "page 3 of 3: 320 x 240, 24 bits per pixel, 150 x 150 dpi, image 230400 bytes, Run Length, version 5, "
              "8 bits x 3 planes, palette none\n");
    // A single page is asked for, so the JSON also shows that "pages" holds just the selection
    // while "totalPages" still counts the whole file.
    ToolRun one = pcxtool({"info", dcx, "--page", "2", "--json"});
    ASSERT_EQ(one.status, 0) << one.err;
    nlohmann::json page = {{"page", 2},
                           {"width", 320},
                           {"height", 240},
                           {"bitsPerPixel", 8},
                           {"imageSize", 76800},
                           {"xResolution", 72},
                           {"yResolution", 72},
                           {"compression", "Run Length"},
                           {"version", 5},
                           {"encoding", 1},
                           {"bitsPerPlane", 8},
                           {"planes", 1},
                           {"paletteSource", "trailing block"}};
    // Parsed and compared as a whole value, which makes key order and spacing irrelevant but lets
    // a key that is added, dropped or renamed fail.
    EXPECT_EQ(nlohmann::json::parse(one.out),
              (nlohmann::json{{"file", dcx}, {"totalPages", 3}, {"pages", nlohmann::json::array({page})}}))
        << one.out;
}

// The sample file holds the three sample images in a fixed order, so extracting each page and
// comparing it with its source checks reading for 1, 8 and 24 bits at once.
TEST(Pcxtool, ExtractWritesEveryPageAsTheSampleItCameFrom) {
    std::string dcx = sampleDcx("extract.dcx");
    // %d becomes the page number, giving page-1.png to page-3.png.
    std::string pattern = scratchPath("page-%d.png");
    ToolRun run = pcxtool({"extract", dcx, "--all", "-o", pattern});
    ASSERT_EQ(run.status, 0) << run.err;
    // In page order: entry 0 is the source of page 1.
    const char* samples[] = {"document.png", "palette.png", "photo.png"};
    for (int page = 1; page <= 3; ++page)
        EXPECT_TRUE(sameImage(sample(samples[page - 1]), scratchPath("page-" + std::to_string(page) + ".png")))
            << "page " << page;
    // Other formats by extension; JPEG only approximately.
    for (const char* name : {"p2.bmp", "p2.tif", "p2.pnm", "p2.jpg"}) {
        std::string out = scratchPath(name);
        ToolRun one = pcxtool({"extract", dcx, "--page", "2", "-o", out});
        ASSERT_EQ(one.status, 0) << name << one.err;
        // JPEG is lossy, so colours cannot be compared exactly; it is enough that the file reads
        // back and has the page's width.
        if (std::string(name) == "p2.jpg") {
            pcxhost::Bitmap jpeg = pcxhost::readImage(out);
            ASSERT_TRUE(jpeg);
            EXPECT_EQ(jpeg->handle.width, 320);
        } else {
            EXPECT_TRUE(sameImage(sample("palette.png"), out)) << name;
        }
    }
}

// Pages are told apart by colour. The file starts as red, green, blue (images 0, 1, 2); inserting
// blue at 1 gives blue, red, green, blue, and replacing page 3 with red gives blue, red, red,
// blue.
TEST(Pcxtool, SavePlacesPagesWhereAskedAndKeepsTheOthers) {
    std::vector<std::string> images;
    std::string dcx = paletteDcx("placed.dcx", &images);
    ToolRun insert = pcxtool({"save", images[2], dcx, "--insert", "--page", "1"});
    ASSERT_EQ(insert.status, 0) << insert.err;
    // An insert at page 1 goes before the old page 1, so the new page is reported as page 1 of a
    // count that has grown to 4.
    EXPECT_NE(insert.out.find("page 1 of 4"), std::string::npos) << insert.out;
    ToolRun replace = pcxtool({"save", images[0], dcx, "--replace", "--page", "3"});
    ASSERT_EQ(replace.status, 0) << replace.err;
    // The old page 3 followed page 2 in the file; the replace compacts the
    // file, so that page 2 still finds its own palette.
    EXPECT_EQ(replace.out.find("note:"), std::string::npos) << replace.out;
    // Pages now: blue, red, red (replacing green), blue.
    const int expected[] = {2, 0, 0, 2};
    // Every page is extracted again, not just the two written, because moving pages could leave a
    // neighbour with the wrong palette.
    for (int page = 1; page <= 4; ++page) {
        std::string out = scratchPath("placed-" + std::to_string(page) + ".png");
        ASSERT_EQ(pcxtool({"extract", dcx, "--page", std::to_string(page), "-o", out}).status, 0);
        EXPECT_TRUE(sameImage(images[expected[page - 1]], out)) << "page " << page;
    }
    // Without a placement the output is a file of the one page.
    std::string single = scratchPath("single.pcx");
    ASSERT_EQ(pcxtool({"save", images[1], single}).status, 0);
    // A save without a placement gives a plain PCX file, not a DCX file with one page in it.
    EXPECT_EQ(pcxhost::readFileStart(single).kind, pcxhost::FileKind::Pcx);
    ASSERT_EQ(pcxtool({"save", images[0], single}).status, 0);  // replaced whole
    std::string out = scratchPath("single.png");
    ASSERT_EQ(pcxtool({"extract", single, "-o", out}).status, 0);
    // The second save used image 0 where the first used image 1, so finding image 0 shows that the
    // old content was replaced, not added to.
    EXPECT_TRUE(sameImage(images[0], out));
}

TEST(Pcxtool, SaveConvertsDepthAsAsked) {
    // depth is what the saved page must report; mostColours is the upper limit on the distinct
    // colours found in it, not the number expected.
    struct Case {
        const char* image;
        std::vector<std::string> options;
        int32_t depth;
        size_t mostColours;
    } cases[] = {
        {"photo.png", {"--bpp", "8"}, 8, 256},  {"photo.png", {"--bpp", "4", "--dither", "threshold"}, 4, 16},
        {"photo.png", {"--bpp", "1"}, 1, 2},    {"document.png", {"--bpp", "24"}, 24, 2},
        {"palette.png", {"--bpp", "4"}, 4, 16},
    };
    for (const Case& c : cases) {
        // c is a reference into the array, so &c - cases is its index and each case writes a file
        // of its own (depth0.pcx, depth1.pcx and so on). With a copy as loop variable the
        // subtraction would have no meaning.
        std::string out = scratchPath("depth" + std::to_string(&c - cases) + ".pcx");
        std::vector<std::string> args = {"save", sample(c.image), out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolRun run = pcxtool(args);
        ASSERT_EQ(run.status, 0) << describe(args, run);
        pcxhost::Bitmap page;
        FileInfo info{};
        // The page is read through the host library instead of extract, since the depth stored in
        // the file has to be seen directly.
        ASSERT_EQ(pcxhost::loadPage(out, 1, &page, &info), FLT_SUCCESS);
        EXPECT_EQ(info.bitsPerPixel, c.depth) << c.image;
        std::set<uint32_t> colours = coloursOf(*page);
        // For the two-colour document at 24 bits the limit stays 2: more depth must not bring in
        // new colours.
        EXPECT_LE(colours.size(), c.mostColours) << c.image;
        // In this table the minimum works out at 2 each time, so a page that came out in one flat
        // colour fails even though it is under the limit above.
        EXPECT_GE(colours.size(), std::min<size_t>(c.mostColours, 2)) << c.image;
    }
    // The palette sample has 48 colours: at 4 bits they are reduced, at 8 kept.
    std::string exact = scratchPath("exact.pcx"), png = scratchPath("exact.png");
    // No --bpp here, so the image keeps its own depth and the round trip has to return every
    // pixel's exact colour.
    ASSERT_EQ(pcxtool({"save", sample("palette.png"), exact}).status, 0);
    ASSERT_EQ(pcxtool({"extract", exact, "-o", png}).status, 0);
    EXPECT_TRUE(sameImage(sample("palette.png"), png));
}

// A DCX file whose second page's header is destroyed.
std::string damagedDcx(const std::string& name, Bytes* bytes) {
    // On return *bytes holds the file as damaged, not as it was before, because the change is made
    // in that buffer and then written out. Callers can compare later states of the file with it
    // directly.
    std::string path = sampleDcx(name);
    *bytes = readFileBytes(path);
    // Directory entries count from 0, so index 1 is page 2; the value is the offset of that page's
    // first byte in the file. Clearing this byte leaves the directory and the other pages as they
    // were.
    uint32_t page2 = dcxEntry(*bytes, 1);
    (*bytes)[page2] = 0;  // no PCX marker
    writeFileBytes(path, *bytes);
    return path;
}

// A PCX file of one page whose header fields are given, with coded bytes behind it.
std::string craftedPcx(const std::string& name, const PcxFields& fields, const Bytes& coded) {
    // The header takes 128 bytes and the coded bytes follow directly. Nothing here makes the two
    // agree, which is what lets the tests claim sizes the data does not hold.
    std::string path = scratchPath(name);
    writeFileBytes(path, joinBytes({pcxHeaderBytes(fields), coded}));
    return path;
}

// Turns sizes into the header's inclusive window: the last column is width - 1 and the last row
// yMin + height - 1. yMin is a parameter because a window of 65536 rows fits 16 signed bits only
// when it runs from -32768 to 32767.
PcxFields fieldsOf(uint8_t bitsPerPlane, uint8_t planes, int32_t width, int32_t height, int32_t planeBytesPerLine,
                   int32_t yMin = 0) {
    PcxFields f;
    f.bitsPerPlane = bitsPerPlane;
    f.planes = planes;
    // The window fields are signed 16-bit: a width of 40000 is stored as it wraps.
    f.xMax = static_cast<int16_t>(width - 1);
    f.yMin = static_cast<int16_t>(yMin);
    f.yMax = static_cast<int16_t>(yMin + height - 1);
    // Wraps like the window fields: 32768 bytes per line are stored as -32768, the same 16 bits
    // that an unsigned writer would leave.
    f.planeBytesPerLine = static_cast<int16_t>(planeBytesPerLine);
    return f;
}

// Small files whose headers ask for far more than they hold, or for a layout that cannot be read.
// Each must be refused by extract with a reason that carries the numbers, with or without
// --damaged, and info must give the same reason.
TEST(Pcxtool, HostilePagesAreRefusedBeforeAnythingIsAllocated) {
    // 0xFF is 0xC0 with a count of 63, the longest run, so each pair of bytes stands for 63 zeros.
    // These 200 bytes decode to 6300, far less than the headers below ask for.
    Bytes runs;
    for (int i = 0; i < 100; ++i) runs.insert(runs.end(), {0xFF, 0x00});  // 100 longest runs of 0
    // 328 bytes claiming 20000 x 20000 at 24 bits.
    std::string bomb = craftedPcx("bomb.pcx", fieldsOf(8, 3, 20000, 20000, 20000), runs);
    // 897 bytes asking for 8 planes of 32766 bytes for 65536 rows, width 1.
    std::string planes = craftedPcx("planes.pcx", fieldsOf(1, 8, 1, 65536, 32766, -32768), Bytes(769, 0));
    // The width wraps: 40000 columns put 39999 in xMax, which is stored as -25537, and a reader
    // that adds one for the inclusive end gets the -25536 named in the message. A width of 65535
    // comes out as -1 in the same way.
    std::string wide = craftedPcx("wide.pcx", fieldsOf(8, 1, 40000, 100, 40000), runs);
    std::string nothing = craftedPcx("nothing.pcx", fieldsOf(8, 1, 65535, 65535, 2), runs);
    // The same wrap in the rows: 40000 rows are read back as a height of -25536.
    std::string tall = craftedPcx("tall.pcx", fieldsOf(8, 1, 2, 40000, 2), runs);
    // Pages whose rows have no layout the filter builds: the load refuses them before decoding.
    std::string noLines = craftedPcx("no-lines.pcx", fieldsOf(8, 1, 8, 2, 0), runs);
    // 4 bits in each of 2 planes, with plane lines just long enough for 8 columns, so the
    // combination itself is the only reason to refuse it.
    std::string widePlanes = craftedPcx("wide-planes.pcx", fieldsOf(4, 2, 8, 2, 4), runs);
    // A plane line of 32768 bytes, as a writer that takes the field unsigned stores it.
    std::string longLines = craftedPcx("long-lines.pcx", fieldsOf(8, 1, 32768, 1, 32768), runs);
    // 8 bits, its rows one run, 130 bytes: no room before it for the palette block the filter looks for.
    std::string near = craftedPcx("near.pcx", fieldsOf(8, 1, 4, 2, 4), Bytes{0xC8, 7});
    // A sound page among the others: it is refused only because its case sets the limit one pixel
    // under its size.
    std::string photo = scratchPath("photo.pcx");
    ASSERT_EQ(pcxtool({"save", sample("photo.png"), photo}).status, 0);
    // 128 header bytes and 200 coded ones. The messages below quote the coded byte counts, so the
    // sizes are made certain first.
    ASSERT_EQ(readFileBytes(bomb).size(), 328u);
    ASSERT_EQ(readFileBytes(planes).size(), 897u);
    // Doubles as a marker: a case whose expected text begins with these words is one refused for
    // its data's density, and the loop below treats it differently.
    const std::string dense = "its header asks for ";
    // The options matter as much as the file: the same 20000 x 20000 page is stopped by the pixel
    // limit by default and, with --max-pixels 0, by the bytes of rows it asks for, 20000 x 3 x
    // 20000 = 1200000000.
    struct Case {
        std::string file;
        std::vector<std::string> options;
        std::string expected;  // in the one line on stderr, and in info's mark
        bool described;        // info still lists the page's size, marked
    } cases[] = {
        {bomb, {}, "20000 x 20000 is 400000000 pixels, more than the limit of 89478485", true},
        {bomb, {"--max-pixels", "0"}, dense + "1200000000 bytes of rows, more than its 200 coded bytes can hold", true},
        {planes, {}, dense + "17178820608 bytes of rows, more than its 769 coded bytes can hold", true},
        {photo, {"--max-pixels", "76799"}, "320 x 240 is 76800 pixels, more than the limit of 76799", true},
        {noLines, {}, "its header gives 0 bytes per plane line: its rows have no layout", true},
        {widePlanes, {}, "2 planes of 4 bits: a row layout the filter does not read", true},
        {longLines,
         {},
         "its header gives 32768 bytes per plane line, more than the 32767 its signed field holds: its rows have no "
         "layout",
         true},
        {wide, {}, "width -25536: the window is not readable", false},
        {nothing, {}, "width -1: the window is not readable", false},
        {tall, {}, "height -25536: the window is not readable", false},
        {near, {}, "it ends at byte 130 of the file, too near its start for the 769-byte palette block", true},
    };
    for (const Case& c : cases) {
        std::string out = scratchPath("refused.png");
        // A page with too little data counts as a damaged one, so extract puts "page 1 is damaged:
        // " before the reason. The other refusals come without these words.
        const bool tooDense = c.expected.rfind(dense, 0) == 0;
        for (bool damaged : {false, true}) {
            // --damaged writes what there is of a page whose data ends early (CutFaxPage), never one refused.
            if (damaged && tooDense) continue;
            std::vector<std::string> args = {"extract", c.file, "-o", out};
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (damaged) args.push_back("--damaged");
            ToolRun run = pcxtool(args);
            EXPECT_EQ(run.status, 1) << describe(args, run);
            EXPECT_EQ(run.out, "") << describe(args, run);
            EXPECT_EQ(run.errLines(), 1u) << describe(args, run);
            std::string line = tooDense ? "page 1 is damaged: " + c.expected : c.expected;
            EXPECT_NE(run.err.find(line), std::string::npos) << describe(args, run);
            // The output name is shared by all the cases, so one run that wrote it would make each
            // later check fail as well.
            EXPECT_FALSE(fileExists(out)) << describe(args, run);
        }
        // info is run with the same options, so that it judges the page by the same limit as
        // extract did.
        std::vector<std::string> args = {"info", c.file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolRun info = pcxtool(args);
        EXPECT_EQ(info.status, 1) << describe(args, info);
        EXPECT_NE(info.err.find(c.expected), std::string::npos) << describe(args, info);
        // With an unreadable window there is no size to print, so info leaves stdout empty.
        // Otherwise it still lists the page and repeats the reason in that line, next to the one
        // on stderr.
        if (c.described) {
            EXPECT_EQ(info.out.rfind("page 1 of 1: ", 0), 0u) << describe(args, info);
            EXPECT_NE(info.out.find(c.expected), std::string::npos) << describe(args, info);
        } else {
            EXPECT_EQ(info.out, "") << describe(args, info);
        }
    }
    // Within the limit, the sample loads as before.
    ASSERT_EQ(pcxtool({"extract", photo, "--max-pixels", "76800", "-o", scratchPath("photo.png")}).status, 0);
    // 320 x 240 is exactly 76800, so the limit is inclusive: the same page is refused at 76799
    // above and loads here.
    EXPECT_TRUE(sameImage(sample("photo.png"), scratchPath("photo.png")));
}

// Words that run pcxtool with its memory capped at `megabytes`: its address
// space, or in a sanitizer's build (which reserves far more address space than
// it uses) the size of any one allocation, which then fails rather than aborts.
std::string memoryCap(int megabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // GCC announces its sanitizers through these macros, while Clang answers through
    // __has_feature, which can be used only where it is defined; hence the separate branches.
    const bool sanitized = true;
#elif defined(__has_feature)
    const bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
    const bool sanitized = false;
#endif
    // By default a sanitizer's allocator ends the program when a request is over the limit.
    // Returning null instead lets the tool meet the failure and report it itself.
    const std::string most = "max_allocation_size_mb=" + std::to_string(megabytes) + ":allocator_may_return_null=1";
    // The shell form ${VAR:+$VAR:} yields the present value and a colon when the variable is set
    // and not empty, and nothing otherwise, so options already in the environment stay in force.
    if (sanitized)
        return "env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}" + most +
               "\" TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}" + most + "\"";
    // ulimit -v counts in units of 1024 bytes, so 1024 megabytes become 1048576. The last sh fills
    // $0, which leaves the words appended after it as "$@", and exec puts the tool in the shell's
    // place so that its exit status comes through.
    return "sh -c 'ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$@\"' sh";
}

// Page 1 is an ordinary page and page 2 is over the pixel limit. check must name page 2 without
// loading it, compact must copy it unseen, and lifting the limit must end in an error, not a
// crash.
TEST(Pcxtool, CheckAndCompactLoadNoPageOverThePixelLimit) {
    // 2796 bytes claiming 20000 x 28000 at 24 bits with plane lines of 1 byte, all of them coded: a sound
    // page that the filter would give a 1.68 GB bitmap, beyond the cap the runs below have.
    Bytes runs;
    // The rows need 3 planes x 28000 lines x 1 byte = 84000 bytes. That is 1333 runs of 63 and a
    // last one of 21, coded as 0xD5: 1334 pairs, 2668 bytes, and with the 128-byte header the 2796
    // named above.
    for (int32_t left = 3 * 28000; left > 0; left -= 63)
        runs.insert(runs.end(), {uint8_t(0xC0 | std::min(left, 63)), 0});
    std::string big = craftedPcx("big.pcx", fieldsOf(8, 3, 20000, 28000, 1), runs);
    std::string photo = scratchPath("photo.pcx");
    ASSERT_EQ(pcxtool({"save", sample("photo.png"), photo}).status, 0);
    // The cap lies under the 1.68 GB that page 2's bitmap would need and well over what the small
    // page takes.
    const std::string cap = memoryCap(1024);
    std::string dcx = scratchPath("big.dcx");
    // Merging runs under the cap too: it has to join the two files without building the large
    // page's bitmap.
    ASSERT_EQ(pcxtool({"merge", photo, big, "-o", dcx}, "", "", cap).status, 0);
    const std::string over = "20000 x 28000 is 560000000 pixels, more than the limit of ";
    // page1 and page2 are the words behind the byte range in each page's line, "ok" for a sound
    // page. The default limit and the one of 76800 let page 1 through; 76799 stops both pages.
    struct Case {
        std::vector<std::string> options;
        std::string page1, page2;  // what check says of each page
    } cases[] = {
        {{}, "ok", over + "89478485 (see --max-pixels)"},
        {{"--max-pixels", "76800"}, "ok", over + "76800 (see --max-pixels)"},
        {{"--max-pixels", "76799"},
         "320 x 240 is 76800 pixels, more than the limit of 76799 (see --max-pixels)",
         over + "76799 (see --max-pixels)"},
        // Without a limit the load is tried: the cap, which the runs above are under, stops it.
        {{"--max-pixels", "0"}, "ok", "out of memory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"check", dcx};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolRun run = pcxtool(args, "", "", cap);
        // Page 2 fails in each of the cases, only for different reasons, so the status never
        // changes.
        EXPECT_EQ(run.status, 1) << describe(args, run);
        for (auto [page, said] : {std::pair{1, c.page1}, {2, c.page2}}) {
            // The line is found by its start, "page 2: bytes ", because the offsets that follow
            // depend on how long the saved photo is.
            const size_t line = run.out.find("page " + std::to_string(page) + ": bytes ");
            ASSERT_NE(line, std::string::npos) << describe(args, run);
            const std::string text = run.out.substr(line, run.out.find('\n', line) - line);
            // Looks for ": " only from "bytes " on, since "page 1: " contains the same separator.
            // From "page 1: bytes A-B: ok" this leaves "ok", whatever the offsets are.
            EXPECT_EQ(text.substr(text.find(": ", text.find("bytes ")) + 2), said) << describe(args, run);
        }
        // The last line: a sanitizer's build says first that it refused the allocation the cap forbids.
        const std::string first =
            c.page1 == "ok" ? "1 damaged, first page 2: " + c.page2 : "2 damaged, first page 1: " + c.page1;
        const std::string line = "pcxtool check: " + dcx + ": " + first + "\n";
        // Compares only the end of stderr. The min keeps the start from going below zero when
        // stderr is shorter than the expected line; an unsigned wrap there would make substr
        // throw.
        EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), line.size())), line) << describe(args, run);
    }
    // Compacting keeps the page it does not load whole, and has nothing to say of it.
    const std::string copy = scratchPath("copy.dcx");
    // Run with the default limit, under which page 2 cannot be loaded, so its bytes have to be
    // taken over unseen.
    ToolRun compact = pcxtool({"compact", dcx, "-o", copy}, "", "", cap);
    EXPECT_EQ(compact.status, 0) << compact.err;
    EXPECT_EQ(compact.err, "");
    EXPECT_EQ(compact.out.find("damaged"), std::string::npos) << compact.out;
    // The merged file has no unused bytes to drop, so the copy must be identical, the large page
    // included.
    EXPECT_EQ(readFileBytes(copy), readFileBytes(dcx));
}

// A page cut in the middle has two outcomes: refused with the row named, or, with --damaged,
// written with the whole rows intact. info and its JSON report the same damage.
TEST(Pcxtool, APageCutShortIsNamedAndWrittenOnlyWhenAsked) {
    // 24 bits, 16 x 10, each row 48 literal bytes, so that the cut falls in a known row.
    const int32_t width = 16, height = 10;
    // The remainder keeps each value below 0xC0, and such bytes stand for themselves in PCX
    // coding. A row of 3 planes x 16 columns is therefore exactly 48 bytes in the file, and cut
    // positions can be worked out by hand.
    Bytes rows;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t plane = 0; plane < 3; ++plane)
            for (int32_t x = 0; x < width; ++x)
                rows.push_back(static_cast<uint8_t>((y * 16 + x * 3 + plane * 50) % 0xC0));
    // The uncut twin gives the reference picture, and later shows that a sound page gets no
    // "damaged" mark.
    std::string whole = craftedPcx("whole.pcx", fieldsOf(8, 3, width, height, width), rows);
    // 164 bytes stay. Row 4 has its first plane and 4 bytes of the second. At the densest coding
    // 164 bytes could still hold all 480, so it is the row the data ends in, not the density, that
    // is reported.
    Bytes cut(rows.begin(), rows.begin() + 3 * 48 + 20);  // rows 1-3 whole, row 4 begun
    std::string file = craftedPcx("cut.pcx", fieldsOf(8, 3, width, height, width), cut);
    const std::string damage = "page 1 is damaged: its data ends in row 4 of 10";

    std::string out = scratchPath("cut.png");
    ToolRun refused = pcxtool({"extract", file, "-o", out});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.out, "");
    // Compared whole: the reason comes once, and the hint at --damaged is part of the same line.
    EXPECT_EQ(refused.err, "pcxtool extract: " + file + ": " + damage + " (--damaged writes what there is)\n");
    EXPECT_FALSE(fileExists(out));

    ToolRun written = pcxtool({"extract", file, "--damaged", "-o", out});
    // With --damaged the run counts as a success, yet the damage is still told on stderr.
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_NE(written.err.find(damage + "; written as far as it goes"), std::string::npos) << written.err;
    EXPECT_NE(written.out.find("-> " + out), std::string::npos) << written.out;
    std::string reference = scratchPath("whole.png");
    ASSERT_EQ(pcxtool({"extract", whole, "-o", reference}).status, 0);
    pcxhost::Bitmap got = pcxhost::readImage(out), expected = pcxhost::readImage(reference);
    ASSERT_TRUE(got && expected);
    // The picture keeps the full height from the header; it does not shrink to the rows that were
    // found.
    ASSERT_EQ(got->handle.height, height);
    // Only the first 3 rows are compared, since row 4 was cut halfway and has no settled content
    // behind the cut.
    EXPECT_TRUE(sameColours(*got, *expected, 3));

    ToolRun info = pcxtool({"info", file});
    // info lists the page and returns 1 all the same, so a script can notice the damage without
    // reading the text.
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out.rfind("page 1 of 1: 16 x 10, 24 bits per pixel", 0), 0u) << info.out;
    EXPECT_NE(info.out.find("; damaged: its data ends in row 4 of 10\n"), std::string::npos) << info.out;
    EXPECT_EQ(info.err, "pcxtool info: " + file + ": " + damage + "\n");
    ToolRun json = pcxtool({"info", file, "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out)["pages"][0]["damaged"], "its data ends in row 4 of 10") << json.out;
    ToolRun sound = pcxtool({"info", whole, "--json"});
    EXPECT_EQ(sound.status, 0);
    // For a sound page the key is absent, not empty or false, so its presence alone is the sign.
    EXPECT_FALSE(nlohmann::json::parse(sound.out)["pages"][0].contains("damaged")) << sound.out;
}

// A plane line of fewer columns than its window: check, info and extract
// (unless --damaged) call the page damaged.
TEST(Pcxtool, APlaneLineNarrowerThanItsWindowIsDamage) {
    // 40 columns, each line 2 bytes: 16 columns of them, white from column 4 to 11, on 3 rows.
    Bytes rows;
    // 0x0F is below 0xC0 and stands for itself; 0xF0 would be read as a run count and so has to be
    // written as a run of one, 0xC1 0xF0. The line decodes to 00001111 11110000, white in columns
    // 4 to 11.
    for (int y = 0; y < 3; ++y) rows.insert(rows.end(), {0x0F, 0xC1, 0xF0});
    const std::string file = craftedPcx("narrow.pcx", fieldsOf(1, 1, 40, 3, 2), rows);
    // 2 bytes at 1 bit a column are 16 columns; the window's 40 would need 5 bytes.
    const std::string damage = "its plane lines of 2 bytes hold 16 of the window's 40 columns";
    ToolRun check = pcxtool({"check", file});
    EXPECT_EQ(check.status, 1) << describe({"check", file}, check);
    // The header's 128 bytes and three rows of 3 coded bytes make 137, so the end of the range is
    // the offset just behind the last byte.
    EXPECT_NE(check.out.find("page 1: bytes 0-137: " + damage + "\n"), std::string::npos) << check.out;
    ToolRun info = pcxtool({"info", file});
    EXPECT_EQ(info.status, 1) << describe({"info", file}, info);
    EXPECT_NE(info.out.find("; damaged: " + damage + "\n"), std::string::npos) << info.out;
    std::string out = scratchPath("narrow.png");
    ToolRun refused = pcxtool({"extract", file, "-o", out});
    EXPECT_EQ(refused.status, 1) << describe({"extract", file}, refused);
    EXPECT_EQ(refused.err,
              "pcxtool extract: " + file + ": page 1 is damaged: " + damage + " (--damaged writes what there is)\n");
    EXPECT_FALSE(fileExists(out));
    ToolRun written = pcxtool({"extract", file, "--damaged", "-o", out});
    // --damaged turns the refusal into a written file, and the pixel checks below need that file,
    // hence the ASSERT.
    ASSERT_EQ(written.status, 0) << describe({"extract", file, "--damaged"}, written);
    pcxhost::Bitmap got = pcxhost::readImage(out);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->handle.width, 40);
    // The line's own columns as coded; those past it blank, as the filter leaves them.
    const pcxhost::Rgb black = pcxhost::pixelColour(*got, 0, 0), white = pcxhost::pixelColour(*got, 4, 0);
    // Both colours are sampled from the picture itself, so without this check a picture all in one
    // colour would satisfy the loop below.
    EXPECT_NE(black, white);
    // Goes over all 40 columns: 4 to 11 are white, 0 to 3 and 12 to 15 are black as coded, and 16
    // to 39 are black because no data covers them.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(pcxhost::pixelColour(*got, x, y), x >= 4 && x < 12 ? white : black) << x << "," << y;
}

// A fax page's first 6,000 bytes, as a plain file and as a DCX page with
// another page behind it: too few coded bytes for its rows even at the
// densest coding. --damaged writes the rows that are there and fills the
// rest with the page's white, never decoded from what follows the page.
TEST(Pcxtool, ACutFaxPageIsRecoveredWithDamaged) {
    const int32_t width = 1728, height = 2200;
    // Drawn in memory, so the picture can later serve as the reference for the recovered rows.
    pcxhost::Bitmap fax = pcxhost::createBitmap(width, height, 1);
    // Index 0 is ink and index 1 is paper, which is how the drawing loop below sets them.
    fax->palette[0] = pcxhost::paletteEntry({0, 0, 0});
    fax->palette[1] = pcxhost::paletteEntry({255, 255, 255});
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // A rule of dashes on white every 40 rows: about 10 coded bytes a row, as a sparse fax page.
            bool ink = y % 40 < 2 && x >= 128 && x < 1600 && (x / 64) % 2 == 0;
            pcxhost::setPixelIndex(*fax, x, y, ink ? 0 : 1);
        }
    std::string png = scratchPath("fax.png"), whole = scratchPath("fax.pcx"), problem;
    // The format is chosen by the file name's extension; on failure problem holds the reason that
    // gets printed.
    ASSERT_TRUE(pcxhost::writeImage(*fax, png, pcxhost::imageFormatFor(png), &problem)) << problem;
    ASSERT_EQ(pcxtool({"save", png, whole}).status, 0);
    Bytes wholeBytes = readFileBytes(whole);
    // Makes sure that 6000 bytes are only a small part of the page. If the coding ever got much
    // denser, the cut might no longer fall where the test needs it.
    ASSERT_GT(wholeBytes.size(), 20000u);
    Bytes cutBytes(wholeBytes.begin(), wholeBytes.begin() + 6000);
    std::string cut = scratchPath("cut-fax.pcx"), dcx = scratchPath("cut-fax.dcx");
    writeFileBytes(cut, cutBytes);
    // A whole page follows the cut one, so a decoder that ran past the end of page 1 would find
    // valid rows there and fill in marks that do not belong to it.
    writeFileBytes(dcx, dcxFileBytes({cutBytes, wholeBytes}));
    // 1728 columns are 216 bytes, and 2200 rows of them make 475200. The 6000 bytes less the
    // 128-byte header leave 5872, which at 63 bytes for every 2 coded ones cannot reach 185000.
    const std::string damage =
        "page 1 is damaged: its header asks for 475200 bytes of rows, more than its 5872 coded bytes can hold";
    for (const std::string& file : {cut, dcx}) {
        std::string out = scratchPath("recovered.png");
        // Both rounds write the same name, so the first round's picture has to go, or the check
        // that a refusal leaves no file would fail.
        removeFile(out);
        ToolRun refused = pcxtool({"extract", file, "-o", out});
        EXPECT_EQ(refused.status, 1) << describe({"extract", file}, refused);
        EXPECT_EQ(refused.err, "pcxtool extract: " + file + ": " + damage + " (--damaged writes what there is)\n");
        EXPECT_FALSE(fileExists(out));

        pcxhost::PageScan scan;
        // The library's own scan tells where the data ends, so the expected message below follows
        // the coding and needs no fixed row number.
        ASSERT_TRUE(pcxhost::scanPage(file, 1, &scan, &problem)) << problem;
        // At about 10 coded bytes a row, 5872 bytes should hold well over 400 rows. The check
        // keeps a scan that finds next to nothing from making the comparison trivial.
        ASSERT_GT(scan.completeRows, 400);
        // Leaves at least one row that was never begun; otherwise the loop over the white rows
        // would have nothing to look at.
        ASSERT_LT(scan.rowsBegun, height);
        ToolRun written = pcxtool({"extract", file, "--damaged", "-o", out});
        ASSERT_EQ(written.status, 0) << describe({"extract", file, "--damaged"}, written);
        // Rows are numbered from 1 in messages, so the one cut halfway is completeRows + 1.
        EXPECT_EQ(written.err, "pcxtool extract: " + file + ": " + damage + "; written as far as it goes: " +
                                   std::to_string(scan.completeRows) + " of 2200 rows recovered, row " +
                                   std::to_string(scan.completeRows + 1) + " in part, the rest filled with white\n");
        pcxhost::Bitmap got = pcxhost::readImage(out);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->handle.width, width);
        ASSERT_EQ(got->handle.height, height);
        // The rows the data holds whole are the page's own; those after the one it ends in are paper white.
        EXPECT_TRUE(sameColours(*got, *fax, scan.completeRows)) << file;
        // y counts from 0 and rowsBegun includes the row the data ends in, so this starts at the
        // first row without any data. The partial row falls between the two checks and is left
        // unjudged.
        for (int32_t y = scan.rowsBegun; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(pcxhost::pixelColour(*got, x, y), (pcxhost::Rgb{255, 255, 255}))
                    << file << " " << x << "," << y;
    }
}

// An 8-bit page with 15 bytes of 0x1A after its palette, as XMODEM leaves
// files: on its own and as page 1 of a DCX file. The host reads the colours
// behind the rows, as ImageMagick does, says so, and compact and save leave
// the padding out, so that the filter finds the palette again.
TEST(Pcxtool, APaletteBehindTheRowsIsFoundAndThePaddingTrimmed) {
    std::vector<std::string> images;
    std::string shades = paletteDcx("shades.dcx", &images);
    std::string page = scratchPath("shades.pcx"), padded = scratchPath("padded.pcx");
    // Written by the tool as a plain 8-bit page with its palette block at the very end, the state
    // that the padding then disturbs.
    ASSERT_EQ(pcxtool({"save", images[0], page}).status, 0);
    // The 15 bytes push the palette block away from the end, where it is normally looked for.
    Bytes bytes = readFileBytes(page), pad(15, 0x1A);
    writeFileBytes(padded, joinBytes({bytes, pad}));
    std::string paddedDcx = scratchPath("padded.dcx");
    // Page 2 is the same page without padding, so what is reported about page 1 can come from page
    // 1 alone.
    writeFileBytes(paddedDcx, dcxFileBytes({joinBytes({bytes, pad}), readFileBytes(page)}));
    const std::string finding = "page 1: palette found after the coded rows; 15 bytes follow it";
    for (const std::string& file : {padded, paddedDcx}) {
        ToolRun info = pcxtool({"info", file});
        // Finding the palette elsewhere is a remark, not a failure: the status stays 0 although a
        // line goes to stderr.
        EXPECT_EQ(info.status, 0) << describe({"info", file}, info);
        EXPECT_NE(info.out.find(", palette after rows\n"), std::string::npos) << info.out;
        EXPECT_EQ(info.err, "pcxtool info: " + file + ": " + finding + "\n");
        ToolRun json = pcxtool({"info", file, "--json"});
        EXPECT_EQ(nlohmann::json::parse(json.out)["pages"][0]["paletteSource"], "after rows") << json.out;

        std::string out = scratchPath("padded.png"), seen = scratchPath("imagemagick.png");
        ToolRun extract = pcxtool({"extract", file, "-o", out});
        EXPECT_EQ(extract.status, 0) << describe({"extract", file}, extract);
        EXPECT_EQ(extract.err, "pcxtool extract: " + file + ": " + finding + "\n");
        EXPECT_TRUE(sameImage(images[0], out)) << file;
        // ImageMagick takes the block behind the rows too.
        ASSERT_EQ(system(("convert " + shellQuoted(file + "[0]") + " " + shellQuoted(seen)).c_str()), 0);
        EXPECT_TRUE(sameImage(seen, out)) << file;

        ToolRun check = pcxtool({"check", file});
        // check is stricter than info and extract here: they read the page with status 0, while
        // check returns 1 and names compact as the remedy.
        EXPECT_EQ(check.status, 1) << describe({"check", file}, check);
        EXPECT_NE(check.out.find(": palette found after the coded rows; 15 bytes follow it; compact trims them\n"),
                  std::string::npos)
            << check.out;

        // Each way of writing the page's bytes leaves the padding out.
        std::string compacted = scratchPath("compacted" + fs::path(file).extension().string());
        std::string saved = scratchPath("saved.dcx");
        // Both rounds save to this name; it is cleared so that the second does not start from the
        // first one's result.
        removeFile(saved);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"compact", file, "-o", compacted}, {"save", file, saved, "--pages", "1"}}) {
            ToolRun run = pcxtool(args);
            ASSERT_EQ(run.status, 0) << describe(args, run);
            // The same finding as before, now with what becomes of the bytes. The run is still a
            // success.
            EXPECT_NE(run.err.find(finding + "; they are left out\n"), std::string::npos) << describe(args, run);
            const std::string& written = args[0] == "compact" ? compacted : saved;
            ToolRun again = pcxtool({"info", written});
            EXPECT_EQ(again.status, 0) << describe({"info", written}, again);
            // The proof that the padding is gone: the palette is again reported as a trailing
            // block, and the check that follows has nothing to report.
            EXPECT_NE(again.out.find(", palette trailing block\n"), std::string::npos) << again.out;
            EXPECT_EQ(again.err, "") << again.err;
            EXPECT_EQ(pcxtool({"check", written}).status, 0) << written;
            ASSERT_EQ(pcxtool({"extract", written, "-o", out}).status, 0);
            EXPECT_TRUE(sameImage(images[0], out)) << written;
        }
        if (file == padded) {
            // For the plain file, trimming must give back the exact bytes from before the padding
            // was added. The DCX copy also has a directory and a second page, so it cannot be
            // compared in this way.
            EXPECT_EQ(readFileBytes(compacted), bytes);
        }
    }
}

// Page 2 of 3 is unreadable. The pages on either side must still come out, and the run as a whole
// must return 1.
TEST(Pcxtool, AllGoesOnPastABadPage) {
    Bytes bytes;
    std::string dcx = damagedDcx("middle.dcx", &bytes);
    std::string pattern = scratchPath("all-%d.png");
    ToolRun run = pcxtool({"extract", dcx, "--all", "-o", pattern});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errLines(), 1u) << run.err;
    EXPECT_NE(run.err.find(dcx + " page 2: not a PCX page this filter reads"), std::string::npos) << run.err;
    EXPECT_TRUE(sameImage(sample("document.png"), scratchPath("all-1.png")));
    // A page that cannot be read leaves no file, not even an empty one; the numbers of the others
    // do not move up to fill the gap.
    EXPECT_FALSE(fileExists(scratchPath("all-2.png")));
    EXPECT_TRUE(sameImage(sample("photo.png"), scratchPath("all-3.png")));
    EXPECT_NE(run.out.find("page 3 of " + dcx), std::string::npos) << run.out;

    ToolRun json = pcxtool({"info", dcx, "--all", "--json"});
    EXPECT_EQ(json.status, 1);
    nlohmann::json pages = nlohmann::json::parse(json.out)["pages"];
    // The bad page keeps its place in the array with an "error" in it, so index i is always page i
    // + 1 here.
    ASSERT_EQ(pages.size(), 3u) << json.out;
    EXPECT_EQ(pages[0]["width"], 320);
    EXPECT_EQ(pages[1]["error"], "not a PCX page this filter reads (FLT_ERR_FORMAT)");
    EXPECT_EQ(pages[2]["bitsPerPixel"], 24);
}

// A file name is a string of bytes, while JSON text must be UTF-8. The tool shows a readable form
// and, when that form lost something, adds the exact bytes in hexadecimal.
TEST(Pcxtool, JsonIsValidForAnyFileName) {
    std::string good = scratchPath("plain.pcx");
    ASSERT_EQ(pcxtool({"save", sample("palette.png"), good}).status, 0);
    // The byte 0xFF never occurs in UTF-8, and the quotation marks have to be escaped in JSON, so
    // this one name tests both.
    std::string odd =
        scratchPath(std::string("bad\xff"
                                "name \"1\".pcx"));
    fs::copy_file(good, odd);
    // The hexadecimal form covers the whole path as it was passed, folder included, not just the
    // last part.
    std::string hex;
    // unsigned char matters: a negative char would be widened to an int and print as eight digits
    // instead of "ff".
    for (unsigned char c : odd) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    // shown has the byte 0xFF replaced by EF BF BD, the UTF-8 form of U+FFFD. An empty hex means
    // that the key must not be there.
    struct Case {
        std::string file, shown, hex;
    } cases[] = {
        {odd, fs::path(odd).parent_path().string() + "/bad\xEF\xBF\xBDname \"1\".pcx", hex},
        {good, good, ""},
    };
    for (const Case& c : cases) {
        ToolRun run = pcxtool({"info", c.file, "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        nlohmann::json document = nlohmann::json::parse(run.out);  // throws on bytes that are not UTF-8
        EXPECT_EQ(document["file"], c.shown);
        EXPECT_EQ(document.contains("fileNameHex"), !c.hex.empty());
        if (!c.hex.empty()) {
            EXPECT_EQ(document["fileNameHex"], c.hex);
        }
        EXPECT_EQ(document["pages"][0]["bitsPerPixel"], 8);
    }
    // In an array of files, one that cannot be read is named the same way.
    for (const char* command : {"info", "check"}) {
        // The second name is the odd one with an ending that no file has, so it fails to open
        // while the first file still gets its entry.
        ToolRun run = pcxtool({command, good, odd + ".gone", "--json"});
        EXPECT_EQ(run.status, 1) << command;
        nlohmann::json files = nlohmann::json::parse(run.out);
        ASSERT_EQ(files.size(), 2u) << command;
        EXPECT_EQ(files[1]["fileNameHex"], hex + "2e676f6e65") << command;  // ".gone"
        EXPECT_TRUE(files[1].contains("error")) << command;
    }
}

TEST(Pcxtool, DashReadsStdinAndWritesStdout) {
    std::string dcx = sampleDcx("piped.dcx");
    // The run on the file by name is the yardstick; the text that info prints for a single file
    // does not contain its name, so both outputs must be equal.
    ToolRun named = pcxtool({"info", dcx, "--all"});
    // The second argument of pcxtool names the file that the run gets as its stdin.
    ToolRun piped = pcxtool({"info", "-", "--all"}, dcx);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, named.out);
    ToolRun check = pcxtool({"check", "-"}, dcx);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out.rfind("stdin: DCX file, ", 0), 0u) << check.out;
    // A pipe by name is read once too, as the filter could not open it twice.
    ToolRun pipe = pcxtool({"info", "/dev/stdin", "--all"}, dcx);
    EXPECT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(pipe.out, named.out);

    ToolRun image = pcxtool({"extract", "-", "--page", "2", "-o", "-"}, dcx);
    ASSERT_EQ(image.status, 0) << image.err;
    // With the picture going to stdout, the status line has to move to stderr, or it would end up
    // inside the image data.
    EXPECT_NE(image.err.find("page 2 of stdin: 320 x 240, 8 bits per pixel -> stdout"), std::string::npos) << image.err;
    std::string png = scratchPath("piped.png");
    writeFileBytes(png, Bytes(image.out.begin(), image.out.end()));
    EXPECT_TRUE(sameImage(sample("palette.png"), png));
    // "-" must mean the stream in both places; a file of that name would show that it had been
    // taken as a path.
    EXPECT_FALSE(fileExists("-"));

    std::string saved = scratchPath("piped.pcx");
    ToolRun save = pcxtool({"save", "-", saved}, sample("photo.png"));
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(save.out, "stdin -> " + saved + " page 1 of 1, 24 bits per pixel\n");
    ASSERT_EQ(pcxtool({"extract", saved, "-o", png}).status, 0);
    EXPECT_TRUE(sameImage(sample("photo.png"), png));

    // No stdin file is given, so there is no page to read. That is a failure of the input, status
    // 1, and the message calls it "stdin".
    ToolRun empty = pcxtool({"info", "-"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_NE(empty.err.find("pcxtool info: stdin: "), std::string::npos) << empty.err;
    // Several pages cannot share one stream, and this is known from the arguments alone, hence
    // status 2.
    ToolRun several = pcxtool({"extract", dcx, "--all", "-o", "-"});
    EXPECT_EQ(several.status, 2) << several.err;
    EXPECT_EQ(several.out, "");
}

// Each command takes '-' as stdin, or refuses it with its reason: what it
// does with stdin is what it does with the file.
TEST(Pcxtool, EveryCommandReadsStdinAsTheFile) {
    const std::string dcx = sampleDcx("stdin.dcx");
    const std::string out = scratchPath("from-stdin");
    struct Case {
        std::vector<std::string> args;  // FILE stands for the input: '-', or the file for comparison
        std::string output;             // the file written, "" for stdout
    } cases[] = {
        {{"info", "FILE", "--all"}, ""},
        {{"check", "FILE"}, ""},
        {{"extract", "FILE", "--page", "3", "-o", "-"}, ""},
        {{"save", "FILE", "-", "--pages", "2"}, ""},
        {{"merge", "FILE", "-o", "-"}, ""},
        {{"split", "FILE", "--page", "1", "-o", "-"}, ""},
        {{"compact", "FILE", "-o", "-"}, ""},
        {{"extract", "FILE", "--all", "-o", out + "/%d.png"}, out + "/2.png"},
        {{"split", "FILE", "-o", out + "/%d.pcx"}, out + "/3.pcx"},
    };
    // Created before the runs, since a missing output folder is an error and not something the
    // tool makes up for.
    fs::create_directories(out);
    for (const Case& c : cases) {
        // The same word list is run twice, with FILE replaced first by the path and then by "-",
        // so the two runs differ in nothing else.
        std::vector<std::string> named = c.args, piped = c.args;
        std::replace(named.begin(), named.end(), std::string("FILE"), dcx);
        std::replace(piped.begin(), piped.end(), std::string("FILE"), std::string("-"));
        ToolRun file = pcxtool(named);
        ASSERT_EQ(file.status, 0) << describe(named, file);
        // Both runs write to the same place, so the first result is read and then deleted; without
        // that, a second run that wrote nothing would pass on the old file.
        Bytes written = c.output.empty() ? Bytes() : readFileBytes(c.output);
        if (!c.output.empty()) fs::remove(c.output);
        ToolRun run = pcxtool(piped, dcx);
        EXPECT_EQ(run.status, 0) << describe(piped, run);
        if (c.output.empty()) {
            EXPECT_FALSE(run.out.empty()) << describe(piped, run);
            // Only the name differs: "stdin" in place of the file's.
            std::string expected = file.out;
            // Replaces each occurrence of the path. The search goes on from the place just
            // changed, which is harmless since "stdin" does not contain the path.
            for (size_t at = expected.find(dcx); at != std::string::npos; at = expected.find(dcx, at))
                expected.replace(at, dcx.size(), "stdin");
            // Some of these outputs are image data, so the comparison yields a plain bool and the
            // description is cut to 400 characters; a failure does not print whole files.
            EXPECT_TRUE(run.out == expected) << describe(piped, run).substr(0, 400);
        } else {
            EXPECT_EQ(readFileBytes(c.output), written) << c.output;
        }
    }
    // compact of stdin alone writes the copy to stdout, as a filter does.
    ToolRun compact = pcxtool({"compact", "-"}, dcx);
    ASSERT_EQ(compact.status, 0) << compact.err;
    // The sample has nothing to trim, so the copy on stdout has to equal the input byte for byte.
    EXPECT_TRUE(Bytes(compact.out.begin(), compact.out.end()) == readFileBytes(dcx));
    EXPECT_EQ(compact.err, "stdin -> stdout: 3 pages, " + std::to_string(readFileBytes(dcx).size()) + " -> " +
                               std::to_string(readFileBytes(dcx).size()) + " bytes\n");
    // A sheet names its pages' file, "stdin" here.
    ToolRun sheet = pcxtool({"contact", "-", "-o", "-"}, dcx);
    ASSERT_EQ(sheet.status, 0) << sheet.err;
    // The eight-byte PNG signature begins with 0x89 and the letters PNG, so stdout starts with the
    // picture and with no status text before it.
    EXPECT_EQ(sheet.out.rfind("\x89PNG", 0), 0u);
    EXPECT_FALSE(fileExists("-"));
}

// A count of one takes its noun in the singular.
TEST(Pcxtool, OneOfAnythingIsSingular) {
    const std::string pcx = scratchPath("one.pcx"), copy = scratchPath("copy.pcx"), byte = scratchPath("byte.pcx");
    ASSERT_EQ(pcxtool({"save", sample("document.png"), pcx}).status, 0);
    // A lone byte of value 10, with which a PCX page begins, so the file counts as a PCX file of
    // one page although nothing more of that page is there.
    writeFileBytes(byte, Bytes{10});
    const std::string size = std::to_string(readFileBytes(pcx).size());
    // The order matters: the first case writes the copy that the second then finds compact
    // already.
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // in stdout
    } cases[] = {
        {{"compact", pcx, "-o", copy}, pcx + " -> " + copy + ": 1 page, " + size + " -> " + size + " bytes\n"},
        {{"compact", copy}, copy + " is compact already: 1 page, " + size + " bytes; nothing written\n"},
        {{"check", pcx}, "0 of 1 page damaged, 0 bytes unused\n"},
        {{"check", byte}, byte + ": PCX file, 1 byte, 1 page\n"},
        {{"contact", pcx, "-o", scratchPath("sheet.png")}, "1 page -> "},
    };
    for (const Case& c : cases) {
        ToolRun run = pcxtool(c.args);
        // Only the wording is judged, not the status, because the one-byte file is no sound page
        // and its check does not end well.
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << describe(c.args, run);
    }
}

// Output is usually buffered, so a full disk may show up only when the buffer is flushed. The tool
// must notice that before it exits, or a script would take lost output for success.
TEST(Pcxtool, AStdoutThatCannotBeWrittenIsAFailure) {
    std::string pcx = scratchPath("full.pcx");
    ASSERT_EQ(pcxtool({"save", sample("palette.png"), pcx}).status, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", pcx, "--json"}, std::vector<std::string>{"check", pcx},
          std::vector<std::string>{"extract", pcx, "-o", "-"}, std::vector<std::string>{"--version"}}) {
        // The third argument names where stdout goes. Writing to /dev/full always fails with "No
        // space left on device", so no disk has to be filled for this.
        ToolRun run = pcxtool(args, "", "/dev/full");
        EXPECT_EQ(run.status, 1) << describe(args, run);
        EXPECT_EQ(run.errLines(), 1u) << describe(args, run);
        EXPECT_NE(run.err.find("stdout"), std::string::npos) << describe(args, run);
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << describe(args, run);
    }
}

TEST(Pcxtool, QuietDropsStatusLinesButNotErrors) {
    std::string pcx = scratchPath("quiet.pcx"), png = scratchPath("quiet.png");
    // The option is given before the command in the first run and after it, in its short form, in
    // the second. The second reads the file that the first wrote, so the order has to stay.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--quiet", "save", sample("palette.png"), pcx},
          std::vector<std::string>{"extract", pcx, "-o", png, "-q"}}) {
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 0) << describe(args, run);
        EXPECT_EQ(run.out, "") << describe(args, run);
        EXPECT_EQ(run.err, "") << describe(args, run);
    }
    EXPECT_TRUE(sameImage(sample("palette.png"), png));
    ToolRun info = pcxtool({"--quiet", "info", pcx});  // what info lists is its output, not a status line
    EXPECT_NE(info.out.find("page 1 of 1: 320 x 240"), std::string::npos) << info.out;
    // Quiet leaves the error line in place, and asking for page 2 of a one-page file is sure to
    // raise one.
    ToolRun failed = pcxtool({"-q", "extract", pcx, "--page", "2", "-o", png});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.errLines(), 1u) << failed.err;
}

// The expected text is built from the PCXFILTER_VERSION macro, so nothing has to be changed here
// when the number moves. The third case shows that --version wins over whatever else is given.
TEST(Pcxtool, VersionIsTheProjectsVersion) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"--version", sample("document.png"), "save"}}) {
        const std::string option = args[0];
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.out, std::string("pcxtool ") + PCXFILTER_VERSION + "\n") << option;
        EXPECT_EQ(run.err, "") << option;
    }
}

// The parser's refusals, each in the tool's words.
TEST(Pcxtool, UsageErrorsSayWhatIsWrongInTheToolsWords) {
    // The image and the DCX file have to exist: the tool offers "did you mean" for a first word
    // that is a file, and the kind of file decides which command it suggests. "nosuch" names no
    // file and is just an unknown command.
    std::string png = sample("document.png");
    std::string dcx = sampleDcx("words.dcx");
    std::string out = scratchPath("words.pcx");
    // expected need only be a part of the line; the text in front of it fixes whether the message
    // speaks for the tool ("pcxtool: ") or for one command ("pcxtool save: ").
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"save", png, out, "extra"}, "pcxtool save: unexpected argument 'extra' (see 'pcxtool save --help')"},
        {{"info", png, "--verbose"}, "pcxtool info: unknown option '--verbose'"},
        {{"--verbose"}, "pcxtool: unknown option '--verbose'"},
        {{"info"}, "pcxtool info: FILE is required"},
        {{"info", png, "--page", "1", "--all"}, "pcxtool info: --page cannot be given with --all"},
        {{"info", png, "--page"}, "pcxtool info: --page needs a value, PAGES"},
        {{"info", png, "--json", "--json"}, "pcxtool info: --json is given more than once"},
        {{"info", png, "--all=3"}, "pcxtool info: --all takes no value"},
        {{"check", png, "--json=false"}, "pcxtool check: --json takes no value"},
        {{"save", png, out, "--insert=2"}, "pcxtool save: --insert takes no value"},
        {{"--quiet=1", "info", png}, "pcxtool: --quiet takes no value"},
        {{"contact", png, "-o", out, "--columns", "0"}, "--columns takes a number from 1 to 64, not '0'"},
        {{"save", png, out, "--bpp", "2"}, "pcxtool save: --bpp takes 1, 4, 8 or 24, not '2'"},
        {{"save", png, out, "--dither", "fancy"}, "pcxtool save: --dither takes error-diffusion or threshold"},
        {{"--quiet"}, "pcxtool: a command is required"},
        // A file in the command's place is taken for the command's first argument.
        {{png, "save", out},
         "pcxtool save: " + png + " is a file, and the command comes first: did you mean `pcxtool save " + png + " " +
             out + "`?"},
        {{"-q", png, "save", out, "--bpp", "8"},
         "pcxtool save: " + png + " is a file, and the command comes first: did you mean `pcxtool -q save " + png +
             " " + out + " --bpp 8`?"},
        {{png},
         "pcxtool: " + png + " is a file, and the command comes first: did you mean `pcxtool save " + png +
             " document.pcx`?"},
        {{dcx, "page.png"},
         "pcxtool: " + dcx +
             " is a file, and the command comes first: did you mean `pcxtool "
             "extract " +
             dcx + " -o page.png`?"},
        {{dcx}, "did you mean `pcxtool info " + dcx + "`?"},
        {{"nosuch", "save", png, out}, "pcxtool: unknown command 'nosuch' (see 'pcxtool --help')"},
        {{"-x", png, "info"}, "pcxtool: unknown option '-x' (see 'pcxtool --help')"},
        {{"info", "-", png, "-"}, "pcxtool info: - (stdin) is named more than once, but stdin can be read only once"},
        {{"merge", "-", "-", "-o", out}, "pcxtool merge: - (stdin) is named more than once"},
        {{"delete", "-", "2"}, "pcxtool delete: delete changes FILE in place, and stdin is no file to change"},
    };
    for (const Case& c : cases) {
        ToolRun run = pcxtool(c.args);
        // Status 2 covers the repeated and the misplaced "-" as well, since both can be seen from
        // the arguments before any input is read.
        EXPECT_EQ(run.status, 2) << describe(c.args, run);
        EXPECT_EQ(run.errLines(), 1u) << describe(c.args, run);
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << describe(c.args, run);
    }
}

// The same damaged file goes through info, check, extract and an append in turn; the append comes
// last because it changes the file.
TEST(Pcxtool, ADamagedPageIsReportedAndTheOthersStayUsable) {
    Bytes before;
    std::string dcx = damagedDcx("damaged.dcx", &before);
    ToolRun info = pcxtool({"info", dcx, "--all"});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.out.find("page 1 of 3: 320 x 240"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("page 2 of 3: not a PCX page this filter reads"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("page 3 of 3: 320 x 240"), std::string::npos) << info.out;
    // All three pages are listed on stdout, the bad one with its reason, and stderr still carries
    // just one line.
    EXPECT_EQ(info.errLines(), 1u);
    EXPECT_NE(info.err.find("page 2: not a PCX page"), std::string::npos) << info.err;

    ToolRun check = pcxtool({"check", dcx});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("page 2: bytes"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(": not a PCX page this filter reads\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("1 of 3 pages damaged"), std::string::npos) << check.out;
    EXPECT_EQ(check.errLines(), 1u);

    // Asked for directly, the bad page fails and leaves no file, while page 3 of the same file
    // comes out whole.
    EXPECT_EQ(pcxtool({"extract", dcx, "--page", "2", "-o", scratchPath("p2.png")}).status, 1);
    EXPECT_FALSE(fileExists(scratchPath("p2.png")));
    ASSERT_EQ(pcxtool({"extract", dcx, "--page", "3", "-o", scratchPath("p3.png")}).status, 0);
    EXPECT_TRUE(sameImage(sample("photo.png"), scratchPath("p3.png")));

    // An append keeps every byte that was there and adds a fourth page.
    ASSERT_EQ(pcxtool({"save", sample("document.png"), dcx, "--append"}).status, 0);
    Bytes after = readFileBytes(dcx);
    ASSERT_GT(after.size(), before.size());
    // The pages start at 4100: 4 bytes of signature and 1024 directory entries of 4 bytes. The
    // part before that is left out of the comparison because the directory gains an entry.
    EXPECT_EQ(Bytes(after.begin() + 4100, after.begin() + before.size()), Bytes(before.begin() + 4100, before.end()));
    EXPECT_EQ(pcxhost::readFileStart(dcx).pageCount, 4);
}

// A damaged page copied as its bytes is said once, in the words of the
// command that copied it.
TEST(Pcxtool, ACopiedDamagedPageIsSaidByItsCommand) {
    Bytes before;
    // before receives the file as damaged, which is what the copied bytes are compared with at the
    // end.
    const std::string dcx = damagedDcx("copied.dcx", &before);
    const std::string out = scratchPath("copied-out");
    fs::create_directories(out);
    // Four commands that copy pages without decoding them. None of them changes the input, so they
    // can all use the same file.
    const std::vector<std::vector<std::string>> commands = {
        {"save", dcx, out + "/saved.dcx"},
        {"merge", dcx, "-o", out + "/merged.dcx"},
        {"split", dcx, "-o", out + "/%d.pcx"},
        {"compact", dcx, "-o", out + "/compacted.dcx"},
    };
    for (const auto& args : commands) {
        ToolRun run = pcxtool(args);
        // Copying a damaged page is not a failure: the bytes arrive as they were, and the status
        // stays 0.
        EXPECT_EQ(run.status, 0) << describe(args, run);
        // An exact comparison, so the remark may appear only once per run and must carry the name
        // of the command that was called.
        EXPECT_EQ(run.err, "pcxtool " + args[0] + ": " + dcx +
                               " page 2 is damaged (not a PCX page this filter reads): its bytes are copied as they "
                               "stand\n")
            << describe(args, run);
    }
    // A page reaches from its own directory entry to the next one. The file split off for page 2
    // must hold just these bytes, the cleared first byte among them.
    EXPECT_EQ(readFileBytes(out + "/2.pcx"),
              Bytes(before.begin() + dcxEntry(before, 1), before.begin() + dcxEntry(before, 2)));
}

// An append has to work from the directory alone; if it insisted on reading page 1 first, one bad
// page would block the file for good.
TEST(Pcxtool, AnAppendToADcxFileWhoseFirstPageIsDamagedKeepsEveryOtherPage) {
    std::string dcx = sampleDcx("first-damaged.dcx");
    Bytes before = readFileBytes(dcx);
    // 4100 is where page 1 begins, behind the directory, and the second byte of a PCX header is
    // its version.
    before[4100 + 1] = 9;  // page 1 of a version the filter refuses
    writeFileBytes(dcx, before);
    // Confirms that the change really makes page 1 unreadable; otherwise the rest would only test
    // an ordinary append.
    ASSERT_EQ(pcxtool({"info", dcx, "--page", "1"}).status, 1);
    ToolRun run = pcxtool({"save", sample("palette.png"), dcx, "--append"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("page 4 of 4"), std::string::npos) << run.out;
    Bytes after = readFileBytes(dcx);
    EXPECT_EQ(Bytes(after.begin() + 4100, after.begin() + before.size()), Bytes(before.begin() + 4100, before.end()));
    // Indexed by page - 1. Page 1 cannot be extracted, so its slot is empty and the loop starts at
    // page 2; the last entry is the page just appended.
    const char* samples[] = {nullptr, "palette.png", "photo.png", "palette.png"};
    for (int page = 2; page <= 4; ++page) {
        std::string out = scratchPath("kept-" + std::to_string(page) + ".png");
        ASSERT_EQ(pcxtool({"extract", dcx, "--page", std::to_string(page), "-o", out}).status, 0) << page;
        EXPECT_TRUE(sameImage(sample(samples[page - 1]), out)) << "page " << page;
    }
}

// An 8-bit page's palette is looked for at the end of its range, so bytes left behind a page can
// lend it a wrong one. Deleting must therefore move the later pages up, not just drop the
// directory entry.
TEST(Pcxtool, DeleteDropsTheAbandonedBytesAndTheNeighbourKeepsItsPalette) {
    std::vector<std::string> images;
    std::string dcx = paletteDcx("shades.dcx", &images);
    Bytes original = readFileBytes(dcx);
    // Read from the original bytes, since the delete changes the offsets in the file.
    uint32_t page2 = dcxEntry(original, 1), page3 = dcxEntry(original, 2);

    // The delete compacts the file in the same step: the old page 2's bytes
    // go, and page 1 keeps its own palette rather than finding the old
    // page 2's at the end of its range.
    ToolRun del = pcxtool({"delete", dcx, "2"});
    ASSERT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.out, "deleted page 2 of " + dcx + "; 2 pages left\n");
    Bytes smaller = readFileBytes(dcx);
    // The directory has a fixed size, so the file shrinks by exactly the length of the old page 2.
    EXPECT_EQ(smaller.size(), original.size() - (page3 - page2));
    // The page bytes are the old pages 1 and 3, unchanged, behind the directory.
    EXPECT_EQ(Bytes(smaller.begin() + 4100, smaller.end()),
              joinBytes({Bytes(original.begin() + 4100, original.begin() + page2),
                         Bytes(original.begin() + page3, original.end())}));
    ToolRun check = pcxtool({"check", dcx});
    EXPECT_EQ(check.status, 0);
    EXPECT_NE(check.out.find("0 of 2 pages damaged, 0 bytes unused"), std::string::npos) << check.out;
    // Old pages 1 and 3 are now pages 1 and 2, hence images 0 and 2. Each has its own colours, so
    // a palette taken from a neighbour would show.
    for (int page = 1; page <= 2; ++page) {
        std::string out = scratchPath("left-" + std::to_string(page) + ".png");
        ASSERT_EQ(pcxtool({"extract", dcx, "--page", std::to_string(page), "-o", out}).status, 0);
        EXPECT_TRUE(sameImage(images[page == 1 ? 0 : 2], out)) << "page " << page;
    }
    // Compacting again, to another file or in place, changes no byte.
    std::string compacted = scratchPath("compacted.dcx");
    ToolRun compact = pcxtool({"compact", dcx, "-o", compacted});
    ASSERT_EQ(compact.status, 0) << compact.err;
    // The delete has already compacted the file, so another pass must find nothing to do and still
    // return 0.
    EXPECT_EQ(readFileBytes(compacted), smaller);
    ASSERT_EQ(pcxtool({"compact", dcx}).status, 0);
    EXPECT_EQ(readFileBytes(dcx), smaller);
}

// A file whose page 2 was taken out of the directory but left in place, as
// another program's delete may leave it: page 1 then reads its palette from
// the end of the abandoned bytes.
TEST(Pcxtool, CheckCallsAPageThatReadsItsPaletteFromAbandonedBytesDamaged) {
    std::vector<std::string> images;
    std::string dcx = paletteDcx("abandoned.dcx", &images);
    Bytes bytes = readFileBytes(dcx);
    // Taken before the directory is rewritten; afterwards index 1 would give page 3's offset.
    uint32_t page2 = dcxEntry(bytes, 1), page3 = dcxEntry(bytes, 2);
    // Behind the 4-byte signature the entries lie at 4, 8 and 12. The third is copied over the
    // second and then cleared to end the list, so the copy has to come first. Page 1 now reaches
    // up to page 3, with the old page 2 inside its range.
    std::copy(bytes.begin() + 12, bytes.begin() + 16, bytes.begin() + 8);  // page 3 listed second
    std::fill(bytes.begin() + 12, bytes.begin() + 16, 0);
    writeFileBytes(dcx, bytes);
    ToolRun check = pcxtool({"check", dcx});
    EXPECT_EQ(check.status, 1) << check.err;
    // The page still decodes, only with another page's colours, so check has to compare where the
    // palette lies with where the rows end to notice it.
    EXPECT_NE(check.out.find(": its palette is read from the end of bytes no page uses\n"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("1 of 2 pages damaged"), std::string::npos) << check.out;
    EXPECT_EQ(check.errLines(), 1u);
    // The range gives the offset of the first unused byte and the one behind the last, so the
    // count is simply their difference.
    std::string unused = "unused: bytes " + std::to_string(page2) + "-" + std::to_string(page3) + " (" +
                         std::to_string(page3 - page2) + " bytes)\n";
    EXPECT_NE(check.out.find(unused), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("compact mends this"), std::string::npos) << check.out;
    // Compacting drops the unused bytes, which puts page 1's own palette back at the end of its
    // range. The extract below shows the right colours again.
    ASSERT_EQ(pcxtool({"compact", dcx}).status, 0);
    EXPECT_EQ(pcxtool({"check", dcx}).status, 0);
    std::string out = scratchPath("mended.png");
    ASSERT_EQ(pcxtool({"extract", dcx, "--page", "1", "-o", out}).status, 0);
    EXPECT_TRUE(sameImage(images[0], out));
}

// Goes from three pages to one, where a further delete must be refused, since the file would be
// left without a page.
TEST(Pcxtool, DeleteLastAndDownToOnePage) {
    std::vector<std::string> images;
    std::string dcx = paletteDcx("last.dcx", &images);
    // "last" is worked out from the file as it is now: here it means page 3, so pages 1 and 2 keep
    // images 0 and 1.
    ToolRun first = pcxtool({"delete", dcx, "last"});
    ASSERT_EQ(first.status, 0) << first.err;
    std::string kept = scratchPath("kept.png");
    ASSERT_EQ(pcxtool({"extract", dcx, "--page", "2", "-o", kept}).status, 0);
    EXPECT_TRUE(sameImage(images[1], kept));
    // Removes image 0, which leaves image 1 as the only page.
    ToolRun second = pcxtool({"delete", dcx, "1"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out.rfind("deleted page 1 of " + dcx + "; 1 page left\n", 0), 0u) << second.out;
    Bytes one = readFileBytes(dcx);
    ToolRun third = pcxtool({"delete", dcx, "last"});
    EXPECT_EQ(third.status, 1);
    EXPECT_NE(third.err.find("FLT_ERR_SINGLE_PAGE"), std::string::npos) << third.err;
    // The refused delete must not have touched the file, not even to write it again in another
    // form.
    EXPECT_EQ(readFileBytes(dcx), one);
    std::string out = scratchPath("left.png");
    // A DCX file with a single page is still valid for compact and extract; extract needs no
    // --page for it.
    ASSERT_EQ(pcxtool({"compact", dcx}).status, 0);
    ASSERT_EQ(pcxtool({"extract", dcx, "-o", out}).status, 0);
    EXPECT_TRUE(sameImage(images[1], out));
}

// An 8-bit page cut 129 bytes into a plain file: the filter would look for
// its palette before the file's start, so even --damaged names the damage
// rather than fail a file positioning.
TEST(Pcxtool, AnEightBitPageCutNearItsStartIsDamagedEvenWithDamaged) {
    // 128 header bytes and one coded byte make the 129 in the message. The 769-byte palette block,
    // a marker byte and 256 colours of 3 bytes, would have to begin 640 bytes before the file
    // does.
    const std::string file = craftedPcx("cut8.pcx", fieldsOf(8, 1, 64, 8, 64), Bytes{0xC1});
    const std::string out = scratchPath("cut8.png");
    for (bool damaged : {false, true}) {
        std::vector<std::string> args = {"extract", file, "-o", out};
        if (damaged) args.push_back("--damaged");
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 1) << describe(args, run);
        // The same text with and without --damaged. It has no hint at the option, because the
        // option cannot help here.
        EXPECT_EQ(run.err, "pcxtool extract: " + file +
                               ": page 1 is damaged: it ends at byte 129 of the file, too near its start for the "
                               "769-byte palette block of an 8-bit page\n");
        EXPECT_FALSE(fileExists(out));
    }
}

// A DCX file cut inside page 2, so that page 3 starts beyond its end: delete
// and compact refuse it, naming the page, and with --damaged keep pages 1
// and 2 (what is left of it) and name page 3 as lost.
TEST(Pcxtool, DeleteAndCompactOfACutFileKeepWhatIsLeftOnlyWhenAsked) {
    std::vector<std::string> images;
    const std::string whole = paletteDcx("whole.dcx", &images), cut = scratchPath("cut.dcx");
    Bytes bytes = readFileBytes(whole);
    // Where page 2 starts; it survives the cut, since the directory is at the front of the file.
    const uint32_t second = dcxEntry(bytes, 1);
    // Keeps 300 bytes of page 2. The directory is not touched, so its third entry now points past
    // the end of the file.
    bytes.resize(second + 300);
    const Bytes cutPage(bytes.begin() + second, bytes.end());
    writeFileBytes(cut, bytes);
    const std::string lost = "page 3 starts beyond the end of the file: the file is cut";
    const std::string out = scratchPath("kept.dcx");
    // The two commands that rewrite a file in place. Without --damaged neither may do so, because
    // page 3 would silently disappear from the directory.
    const std::vector<std::vector<std::string>> refused = {{"delete", cut, "1"}, {"compact", cut}};
    for (const auto& args : refused) {
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 1) << describe(args, run);
        EXPECT_EQ(run.err, "pcxtool " + args[0] + ": " + cut + ": " + lost + " (--damaged keeps the pages it has)\n");
        // After each refusal the file must still be the cut one, byte for byte; the runs below
        // need it in that state.
        EXPECT_EQ(readFileBytes(cut), bytes);
    }

    // Writes to another file, which leaves the cut one as it is for the delete at the end.
    ToolRun compacted = pcxtool({"compact", cut, "-o", out, "--damaged"});
    EXPECT_EQ(compacted.status, 0) << compacted.err;
    EXPECT_NE(compacted.err.find("pcxtool compact: " + cut + ": " + lost + "; the page is lost\n"), std::string::npos)
        << compacted.err;
    EXPECT_NE(compacted.out.find(": 2 pages, "), std::string::npos) << compacted.out;
    const Bytes kept = readFileBytes(out);
    // Two entries are left: page 3 is dropped from the directory instead of being kept as an entry
    // without data.
    ASSERT_EQ(listedPages(kept).size(), 2u);
    EXPECT_LE(kept.size(), bytes.size());
    // Page 2 is now the last page, so it reaches from its entry to the end of the file and must be
    // the 300 bytes that were left of it.
    EXPECT_EQ(Bytes(kept.begin() + dcxEntry(kept, 1), kept.end()), cutPage) << "what is left, as it stands";
    const std::string first = scratchPath("first.png");
    ASSERT_EQ(pcxtool({"extract", out, "--page", "1", "-o", first}).status, 0);
    EXPECT_TRUE(sameImage(images[0], first));

    // Comes last because it changes the cut file itself. Of three pages one is deleted and one is
    // lost, which leaves the single page that the message counts.
    ToolRun deleted = pcxtool({"delete", cut, "1", "--damaged"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.err, "pcxtool delete: " + cut + ": " + lost + "; the page is lost\n");
    EXPECT_EQ(deleted.out, "deleted page 1 of " + cut + "; 1 page left\n");
    // The expected file is built afresh from the rest of page 2, so the directory, the position of
    // the page and the length are all checked in one comparison.
    EXPECT_EQ(readFileBytes(cut), dcxFileBytes({cutPage}));
}

}  // namespace
