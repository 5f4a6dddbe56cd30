// What pcxtool writes is what the output's name and the file say: the kind of
// file, a page the header can hold, a file this user may write, a full
// directory's limits; and what it refuses, it refuses before any work.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "host/image/image_io.h"
#include "host/layout/layout.h"
#include "testing/load_host.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

using pcxhost::FileKind;

// This helper and the next judge a file through the host library, called in this process, not by
// what pcxtool prints about it.
FileKind kindOf(const std::string& path) { return pcxhost::readFileStart(path).kind; }
int32_t pagesIn(const std::string& path) { return pcxhost::readFileStart(path).pageCount; }

// A PNG of width x height at 1 or 8 bits.
std::string pngOf(const std::string& name, int32_t width, int32_t height, int32_t bitsPerPixel) {
    // No pixel is set here, because the test that uses these images looks only at their size and
    // depth. The .png in the name is what makes writeImage write a PNG.
    pcxhost::Bitmap image = pcxhost::createBitmap(width, height, bitsPerPixel);
    std::string path = scratchPath(name), problem;
    EXPECT_TRUE(pcxhost::writeImage(*image, path, pcxhost::imageFormatFor(path), &problem)) << problem;
    return path;
}

// Each row runs one command against an output in a folder of its own. A row with status 0 is then
// judged by the kind and page count of the file. The other rows must leave that folder exactly as
// it was.
TEST(PcxtoolSaveRules, TheNameDecidesTheKindAndAnEditKeepsIt) {
    const std::string png = sample("document.png");
    const std::string three = sampleDcx("three.dcx");
    struct Case {
        const char* what;
        std::vector<std::string> args;  // OUT stands for the output, in a folder of its own
        std::string out;                // its name; made first as `before` says
        const char* before;             // "": none; "pcx": a one-page PCX file; "dcx": a one-page DCX file
        // The refused rows here all break the same rule, one page to a .pcx name, and all end with
        // 2. The loop leaves such a row early, so its kind and pages are never compared.
        int status;
        FileKind kind;  // afterwards, when the status is 0
        int32_t pages;
    } cases[] = {
        {"one page named .dcx", {"save", png, "OUT"}, "one.dcx", "", 0, FileKind::Dcx, 1},
        {"one page named .pcx", {"save", png, "OUT"}, "one.pcx", "", 0, FileKind::Pcx, 1},
        {"several pages named .pcx", {"save", three, "OUT"}, "three.pcx", "", 2, FileKind::Foreign, 0},
        {"an append to a new .pcx name", {"save", png, "OUT", "--append"}, "new.pcx", "", 0, FileKind::Pcx, 1},
        {"an append to a new .dcx name", {"save", png, "OUT", "--append"}, "new.dcx", "", 0, FileKind::Dcx, 1},
        {"a second page for a .pcx file", {"save", png, "OUT", "--append"}, "kept.pcx", "pcx", 2, FileKind::Pcx, 1},
        {"PCX pages inserted into a .pcx file",
         {"save", three, "OUT", "--insert", "--page", "1", "--pages", "1"},
         "kept.pcx",
         "pcx",
         2,
         FileKind::Pcx,
         1},
        {"a one-page DCX file replaced in",
         {"save", png, "OUT", "--replace", "--page", "1"},
         "r.dcx",
         "dcx",
         0,
         FileKind::Dcx,
         1},
        {"a one-page DCX file replaced in by PCX bytes",
         {"save", three, "OUT", "--replace", "--page", "1", "--pages", "3"},
         "r.dcx",
         "dcx",
         0,
         FileKind::Dcx,
         1},
        {"a one-page PCX file replaced in",
         {"save", png, "OUT", "--replace", "--page", "1"},
         "r.pcx",
         "pcx",
         0,
         FileKind::Pcx,
         1},
        {"a merge of several into .pcx", {"merge", three, "-o", "OUT"}, "m.pcx", "", 2, FileKind::Foreign, 0},
        {"a split into .dcx names", {"split", three, "--page", "2", "-o", "OUT"}, "p.dcx", "", 0, FileKind::Dcx, 1},
    };
    // The row's index names its folder, so rows with the same output name do not meet: the two
    // kept.pcx rows use case5 and case6, the two r.dcx rows case7 and case8.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::string out = scratchPath("case" + std::to_string(i) + "/" + c.out);
        fs::create_directories(fs::path(out).parent_path());
        // The field is a C string, so it is made a std::string first; == on the pointers would
        // compare addresses, not text.
        if (std::string(c.before) == "pcx") {
            ASSERT_EQ(pcxtool({"save", png, out, "--force"}).status, 0);
        }
        // The same save makes a DCX file here only because out ends in .dcx, which is what the
        // first row of the table tests.
        if (std::string(c.before) == "dcx") {
            ASSERT_EQ(pcxtool({"save", png, out}).status, 0);
        }
        // Empty bytes stand for "no file yet". A file made by the steps above has a header and so
        // is never empty, which lets before.empty() tell the two states apart below.
        Bytes before = fileExists(out) ? readFileBytes(out) : Bytes{};
        std::vector<std::string> args = c.args;
        // Only an argument that is exactly OUT is replaced. The loop works on a copy, as the table
        // is read through a const reference.
        for (std::string& arg : args)
            if (arg == "OUT") arg = out;
        ToolRun run = pcxtool(args);
        // A wrong status ends the whole test, not just this row, because the checks below depend
        // on which way the command went.
        ASSERT_EQ(run.status, c.status) << describe(args, run);
        if (c.status != 0) {
            EXPECT_NE(run.err.find("a .pcx file holds one page"), std::string::npos) << run.err;
            // One comparison covers both states: a file that was there keeps its bytes, and one
            // that was not there has not appeared.
            EXPECT_EQ(fileExists(out) ? readFileBytes(out) : Bytes{}, before);
            // Counting the names in the folder also catches a temporary file left beside the
            // output: three.pcx must leave 0 names, kept.pcx just its own.
            EXPECT_EQ(folderOf(out).size(), before.empty() ? 0u : 1u);
            continue;
        }
        EXPECT_EQ(kindOf(out), c.kind);
        EXPECT_EQ(pagesIn(out), c.pages);
        EXPECT_EQ(pcxtool({"check", out}).status, 0);
    }
}

