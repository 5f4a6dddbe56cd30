// pcxtool's outputs as a person meets them: every output named and checked
// before any work, documents of every page, netpbm types by extension, '-'
// and devices as outputs, and the folders that must take them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "host/image/image_io.h"
#include "host/layout/layout.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// Every file under the folder with its size, so that a test sees any file
// written, changed in length or left behind.
std::map<std::string, uintmax_t> tree(const std::string& folder) {
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
}

std::string folder(const std::string& name) {
    std::string path = scratchPath(name);
    fs::create_directories(path);
    return path;
}

std::string text(const std::string& path) {
    Bytes bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void run(const std::vector<std::string>& args) {
    ToolRun done = pcxtool(args);
    ASSERT_EQ(done.status, 0) << describe(args, done);
}

// The share of black pixels in an image.
double darkShare(const std::string& path) {
    pcxhost::Bitmap image = pcxhost::readImage(path);
    if (!image) return -1;
    size_t dark = 0;
    for (int32_t y = 0; y < image->handle.height; ++y)
        for (int32_t x = 0; x < image->handle.width; ++x) dark += pcxhost::pixelColour(*image, x, y).red < 128;
    return double(dark) / (double(image->handle.width) * image->handle.height);
}

// A one-page PCX file of an 8-bit grey ramp.
std::string greyPcx(const std::string& name, std::string* png) {
    pcxhost::Bitmap image = pcxhost::createBitmap(128, 64, 8);
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t v = uint8_t(i);
        image->palette[i] = pcxhost::paletteEntry(pcxhost::Rgb{v, v, v});
    }
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 128; ++x) pcxhost::rowOf(*image, y)[x] = uint8_t(x * 2);
    *png = scratchPath(name + ".png");
    std::string problem;
    EXPECT_TRUE(pcxhost::writeImage(*image, *png, pcxhost::imageFormatFor(*png), &problem)) << problem;
    std::string pcx = scratchPath(name + ".pcx");
    run({"save", *png, pcx});
    return pcx;
}

}  // namespace

TEST(PcxtoolOutputs, OutputsThatWouldBeOneFileAreRefusedBeforeAnyWork) {
    const std::string root = folder("clash"), out = folder("clash/out");
    folder("clash/d1"), folder("clash/d2");
    const std::string a1 = sampleDcx("clash/d1/a.dcx"), a2 = root + "/d2/a.dcx";
    fs::copy_file(a1, a2);
    const std::string pcx = root + "/d2/a.pcx";
    run({"split", a1, "--page", "1", "-o", pcx});
    // a.dcx of 12 pages beside a1.dcx of one: %f%d makes a11.png of both.
    const std::string many = root + "/a.dcx", one = root + "/a1.dcx";
    run({"merge", a1, a1, a1, a1, "-o", many});
    run({"merge", pcx, "-o", one});
    const std::string piped = root + "/stdin.pcx";
    fs::copy_file(pcx, piped);
    const std::string link = root + "/sheet.png", hardLink = root + "/d2/b.pcx";
    fs::create_symlink(a1, link);
    fs::create_hard_link(pcx, hardLink);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> named;  // in the one line on stderr
        std::string stdinFile = "";      // piped to stdin when given
    } cases[] = {
        {{"extract", a1, a2, "--all", "-o", out + "/%f-%02d.png"}, {a1 + " page 1", a2 + " page 1"}},
        {{"extract", a1, a2, "-o", out + "/%f.pdf"}, {"from " + a1 + " and", "from " + a2 + ";"}},
        {{"extract", a1, pcx, "-o", out + "/%f.tif"}, {"from " + a1 + " and", "from " + pcx + ";"}},
        {{"extract", many, one, "--all", "-o", out + "/%f%d.png"}, {many + " page 11", one + " page 1"}},
        {{"extract", a1, "--page", "2,2", "-o", out + "/p%d.png"}, {a1 + " page 2 and"}},
        {{"extract", a1, many, "-o", out + "/%f.png"}, {a1 + " page 1", many + " page 1"}},
        {{"extract", "-", piped, "-o", out + "/%f.png"}, {"stdin page 1", piped + " page 1"}, a1},
        {{"check", a1, a2, "--map", "-o", out + "/%f.png"}, {"from " + a1 + " and", "from " + a2 + ";"}},
        {{"split", pcx, "-o", root + "/d2/%f.pcx"}, {"the same file as the input " + pcx}},
        {{"contact", a1, "-o", link}, {"the same file as the input " + a1}},
        {{"merge", pcx, a1, "-o", root + "/d2/../d1/a.dcx"}, {"the same file as the input " + a1}},
        {{"save", pcx, hardLink}, {"the same file as the input " + pcx}},
        {{"compact", a1, "-o", root + "/./d1/a.dcx"}, {"the same file as the input " + a1}},
    };
    const auto before = tree(root);
    for (const Case& c : cases) {
        ToolRun done = pcxtool(c.args, c.stdinFile);
        EXPECT_EQ(done.status, 2) << describe(c.args, done);
        EXPECT_EQ(done.errLines(), 1u) << describe(c.args, done);
        EXPECT_EQ(done.out, "") << describe(c.args, done);
        for (const std::string& name : c.named)
            EXPECT_NE(done.err.find(name), std::string::npos) << describe(c.args, done);
        EXPECT_EQ(tree(root), before) << describe(c.args, done);
    }
    // Names that differ are no clash: every page is written.
    run({"extract", a1, one, "--all", "-o", out + "/%f-%d.png"});
    EXPECT_TRUE(fileExists(out + "/a-3.png") && fileExists(out + "/a1-1.png"));
}

