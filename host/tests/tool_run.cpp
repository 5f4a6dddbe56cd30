/*
 * Drives the built tool from tests and reads its results back through independent programs.
 * Commands are put together as shell strings, with paths quoted by shellQuoted, and run through
 * system or popen; startPcxtool forks and executes the tool directly instead, so the caller can
 * act while it runs. The sample builders save pages one by one into a DCX file by way of pcxtool.
 * The readers for Pillow, poppler and netpbm let those programs write temporary images beside the
 * input, load them as bitmaps and then delete them, so that tests can compare pixels.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "host/image/image_io.h"
#include "host/operations/filter_host.h"
#include "testing/peer_decode.h"

namespace fs = std::filesystem;

// Inside single quotes the shell treats only the quote itself as special, so each one closes the
// word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty argument still
// yields '', which keeps its place in the argument list.
std::string shellQuoted(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ToolRun pcxtool(const std::vector<std::string>& args, const std::string& stdinFile, const std::string& stdoutTo,
                const std::string& runner) {
    std::string outFile = stdoutTo.empty() ? scratchPath("stdout.txt") : stdoutTo;
    std::string errFile = scratchPath("stderr.txt");
    // A pipeline's exit status is that of its last command, so the status stays the tool's and not
    // that of cat. Without an input file the tool reads end of file at once and can't wait on the
    // terminal.
    std::string command = stdinFile.empty() ? "</dev/null " : "cat " + shellQuoted(stdinFile) + " | ";
    const char* tool = getenv("PCXTOOL_RUNNER");
    // The runner wraps timeout, which in turn wraps the words from PCXTOOL_RUNNER. Both go in
    // unquoted so that the shell splits them into words. A run that reaches the limit ends with
    // timeout's own status, 124.
    command += runner + (runner.empty() ? "" : " ") + "timeout 120 " +
               (tool != nullptr ? std::string(tool) + " " : "") + shellQuoted(PCXTOOL_PATH);
    for (const std::string& arg : args) command += " " + shellQuoted(arg);
    command += " >" + shellQuoted(outFile) + " 2>" + shellQuoted(errFile);
    int raw = system(command.c_str());
    ToolRun run;
    // system gives a wait status, not an exit code: on Linux an exit code of 1 arrives as 256 and
    // has to be decoded.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    Bytes err = readFileBytes(errFile);
    run.err.assign(err.begin(), err.end());
    fs::remove(errFile);
    // With stdoutTo given, run.out stays empty and the file is left for the caller.
    if (stdoutTo.empty()) {
        Bytes out = readFileBytes(outFile);
        run.out.assign(out.begin(), out.end());
        fs::remove(outFile);
    }
    return run;
}

pid_t startPcxtool(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
    std::vector<std::string> argv = {PCXTOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // These point into the strings of argv, so argv must not change from here on. The list is
    // built before the fork, which leaves the child only plain system calls to make.
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // The caller must wait for the returned process; a failed fork comes back as -1.
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice. The code 127 is also what a shell gives for a command
        // it can't find.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    return pid;
}

std::string describe(const std::vector<std::string>& args, const ToolRun& run) {
    std::string text = "pcxtool";
    for (const std::string& arg : args) text += " " + arg;
    return text + "\nstatus " + std::to_string(run.status) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

std::string sample(const char* name) { return std::string(PCX_SAMPLES_DIR) + "/" + name; }

// Lists one level only, subfolders included. The path needs a folder part, since iterating over an
// empty path throws.
std::set<std::string> folderOf(const std::string& path) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
        names.insert(entry.path().filename().string());
    return names;
}

std::string sampleDcx(const std::string& name) {
    std::string path = scratchPath(name);
    // Each run appends to the same file, so the order of this list is the order of the pages. A
    // failed save is recorded but doesn't stop the others.
    for (const char* image : {"document.png", "palette.png", "photo.png"}) {
        ToolRun run = pcxtool({"save", sample(image), path, "--append"});
        EXPECT_EQ(run.status, 0) << describe({"save", image}, run);
    }
    return path;
}

std::string paletteDcx(const std::string& name, std::vector<std::string>* images) {
    std::string path = scratchPath(name);
    for (int page = 0; page < 3; ++page) {
        pcxhost::Bitmap image = pcxhost::createBitmap(40, 30, 8);
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t v = static_cast<uint8_t>(i);
            image->palette[i] = pcxhost::paletteEntry(page == 0   ? pcxhost::Rgb{v, 0, 0}
                                                      : page == 1 ? pcxhost::Rgb{0, v, 0}
                                                                  : pcxhost::Rgb{0, 0, v});
        }
        // The index wraps at 256: the last pixel, x 39 and y 29, gives 263 and is stored as 7.
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) pcxhost::rowOf(*image, y)[x] = static_cast<uint8_t>(x * 6 + y);
        std::string png = scratchPath("shades" + std::to_string(page + 1) + ".png");
        std::string problem;
        EXPECT_TRUE(pcxhost::writeImage(*image, png, pcxhost::imageFormatFor(png), &problem)) << problem;
        // Added to whatever the caller's list already holds, in page order.
        images->push_back(png);
        ToolRun run = pcxtool({"save", png, path, "--append"});
        EXPECT_EQ(run.status, 0) << describe({"save", png}, run);
    }
    return path;
}

::testing::AssertionResult sameImage(const std::string& a, const std::string& b) {
    pcxhost::Bitmap x = pcxhost::readImage(a), y = pcxhost::readImage(b);
    if (!x || !y) return ::testing::AssertionFailure() << "cannot read " << (x ? b : a);
    return sameColours(*x, *y) << " (" << a << " against " << b << ")";
}

std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
    // Output read before a failure is dropped too, so callers never parse a partial listing.
    return pclose(pipe) == 0 ? out : "";
}

bool haveCommand(const std::string& name) {
    return system(("command -v " + shellQuoted(name) + " >/dev/null 2>&1").c_str()) == 0;
}

bool havePillow() { return system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0; }

std::vector<TiffFrame> pillowFrames(const std::string& tiff) {
    std::string prefix = tiff + ".frame";
    std::string script =
        "import sys\nfrom PIL import Image, ImageSequence\n"
        "for i, f in enumerate(ImageSequence.Iterator(Image.open(sys.argv[1]))):\n"
        "    f.convert('RGB').save('%s-%d.png' % (sys.argv[2], i))\n"
        "    x, y = f.info.get('dpi', (0, 0)); print(f.info.get('compression'), x, y)\n";
    std::istringstream listed(commandOutput("/usr/bin/python3 -c " + shellQuoted(script) + " " + shellQuoted(tiff) +
                                            " " + shellQuoted(prefix)));
    std::vector<TiffFrame> frames;
    // The script prints one line per frame after saving it, so the number of frames gathered so
    // far is also the index in the next PNG's name.
    for (std::string line; std::getline(listed, line);) {
        TiffFrame frame;
        std::istringstream(line) >> frame.compression >> frame.xdpi >> frame.ydpi;
        std::string png = prefix + "-" + std::to_string(frames.size()) + ".png";
        frame.image = pcxhost::readImage(png);
        removeFile(png);
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<PdfPage> popplerPages(const std::string& pdf) {
    std::vector<PdfPage> pages;
    std::istringstream info(commandOutput("pdfinfo -f 1 -l 9999 " + shellQuoted(pdf)));
    for (std::string line; std::getline(info, line);) {
        PdfPage page;
        int number = 0;
        // A blank in the format matches any run of spaces, so padded page numbers are read as
        // well. Lines of pdfinfo's other output don't fill all three values and are passed over.
        if (sscanf(line.c_str(), "Page %d size: %lf x %lf", &number, &page.width, &page.height) == 3)
            pages.push_back(std::move(page));
    }
    std::istringstream list(commandOutput("pdfimages -list " + shellQuoted(pdf)));
    std::string prefix = pdf + ".image";
    commandOutput("pdfimages -png " + shellQuoted(pdf) + " " + shellQuoted(prefix));
    size_t index = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        size_t page = 0;
        std::string num, type, width, height, colour, comp, bpc, encoding;
        // The two heading lines of the table don't start with a number, so they fail here and
        // don't advance index.
        if (!(fields >> page >> num >> type >> width >> height >> colour >> comp >> bpc >> encoding)) continue;
        char name[32];
        // Counts every listed image, even one whose page is not in pages, to stay in step with the
        // numbers pdfimages gives its files: the third row is -002.png.
        snprintf(name, sizeof name, "-%03zu.png", index++);
        if (page >= 1 && page <= pages.size()) {
            pages[page - 1].encoding = encoding;
            pages[page - 1].image = pcxhost::readImage(prefix + name);
            // pdfimages writes CCITT data as coded, without the inversion that
            // the stream's /BlackIs1 false asks for (pdftoppm renders it so).
            pcxhost::Bitmap& image = pages[page - 1].image;
            if (encoding == "ccitt" && image && image->handle.bitsPerPixel == 1)
                std::swap(image->palette[0], image->palette[1]);
        }
        removeFile(prefix + name);
    }
    return pages;
}

pcxhost::Bitmap netpbmImage(const std::string& path, const std::string& format) {
    static const std::map<std::string, std::string> converters = {{"PNG", "pngtopnm"},   {"JPEG", "jpegtopnm"},
                                                                  {"TIFF", "tifftopnm"}, {"BMP", "bmptopnm"},
                                                                  {"PNM", "cat"},        {"PCX", "pcxtoppm"}};
    auto converter = converters.find(format);
    // ppmtoppm at the end turns whatever the converter gives, bitmap or greyscale included, into
    // PPM for readPpm.
    if (converter == converters.end() || !haveCommand(converter->second) || !haveCommand("ppmtoppm")) return nullptr;
    const std::string ppm = path + ".netpbm.ppm";
    const std::string command =
        converter->second + " " + shellQuoted(path) + " 2>/dev/null | ppmtoppm >" + shellQuoted(ppm) + " 2>/dev/null";
    pcxhost::Bitmap image = system(command.c_str()) == 0 ? readPpm(ppm) : nullptr;
    removeFile(ppm);
    return image;
}

pcxhost::Bitmap popplerDrawn(const std::string& pdf, int page, int dpi) {
    // Drawn at exactly its resolution, a page whose size in pixels is a hair
    // off a whole number gains a row, or has its pixels blended with their
    // neighbours; drawn at a multiple of it, each pixel's centre is clear.
    const int scale = 4;
    const std::string prefix = pdf + ".drawn";
    const std::string number = std::to_string(page);
    // With -singlefile the output is named prefix.ppm, without a page number to work out.
    const std::string command = "pdftoppm -r " + std::to_string(dpi * scale) + " -aa no -aaVector no -f " + number +
                                " -l " + number + " -singlefile " + shellQuoted(pdf) + " " + shellQuoted(prefix) +
                                " 2>/dev/null";
    pcxhost::Bitmap drawn = system(command.c_str()) == 0 ? readPpm(prefix + ".ppm") : nullptr;
    removeFile(prefix + ".ppm");
    if (!drawn) return nullptr;
    // Rounds to the nearest whole pixel: a drawing 401 wide gives 100, one 402 wide gives 101.
    const int32_t width = (drawn->handle.width + scale / 2) / scale,
                  height = (drawn->handle.height + scale / 2) / scale;
    pcxhost::Bitmap image = pcxhost::createBitmap(width, height, 24);
    if (!image) return nullptr;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Pixel 0 is sampled at 2, pixel 1 at 6. The limit matters when the size was rounded
            // up: in a drawing 402 wide, pixel 100 would be sampled at 402, one past the end, and
            // takes 401.
            const int32_t dx = std::min(x * scale + scale / 2, drawn->handle.width - 1);
            const int32_t dy = std::min(y * scale + scale / 2, drawn->handle.height - 1);
            memcpy(pcxhost::rowOf(*image, y) + 3 * x, pcxhost::rowOf(*drawn, dy) + 3 * dx, 3);
        }
    return image;
}