// compact -o and split name their outputs as save does; what a name refuses
// is refused before anything is written.
TEST(PcxtoolSaveRules, CompactAndSplitNameTheirOutputsAsSaveDoes) {
    // In these rows compact keeps the kind of its input and the name has to agree with it, whereas
    // a save lets the name choose the kind. That is why a plain PCX file compacted to p.dcx is
    // refused, while the same image saved to one.dcx becomes a DCX file.
    const std::string three = sampleDcx("three.dcx");
    const std::string pcx = scratchPath("plain.pcx"), oneDcx = scratchPath("one.dcx");
    ASSERT_EQ(pcxtool({"save", sample("document.png"), pcx}).status, 0);
    // Its page count would fit a .pcx name, so the o.pcx row shows that the kind alone is enough
    // for a refusal.
    ASSERT_EQ(pcxtool({"save", sample("document.png"), oneDcx}).status, 0);
    struct Case {
        std::vector<std::string> args;  // OUT stands for the output, in a folder of its own
        std::string out;
        // The table has two sorts of refusal. A .pcx or .dcx name that contradicts the content
        // gives 2, and --force does not lift it, as the second p.dcx row shows. A name of another
        // format, such as .png, gives 1, and --force lifts it. A name without an extension,
        // "copy", is accepted as it stands.
        int status;
        std::string refusal;  // when the status is not 0: what follows "pcxtool CMD: OUT: "
        FileKind kind;        // afterwards, when the status is 0
        int32_t pages;
    } cases[] = {
        {{"compact", three, "-o", "OUT"},
         "c.pcx",
         2,
         "a .pcx file holds one page, and this would give it 3; name it .dcx for a file of several pages",
         FileKind::Foreign,
         0},
        {{"compact", three, "-o", "OUT"},
         "c.png",
         1,
         "the name says PNG, but the file would be DCX; name it .dcx, or give --force",
         FileKind::Foreign,
         0},
        {{"compact", three, "-o", "OUT", "--force"}, "c.png", 0, "", FileKind::Dcx, 3},
        {{"compact", pcx, "-o", "OUT"},
         "p.dcx",
         2,
         "a .dcx file is a DCX file, but this copy would be a plain PCX file; name it .pcx, or make a DCX file of "
         "it with `pcxtool merge " +
             pcx + " -o OUT`",
         FileKind::Foreign,
         0},
        {{"compact", pcx, "-o", "OUT", "--force"}, "p.dcx", 2, "a .dcx file is a DCX file", FileKind::Foreign, 0},
        {{"compact", oneDcx, "-o", "OUT"},
         "o.pcx",
         2,
         "a .pcx file is a plain PCX file, but this copy would be a DCX file of one page; name it .dcx, or write "
         "the page as a plain PCX file with `pcxtool split " +
             oneDcx + " -o OUT`",
         FileKind::Foreign,
         0},
        {{"compact", pcx, "-o", "OUT"},
         "p.jpg",
         1,
         "the name says JPEG, but the file would be PCX",
         FileKind::Foreign,
         0},
        {{"compact", three, "-o", "OUT"}, "c.dcx", 0, "", FileKind::Dcx, 3},
        {{"compact", pcx, "-o", "OUT"}, "copy", 0, "", FileKind::Pcx, 1},
        {{"split", three, "--page", "1", "-o", "OUT"},
         "s.png",
         1,
         "the name says PNG, but the file would be PCX; name it .pcx or .dcx, or give --force",
         FileKind::Foreign,
         0},
        {{"split", three, "--page", "1", "-o", "OUT", "--force"}, "s.png", 0, "", FileKind::Pcx, 1},
        {{"split", three, "--page", "2", "-o", "OUT"}, "s.pdf", 1, "the name says PDF", FileKind::Foreign, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string out = scratchPath("named" + std::to_string(i) + "/" + c.out);
        fs::create_directories(fs::path(out).parent_path());
        std::vector<std::string> args = c.args;
        for (std::string& arg : args)
            if (arg == "OUT") arg = out;
        SCOPED_TRACE("case " + std::to_string(i) + ": " + args[0] + " to " + c.out);
        ToolRun run = pcxtool(args);
        ASSERT_EQ(run.status, c.status) << describe(args, run);
        if (c.status != 0) {
            // Some refusals suggest a command that names the output, so OUT inside the text is
            // filled in as well, on a copy of the row's string. The input paths were joined in
            // when the table was built.
            std::string refusal = c.refusal;
            for (size_t at = refusal.find("OUT"); at != std::string::npos; at = refusal.find("OUT", at + 1))
                refusal.replace(at, 3, out);
            // rfind with position 0 can match only at the start, so this is a prefix test. A row
            // may therefore give just the beginning of the message, as "the name says PDF" does.
            EXPECT_EQ(run.err.rfind("pcxtool " + args[0] + ": " + out + ": " + refusal, 0), 0u) << run.err;
            EXPECT_EQ(run.errLines(), 1u) << run.err;
            // Nothing was put in this folder beforehand, so any name in it would be an output or a
            // temporary file of the refused command.
            EXPECT_TRUE(folderOf(out).empty());
            continue;
        }
        EXPECT_EQ(kindOf(out), c.kind);
        EXPECT_EQ(pagesIn(out), c.pages);
        EXPECT_EQ(pcxtool({"check", out}).status, 0);
    }
    // A split checks every output before it writes the first: an existing
    // file of several pages among them stops it with nothing written.
    const std::string many = scratchPath("pages/s-2.pcx");
    // The file in the way is the second of the three outputs. A split that checked each output
    // just before writing it would already have made s-1.pcx.
    fs::create_directories(fs::path(many).parent_path());
    // The copy holds a DCX file of three pages despite its .pcx name, so the refusal has to come
    // from the content of the file.
    fs::copy_file(three, many);
    const std::string pattern = scratchPath("pages/s-%d.pcx");
    ToolRun split = pcxtool({"split", three, "-o", pattern});
    EXPECT_EQ(split.status, 1) << split.err;
    EXPECT_EQ(split.err, "pcxtool split: " + many +
                             ": it is a DCX file of 3 pages, which this would replace; --force to replace it; nothing "
                             "was written\n");
    // The exact set is compared: s-1.pcx or a temporary file would show here as an extra name.
    EXPECT_EQ(folderOf(many), std::set<std::string>{"s-2.pcx"});
    EXPECT_EQ(readFileBytes(many), readFileBytes(three));
    ToolRun forced = pcxtool({"split", three, "-o", pattern, "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(folderOf(many).size(), 3u);
    // The name held a DCX file before, so the kind shows that --force really replaced it with a
    // single page.
    EXPECT_EQ(kindOf(many), FileKind::Pcx);
}

TEST(PcxtoolSaveRules, APageTheHeaderCannotHoldIsRefusedBeforeAnyWork) {
    struct Case {
        int32_t width, height, bitsPerPixel;
        // The limit follows the depth the page is saved at, not the depth of the image: 32767
        // columns at 1 bit are refused once --bpp 24 is given.
        std::vector<std::string> options;
        // The rows stand on both sides of each limit: at 1 bit 32769 columns are refused and 32768
        // saved, at 8 bits 32767 are refused and 32766 saved.
        std::string refusal;  // empty: saved, and read back at its size
    } cases[] = {
        {70000, 2, 1, {}, "70000 x 2: a PCX page holds at most 32768 columns and rows"},
        {32769, 2, 1, {}, "32769 x 2: a PCX page holds at most 32768 columns and rows"},
        {2, 32769, 1, {}, "2 x 32769: a PCX page holds at most 32768 columns and rows"},
        {32767, 2, 8, {}, "32767 x 2: a PCX page of 8 bits holds at most 32766 columns"},
        {32767, 2, 1, {"--bpp", "24"}, "32767 x 2: a PCX page of 24 bits holds at most 32766 columns"},
        {32768, 2, 1, {"--bpp", "1"}, ""},
        {32766, 2, 8, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::string png = pngOf("wide.png", c.width, c.height, c.bitsPerPixel);
        // Each size is tried as a plain save and as an append, both to a name that does not exist
        // yet, so both ways of writing must apply the same limits.
        for (const char* placement : {"", "--append"}) {
            std::string out = scratchPath("wide.dcx");
            // Removing a file that is not there is no error, so the first round passes. Without
            // this line the append would add a second page to the file of the plain save, and a
            // leftover would break the check that a refusal creates nothing.
            fs::remove(out);
            std::vector<std::string> args = {"save", png, out};
            args.insert(args.end(), c.options.begin(), c.options.end());
            // The plain save is the empty string, which must not be passed on as an empty
            // argument.
            if (*placement) args.push_back(placement);
            ToolRun run = pcxtool(args);
            if (!c.refusal.empty()) {
                EXPECT_EQ(run.status, 1) << describe(args, run);
                EXPECT_EQ(run.err, "pcxtool save: " + out + ": " + c.refusal + "\n");
                EXPECT_FALSE(fileExists(out));
                continue;
            }
            ASSERT_EQ(run.status, 0) << describe(args, run);
            ToolRun info = pcxtool({"info", out});
            EXPECT_NE(info.out.find(std::to_string(c.width) + " x " + std::to_string(c.height)), std::string::npos)
                << info.out;
        }
    }
}

// As cp refuses it: an ordinary user's own file of mode 0444 is not changed
// or replaced unless --force. The suite runs as root here, so the runs are
// made as another user where it can; a user who is not root runs them as itself.
TEST(PcxtoolSaveRules, AWriteProtectedFileIsRefusedUnlessForced) {
    // Root may write a file whatever its mode, so as root the refusal would never come. The runner
    // stays empty for an ordinary user, and pcxtool then runs as that user.
    std::string runner;
    if (geteuid() == 0) {
        if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "as root, and setpriv is not installed";
        runner = "setpriv --reuid=1234 --regid=1234 --clear-groups";
    }
    // Nothing named x is made; it only serves to get the path of the folder.
    const std::string folder = fs::path(scratchPath("protected/x")).parent_path().string();
    fs::create_directories(folder);
    const std::string dcx = folder + "/r.dcx", pcx = folder + "/r.pcx", png = folder + "/r.png";
    sampleDcx("source.dcx");
    fs::copy_file(scratchPath("source.dcx"), dcx);
    ASSERT_EQ(pcxtool({"save", sample("document.png"), pcx}).status, 0);
    ASSERT_EQ(pcxtool({"extract", dcx, "-o", png}).status, 0);
    const std::string link = folder + "/link.dcx";
    fs::create_symlink(dcx, link);
    // The folder goes to the same user and stays writable at 0755, so the mode of the files is the
    // one thing in the way. The forced edit below also needs a folder in which that user can
    // write.
    for (const std::string& file : {folder, dcx, pcx, png}) {
        if (geteuid() == 0) {
            ASSERT_EQ(lchown(file.c_str(), 1234, 1234), 0);
        }
        ASSERT_EQ(chmod(file.c_str(), file == folder ? 0755 : 0444), 0);
    }
    const std::string image = sample("palette.png");
    // The edits reach the protected files as target of a save, through a link, as file edited in
    // place and as output of another command. The merge would also replace a file of three pages,
    // which has a refusal of its own, yet the permission message is expected there too.
    const std::vector<std::vector<std::string>> edits = {
        {"save", image, dcx, "--append"},
        {"save", image, link, "--append"},
        {"save", image, dcx, "--insert", "--page", "1"},
        {"save", image, dcx, "--replace", "--page", "2"},
        {"save", image, pcx},
        {"save", pcx, dcx, "--append"},
        {"delete", dcx, "1"},
        {"compact", dcx},
        {"merge", pcx, "-o", dcx},
        {"split", dcx, "--page", "1", "-o", pcx},
        {"extract", dcx, "-o", png},
    };
    // The bytes are compared once after all the edits, so a change made by any one of them shows,
    // though not which one made it.
    std::map<std::string, Bytes> before;
    for (const std::string& file : {dcx, pcx, png}) before[file] = readFileBytes(file);
    for (const auto& args : edits) {
        ToolRun run = pcxtool(args, "", "", runner);
        EXPECT_EQ(run.status, 1) << describe(args, run);
        EXPECT_NE(run.err.find(": Permission denied: this user may not write it (--force to do so)"), std::string::npos)
            << describe(args, run);
    }
    for (const auto& [file, bytes] : before) EXPECT_EQ(readFileBytes(file), bytes) << file;
    // The four names are r.dcx, r.pcx, r.png and link.dcx; a fifth would be a leftover of a
    // refused edit.
    EXPECT_EQ(folderOf(dcx).size(), 4u);
    // With --force the edit is made, and the file keeps its mode.
    ToolRun forced = pcxtool({"delete", dcx, "1", "--force"}, "", "", runner);
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(pagesIn(dcx), 2);
    struct stat about {};
    ASSERT_EQ(stat(dcx.c_str(), &about), 0);
    // The mask drops the file type and keeps the permission and special bits, so the mode must be
    // exactly 0444 again, not merely unwritable.
    EXPECT_EQ(about.st_mode & 07777, 0444u);
}

// The file is built in memory at the limit of 1023 pages, which spares a run of pcxtool for each
// page. The same builder gives the bytes expected after a deletion.
TEST(PcxtoolSaveRules, AFullFileLosesAPageAndRefusesAnother) {
    std::vector<Bytes> pages;
    for (int i = 0; i < 1023; ++i) {
        PcxFields fields;  // 1 x 1 at 8 bits, each page its own pixel
        // A row is one pixel and one byte of padding, which is why two bytes are coded for each
        // page below.
        fields.planeBytesPerLine = 2;
        // The pixel value wraps at 256, so i = 256 gives the bytes of i = 0 again, but
        // neighbouring pages always differ. Dropping any page other than the intended one
        // therefore changes the sequence and fails the comparison below.
        pages.push_back(joinBytes(
            {pcxHeaderBytes(fields), rleCode(Bytes{uint8_t(i), 0}), trailingPaletteBytes(Bytes(768, uint8_t(i)))}));
    }
    const std::string full = scratchPath("full.dcx");
    writeFileBytes(full, dcxFileBytes(pages));
    const Bytes before = readFileBytes(full);
    for (const char* placement : {"--append", "--insert"}) {
        std::vector<std::string> args = {"save", sample("document.png"), full, placement};
        // The insert names a page in the middle, so the limit is tested there as well as at the
        // end.
        if (std::string(placement) == "--insert") args.insert(args.end(), {"--page", "3"});
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 1) << describe(args, run);
        EXPECT_EQ(run.err, "pcxtool save: " + full + ": a DCX file holds at most 1023 pages\n");
        EXPECT_EQ(readFileBytes(full), before);
    }
    struct Case {
        const char* page;
        // Page numbers on the command line start at 1: "2" is index 1, and "last" of 1023 pages is
        // index 1022.
        size_t dropped;  // from 0
    } cases[] = {{"2", 1}, {"last", 1022}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // Each row starts from the full file again, so 1022 pages are left both times and "last"
        // means the same page whatever the order of the rows.
        writeFileBytes(full, before);
        ToolRun run = pcxtool({"delete", full, c.page});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("1022 pages left"), std::string::npos) << run.out;
        std::vector<Bytes> kept = pages;
        kept.erase(kept.begin() + ptrdiff_t(c.dropped));
        // Comparing whole files is stricter than counting pages: the directory entries must have
        // moved up and the remaining pages must lie exactly where the builder puts them, with no
        // gap left by the deleted one.
        EXPECT_EQ(readFileBytes(full), dcxFileBytes(kept));
        EXPECT_EQ(folderOf(full).size(), 1u);
    }
}

TEST(PcxtoolSaveRules, OverwritesAndNoOpsAreSaid) {
    const std::string three = sampleDcx("three.dcx");
    // These bytes serve the whole test: the refused commands and the later compact must all leave
    // three.dcx equal to them, and their size appears in the expected message.
    const Bytes before = readFileBytes(three);
    const std::string pcx = scratchPath("one.pcx");
    ASSERT_EQ(pcxtool({"save", sample("document.png"), pcx}).status, 0);
    // Replacing a DCX file of several pages is what an edit was meant for.
    const std::vector<std::vector<std::string>> replacing = {
        {"merge", pcx, "-o", three}, {"split", pcx, "-o", three}, {"compact", pcx, "-o", three}};
    // Compacting a plain PCX file to an unused .dcx name ends with 2, as an earlier test shows.
    // Here the output already holds several pages, and the refusal about replacing them, with
    // status 1, is the one expected.
    for (const auto& args : replacing) {
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 1) << describe(args, run);
        EXPECT_EQ(run.err, "pcxtool " + args[0] + ": " + three +
                               ": it is a DCX file of 3 pages, which this would replace; --force to replace it\n");
        EXPECT_EQ(readFileBytes(three), before);
    }
    // Each page's own depth.
    const std::string tiff = scratchPath("mixed.tif");
    // All three pages go into one TIFF file, so the save after it reads pages of different depths
    // from a single input. No --bpp is given, and the report must list 1, 8 and 24 bits.
    ASSERT_EQ(pcxtool({"extract", three, "--all", "-o", tiff}).status, 0);
    ToolRun mixed = pcxtool({"save", tiff, scratchPath("mixed.dcx")});
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_NE(mixed.out.find("pages 1-3 of 3, 1, 8 and 24 bits per pixel\n"), std::string::npos) << mixed.out;
    // A compact file is left as it is, its inode too.
    struct stat was {
    }, now{};
    ASSERT_EQ(stat(three.c_str(), &was), 0);
    ToolRun compact = pcxtool({"compact", three});
    ASSERT_EQ(compact.status, 0) << compact.err;
    EXPECT_EQ(compact.out,
              three + " is compact already: 3 pages, " + std::to_string(before.size()) + " bytes; nothing written\n");
    ASSERT_EQ(stat(three.c_str(), &now), 0);
    // Equal bytes alone would not show that nothing was written. A new file renamed over the old
    // one would normally have another inode.
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(readFileBytes(three), before);
    // A plain page padded behind its palette is not: compact drops the padding, once.
    const std::string padded = scratchPath("padded.pcx");
    ASSERT_EQ(pcxtool({"save", sample("palette.png"), padded}).status, 0);
    Bytes page = readFileBytes(padded);
    Bytes bytes = page;
    // A PCX palette is usually looked for at a fixed distance from the end of the file, and these
    // 15 bytes shift it. Compact must still find it, since the result has to equal the unpadded
    // file byte for byte.
    bytes.insert(bytes.end(), 15, 0x1A);
    writeFileBytes(padded, bytes);
    ASSERT_EQ(pcxtool({"compact", padded}).status, 0);
    EXPECT_EQ(readFileBytes(padded), page);
    // The second run must find nothing left to drop, so compacting settles after one pass.
    ToolRun again = pcxtool({"compact", padded});
    EXPECT_NE(again.out.find("is compact already"), std::string::npos) << again.out;
}

}  // namespace