TEST(PcxtoolOutputs, AMissingOutputFolderIsOneLineBeforeAnyInputIsRead) {
    const std::string gone = scratchPath("gone");
    // Inputs that do not exist: reading any of them would say so.
    std::vector<std::string> args = {"extract"};
    for (int i = 0; i < 300; ++i) args.push_back(scratchPath("in/fax" + std::to_string(i) + ".dcx"));
    args.insert(args.end(), {"--all", "-o", gone + "/%f-%03d.png"});
    const std::string missing = scratchPath("missing.dcx");
    const std::string notFolder = scratchPath("file.txt");
    writeFileBytes(notFolder, Bytes{'x'});
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {args, gone + ": the output folder cannot be written to: No such file or directory"},
        {{"save", missing, gone + "/x.pcx"}, gone + ": the output folder"},
        {{"save", missing, gone + "/x.dcx", "--append"}, gone + ": the output folder"},
        {{"merge", missing, missing, "-o", gone + "/x.dcx"}, gone + ": the output folder"},
        {{"split", missing, "-o", gone + "/%d.pcx"}, gone + ": the output folder"},
        {{"compact", missing, "-o", gone + "/x.dcx"}, gone + ": the output folder"},
        {{"contact", missing, "-o", gone + "/sheet.png"}, gone + ": the output folder"},
        {{"check", missing, "--map", "-o", gone + "/%f.png"}, gone + ": the output folder"},
        {{"extract", missing, "-o", notFolder + "/x.png"},
         notFolder + ": the output folder cannot be written to: Not a directory"},
    };
    for (const Case& c : cases) {
        ToolRun done = pcxtool(c.args);
        EXPECT_EQ(done.status, 1) << describe(c.args, done);
        EXPECT_EQ(done.errLines(), 1u) << describe(c.args, done);
        EXPECT_NE(done.err.find(c.expected), std::string::npos) << describe(c.args, done);
        EXPECT_EQ(done.out, "") << describe(c.args, done);
    }
    EXPECT_FALSE(fs::exists(gone));
    // A folder this user may not write in is found as early (root writes
    // anywhere: the run is another user's).
    const std::string locked = folder("locked");
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    if (geteuid() == 0 && system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is not installed";
    const std::string user = geteuid() == 0 ? "setpriv --reuid=1234 --regid=1234 --clear-groups" : "";
    const std::vector<std::string> lockedArgs = {"extract", missing, "-o", locked + "/x.png"};
    ToolRun refused = pcxtool(lockedArgs, "", "", user);
    EXPECT_EQ(refused.status, 1) << describe(lockedArgs, refused);
    EXPECT_EQ(refused.errLines(), 1u) << describe(lockedArgs, refused);
    EXPECT_NE(refused.err.find(locked + ": the output folder cannot be written to: Permission denied"),
              std::string::npos)
        << describe(lockedArgs, refused);
}

