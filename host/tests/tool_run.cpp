#include "tool_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "filter_host.h"
#include "image_io.h"

namespace fs = std::filesystem;

std::string shellQuoted(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ToolRun pcxtool(const std::vector<std::string>& args, const std::string& stdinFile, const std::string& stdoutTo,
                const std::string& runner) {
    std::string outFile = stdoutTo.empty() ? scratchPath("stdout.txt") : stdoutTo;
    std::string errFile = scratchPath("stderr.txt");
    std::string command = stdinFile.empty() ? "</dev/null " : "cat " + shellQuoted(stdinFile) + " | ";
    command += runner + (runner.empty() ? "" : " ") + "timeout 120 " + shellQuoted(PCXTOOL_PATH);
    for (const std::string& arg : args) command += " " + shellQuoted(arg);
    command += " >" + shellQuoted(outFile) + " 2>" + shellQuoted(errFile);
    int raw = system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    Bytes err = readFileBytes(errFile);
    run.err.assign(err.begin(), err.end());
    fs::remove(errFile);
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
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

std::set<std::string> folderOf(const std::string& path) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
        names.insert(entry.path().filename().string());
    return names;
}

std::string sampleDcx(const std::string& name) {
    std::string path = scratchPath(name);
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
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) pcxhost::rowOf(*image, y)[x] = static_cast<uint8_t>(x * 6 + y);
        std::string png = scratchPath("shades" + std::to_string(page + 1) + ".png");
        std::string problem;
        EXPECT_TRUE(pcxhost::writeImage(*image, png, pcxhost::imageFormatFor(png), &problem)) << problem;
        images->push_back(png);
        ToolRun run = pcxtool({"save", png, path, "--append"});
        EXPECT_EQ(run.status, 0) << describe({"save", png}, run);
    }
    return path;
}

bool sameImage(const std::string& a, const std::string& b) {
    pcxhost::Bitmap x = pcxhost::readImage(a), y = pcxhost::readImage(b);
    if (!x || !y || x->handle.width != y->handle.width || x->handle.height != y->handle.height) return false;
    for (int32_t row = 0; row < x->handle.height; ++row)
        for (int32_t col = 0; col < x->handle.width; ++col)
            if (pcxhost::pixelColour(*x, col, row) != pcxhost::pixelColour(*y, col, row)) return false;
    return true;
}