TEST(PcxtoolOutputs, ADocumentTakesEveryPageUnlessSomeArePicked) {
    const std::string dcx = sampleDcx("fax.dcx");
    const std::string four = scratchPath("four.dcx");
    const std::string first = scratchPath("first.pcx");
    run({"split", dcx, "--page", "1", "-o", first});
    run({"merge", dcx, first, "-o", four});
    const std::string pdf = scratchPath("fax.pdf"), tiff = scratchPath("fax.tif");
    run({"extract", four, "-o", pdf});
    run({"extract", four, "-o", tiff});
    EXPECT_NE(commandOutput("pdfinfo " + shellQuoted(pdf)).find("Pages:           4\n"), std::string::npos);
    std::vector<pcxhost::Bitmap> frames;
    std::string problem;
    ASSERT_TRUE(pcxhost::readImagePages(tiff, &frames, &problem)) << problem;
    EXPECT_EQ(frames.size(), 4u);
    run({"extract", four, "--page", "2,4", "-o", tiff});
    ASSERT_TRUE(pcxhost::readImagePages(tiff, &frames, &problem)) << problem;
    EXPECT_EQ(frames.size(), 2u);
    // A page without a resolution is taken at 72 dpi: a point a pixel.
    std::string png;
    const std::string grey = greyPcx("grey", &png);
    ASSERT_EQ(pcxhost::readFileStart(grey).kind, pcxhost::FileKind::Pcx);
    const std::string greyPdf = scratchPath("grey.pdf");
    run({"extract", grey, "-o", greyPdf});
    std::vector<PdfPage> pages = popplerPages(greyPdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NEAR(pages[0].width, 128, 0.5);
    EXPECT_NEAR(pages[0].height, 64, 0.5);
}

// The formats extract names are the ones it writes, listed as its texts
// always listed them.
TEST(PcxtoolOutputs, ExtractWritesEveryFormatItLists) {
    const std::string dcx = sampleDcx("file.dcx");
    const std::string written = "png, jpg, jpeg, tif, tiff, bmp, pnm, pbm, pgm, ppm, pdf";
    ToolRun refused = pcxtool({"extract", dcx, "-o", scratchPath("page.xyz")});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("OUT's extension is none of " + written + " ("), std::string::npos) << refused.err;
    ToolRun help = pcxtool({"extract", "--help"});
    EXPECT_NE(help.out.find("format: png\n(also for no extension), jpg, jpeg, tif, tiff, bmp, pnm, pbm, pgm, ppm;"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find(" .pbm, .pgm and .ppm are converted to"), std::string::npos) << help.out;
    std::stringstream list(written);
    for (std::string extension; std::getline(list >> std::ws, extension, ',');) {
        const std::string out = scratchPath("listed." + extension);
        run({"extract", dcx, "-o", out});
        // A document holds every page; an image is page 1.
        const bool document = extension == "pdf" || extension == "tif" || extension == "tiff";
        const size_t expected = document ? size_t(pcxhost::readFileStart(dcx).pageCount) : 1;
        std::vector<pcxhost::Bitmap> pages;
        std::string problem;
        if (extension == "pdf")
            EXPECT_NE(commandOutput("pdfinfo " + shellQuoted(out)).find("Pages:           " + std::to_string(expected)),
                      std::string::npos);
        else
            EXPECT_TRUE(pcxhost::readImagePages(out, &pages, &problem) && pages.size() == expected)
                << out << ": " << problem << " " << pages.size();
    }
}

TEST(PcxtoolOutputs, TheExtensionGivesTheNetpbmType) {
    // Pages: 1-bit black and white, 8-bit colour palette, 24-bit, 8-bit grey.
    const std::string dcx = sampleDcx("types.dcx");
    std::string greyPng;
    run({"save", greyPcx("ramp", &greyPng), dcx, "--append"});
    const char* const expected[4][4] = {
        // .pbm, .pgm, .ppm, .pnm
        {"P4", "P5", "P6", "P4"},
        {"P4", "P5", "P6", "P6"},
        {"P4", "P5", "P6", "P6"},
        {"P4", "P5", "P6", "P5"},
    };
    const char* const extensions[] = {"pbm", "pgm", "ppm", "pnm"};
    for (int page = 1; page <= 4; ++page)
        for (int e = 0; e < 4; ++e) {
            std::string out = scratchPath("p" + std::to_string(page) + "." + extensions[e]);
            run({"extract", dcx, "--page", std::to_string(page), "-o", out});
            EXPECT_EQ(text(out).substr(0, 2), expected[page - 1][e]) << out;
        }
    // A page of the type asked for keeps its pixels.
    EXPECT_TRUE(sameImage(sample("document.png"), scratchPath("p1.pbm")));
    EXPECT_TRUE(sameImage(sample("palette.png"), scratchPath("p2.ppm")));
    EXPECT_TRUE(sameImage(sample("photo.png"), scratchPath("p3.ppm")));
    EXPECT_TRUE(sameImage(greyPng, scratchPath("p4.pgm")));
    // Colour to grey as ppmtopgm does, within its rounding.
    const std::string netpbmGrey = scratchPath("netpbm.pgm");
    ASSERT_EQ(system(("ppmtopgm " + shellQuoted(scratchPath("p3.ppm")) + " >" + netpbmGrey).c_str()), 0);
    pcxhost::Bitmap ours = pcxhost::readImage(scratchPath("p3.pgm")), theirs = pcxhost::readImage(netpbmGrey);
    ASSERT_TRUE(ours && theirs);
    int worst = 0;
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x)
            worst = std::max(worst, std::abs(int(pcxhost::pixelColour(*ours, x, y).red) -
                                             int(pcxhost::pixelColour(*theirs, x, y).red)));
    EXPECT_LE(worst, 1);
    // Grey to black and white by Floyd-Steinberg error diffusion on the grey
    // values, as pgmtopbm does: the ramp keeps its tone, and a column of
    // mid-grey is dithered (a threshold would give the same share of black,
    // but each column all one colour).
    const std::string netpbmBits = scratchPath("netpbm.pbm");
    ASSERT_EQ(system(("pgmtopbm " + shellQuoted(scratchPath("p4.pgm")) + " >" + netpbmBits).c_str()), 0);
    EXPECT_NEAR(darkShare(scratchPath("p4.pbm")), darkShare(netpbmBits), 0.02);
    pcxhost::Bitmap bits = pcxhost::readImage(scratchPath("p4.pbm"));
    ASSERT_TRUE(bits);
    size_t darkInMiddle = 0;  // column 64 is grey 128: dithered, it is neither all black nor all white
    for (int32_t y = 0; y < 64; ++y) darkInMiddle += pcxhost::pixelColour(*bits, 64, y).red < 128;
    EXPECT_GT(darkInMiddle, 16u);
    EXPECT_LT(darkInMiddle, 48u);
}

TEST(PcxtoolOutputs, DashIsStdoutForEveryOutputThatIsOneFile) {
    const std::string dcx = sampleDcx("three.dcx");
    const std::string photo = sample("photo.png");
    struct Case {
        std::vector<std::string> args;  // "OUT" stands for the output
        const char* extension;
    } cases[] = {
        {{"save", photo, "OUT"}, "pcx"},        {{"merge", dcx, dcx, "-o", "OUT"}, "dcx"},
        {{"compact", dcx, "-o", "OUT"}, "dcx"}, {{"split", dcx, "--page", "2", "-o", "OUT"}, "pcx"},
        {{"contact", dcx, "-o", "OUT"}, "png"}, {{"extract", dcx, "--page", "3", "-o", "OUT"}, "png"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = scratchPath("to-file" + std::to_string(++n) + "." + c.extension);
        auto with = [&](const std::string& out) {
            std::vector<std::string> args = c.args;
            for (std::string& arg : args)
                if (arg == "OUT") arg = out;
            return args;
        };
        run(with(file));
        const std::string written = text(file);
        ToolRun piped = pcxtool(with("-"));
        EXPECT_EQ(piped.status, 0) << describe(with("-"), piped);
        EXPECT_TRUE(piped.out == written) << describe(with("-"), piped).substr(0, 300);
        EXPECT_NE(piped.err.find("stdout"), std::string::npos) << piped.err;  // the status line
        // /dev/stdout through a pipe, and appended to as the shell opened it.
        std::string command = shellQuoted(PCXTOOL_PATH);
        for (const std::string& arg : with("/dev/stdout")) command += " " + shellQuoted(arg);
        EXPECT_TRUE(commandOutput(command + " 2>/dev/null | cat") == written) << command;
        const std::string log = scratchPath("log" + std::to_string(n));
        writeFileBytes(log, Bytes{'l', 'o', 'g', '\n'});
        ASSERT_EQ(system((command + " >>" + shellQuoted(log) + " 2>/dev/null").c_str()), 0) << command;
        EXPECT_TRUE(text(log) == "log\n" + written) << command;
        // A device is written to, and its failure is the command's.
        ToolRun full = pcxtool(with("/dev/full"));
        EXPECT_EQ(full.status, 1) << describe(with("/dev/full"), full);
        EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
        EXPECT_EQ(pcxtool(with("/dev/null")).status, 0) << c.args[0];
        // A terminal would only be garbled: refused before any work.
        int terminal = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(grantpt(terminal) | unlockpt(terminal), 0);
        ToolRun tty = pcxtool(with("-"), "", ptsname(terminal));
        EXPECT_EQ(tty.status, 2) << describe(with("-"), tty);
        EXPECT_NE(tty.err.find("stdout is a terminal"), std::string::npos) << tty.err;
        close(terminal);
    }
    EXPECT_FALSE(fileExists("-"));
    // An edit changes a file: stdout is no file to edit.
    ToolRun edit = pcxtool({"save", photo, "-", "--append"});
    EXPECT_EQ(edit.status, 2) << edit.err;
}

TEST(PcxtoolOutputs, StdinAndStdoutNeedNoTemporaryFile) {
    // With TMPDIR a folder that does not exist, no temporary file can be
    // made: each run from stdin or to stdout gives what the named files give.
    const std::string dcx = sampleDcx("piped-in.dcx"), photo = sample("photo.png");
    const std::string runner = "env TMPDIR=" + shellQuoted(scratchPath("nowhere"));
    struct Case {
        std::vector<std::string> args;  // "IN" and "OUT" stand for the input and the output
        std::string in;                 // the file IN names
        const char* extension;          // of the output
    } cases[] = {
        {{"compact", "IN", "-o", "OUT"}, dcx, "dcx"},
        {{"merge", "IN", sampleDcx("piped-too.dcx"), "-o", "OUT"}, dcx, "dcx"},
        {{"split", "IN", "--page", "3", "-o", "OUT"}, dcx, "pcx"},
        {{"extract", "IN", "--page", "2", "-o", "OUT"}, dcx, "png"},
        {{"save", "IN", "OUT"}, photo, "pcx"},
        {{"save", "IN", "OUT", "--bpp", "8"}, photo, "pcx"},
        {{"save", "IN", "OUT", "--pages", "2-3"}, dcx, "dcx"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = scratchPath("named" + std::to_string(++n) + "." + c.extension);
        auto with = [&](const std::string& in, const std::string& out) {
            std::vector<std::string> args = c.args;
            for (std::string& arg : args) arg = arg == "IN" ? in : arg == "OUT" ? out : arg;
            return args;
        };
        run(with(c.in, file));
        ToolRun piped = pcxtool(with("-", "-"), c.in, "", runner);
        EXPECT_EQ(piped.status, 0) << describe(with("-", "-"), piped);
        EXPECT_TRUE(piped.out == text(file)) << describe(with("-", "-"), piped).substr(0, 300);
    }
    ToolRun named = pcxtool({"info", dcx, "--all"});
    ToolRun piped = pcxtool({"info", "-", "--all"}, dcx, "", runner);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, named.out);
}
