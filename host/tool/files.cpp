// The files a command reads and writes: an input (a file, or stdin in memory),
// how a page's inspection is said, and the outputs,
// worked out and checked before any work: each folder can take its file,
// stdout is no terminal for bytes, and no two outputs (nor an output and an
// input) are one file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "host/edit/edit.h"
#include "host/io/file_io.h"
#include "kernel/kernel_memory.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace pcxtool {

AnonymousFile::AnonymousFile() : fd_(anonymousFile(&problem_)) {}

AnonymousFile::~AnonymousFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool AnonymousFile::ok(std::string* problem) const {
    if (fd_ < 0) *problem = problem_;
    return fd_ >= 0;
}

namespace {

// Everything `from` gives, to its end, in one block from malloc (its size in
// *size); refused past the largest file the format reaches, so that an
// endless stream stops. A stream that tells its size (a file on stdin) is
// read into a block of that size, others into one that grows.
bool readWhole(int from, const struct stat& about, uint8_t** bytes, uint32_t* size, std::string* problem) {
    // One byte past a told size, so that reaching the end costs one read more, not a copy.
    const uint64_t told = S_ISREG(about.st_mode) ? uint64_t(about.st_size) + 1 : 0;
    const std::string tooLarge =
        std::string("the input is larger than ") + FILE_LIMIT_TEXT + ", beyond any PCX or DCX file";
    if (told > KERNEL_FILE_LIMIT + 1) {
        *problem = tooLarge;
        return false;
    }
    uint64_t room = 0, total = 0;
    uint8_t* block = nullptr;
    for (;;) {
        if (total == room) {
            room = std::min<uint64_t>(std::max<uint64_t>({told, 2 * room, 1 << 16}), KERNEL_FILE_LIMIT + 1);
            auto* grown = static_cast<uint8_t*>(realloc(block, size_t(room)));
            if (grown == nullptr) {
                free(block);
                *problem = "the input does not fit in memory";
                return false;
            }
            block = grown;
        }
        ssize_t got = read(from, block + total, size_t(room - total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) *problem = "the input could not be read: " + systemReason();
        if (got == 0) {
            *bytes = block;
            *size = uint32_t(total);
            return true;
        }
        if (got > 0 && (total += uint64_t(got)) <= KERNEL_FILE_LIMIT) continue;
        if (got > 0) *problem = tooLarge;
        free(block);
        return false;
    }
}

}  // namespace

Input::~Input() {
    // The name first: the filter holds no handle of it once a command's call returns.
    if (!memoryName_.empty()) kernelMemoryRemove(memoryName_.c_str());
    free(bytes_);
}

bool Input::open(std::string* problem) {
    bool fromStdin = name_ == "-";
    int fd = fromStdin ? STDIN_FILENO : ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *problem = "the file could not be opened: " + systemReason();
        return false;
    }
    struct stat about;
    bool ok = fstat(fd, &about) == 0;
    if (ok && S_ISDIR(about.st_mode)) {
        errno = EISDIR;
        ok = false;
    }
    if (!ok) {
        *problem = "the file could not be read: " + systemReason();
    } else if (fromStdin || S_ISFIFO(about.st_mode) || S_ISSOCK(about.st_mode)) {
        uint32_t size = 0;
        char name[KERNEL_MEMORY_NAME_SIZE];
        ok = readWhole(fd, about, &bytes_, &size, problem);
        if (ok && !kernelMemoryCreate(bytes_, size, name, sizeof name)) {
            *problem = "the input does not fit in memory";
            ok = false;
        }
        if (ok) memoryName_ = name;
    }
    if (!fromStdin) ::close(fd);
    return ok;
}

std::string overLimitText(const std::string& problem) { return problem + " (see --max-pixels)"; }

void sayPaletteFinding(const char* operation, const std::string& file, const PageScan& scan, const char* then) {
    std::string finding = paletteFinding(scan);
    if (!finding.empty())
        emitf(stderr, "pcxtool %s: %s: page %d: %s%s%s\n", operation, file.c_str(), scan.number, finding.c_str(),
              then != nullptr ? "; " : "", then != nullptr ? then : "");
}

void sayEncodingFinding(const char* operation, const std::string& file, const PageScan& scan, const char* then) {
    std::string finding = encodingFinding(scan);
    if (!finding.empty())
        emitf(stderr, "pcxtool %s: %s: page %d: %s; %s\n", operation, file.c_str(), scan.number, finding.c_str(), then);
}

void sayLostPages(const char* operation, const std::string& file, const std::vector<std::string>& lost) {
    for (const std::string& page : lost)
        emitf(stderr, "pcxtool %s: %s: %s; the page is lost\n", operation, file.c_str(), page.c_str());
}

namespace {

// '-' as an output is stdout, written to as /dev/stdout is.
std::string outputPath(const std::string& output) { return output == "-" ? "/dev/stdout" : output; }

}  // namespace

bool findOutput(const std::string& named, const std::vector<std::string>& inputs, const std::string& inputsAre,
                bool force, Target* target, std::string* problem) {
    if (!findTarget(outputPath(named), target, problem)) return false;
    *problem = destroysInput(target->path, inputs, inputsAre);
    if (!problem->empty()) return false;
    const HostResult refusal = overwriteRefusal(*target, force, problem);
    *problem = failureText(refusal, *problem);
    return refusal == HostResult::Success;
}

std::string failureText(HostResult kind, const std::string& problem) {
    return forceOverrides(kind) ? problem + " (--force to do so)" : problem;
}

std::string failureText(const EditOutcome& outcome) { return failureText(outcome.kind, outcome.problem); }

std::string replacesManyPages(const Target& target, bool force, const std::string& advice) {
    FileStart start = target.exists && !target.direct ? readFileStart(target.path) : FileStart{};
    if (start.kind != FileKind::Dcx || start.pageCount < 2 || force) return "";
    return "it is a DCX file of " + std::to_string(start.pageCount) + " pages, " + advice;
}

std::string imageNameProblem(const std::string& output, const std::string& kind, const std::string& names, bool force) {
    const std::string format = imageFormatNamed(output);
    if (format.empty() || force) return "";
    return "the name says " + format + ", but the file would be " + kind + "; name it " + names + ", or give --force";
}

std::string destroysInput(const std::string& out, const std::vector<std::string>& inputs,
                          const std::string& inputsAre) {
    for (const std::string& input : inputs)
        if (input != "-" && sameFile(input, out))
            return "it is the same file as " + inputsAre + " " + input + ", which writing it would destroy";
    return "";
}

std::string outputShown(const std::string& output) { return output == "-" ? "stdout" : output; }

bool writesStdout(const std::string& output) {
    Target target;
    std::string problem;
    return findTarget(outputPath(output), &target, &problem) && target.direct && target.fd == STDOUT_FILENO;
}

namespace {

// A terminal, which image and page bytes would only garble.
bool terminal(const Target& target) {
    if (target.fd >= 0) return isatty(target.fd) != 0;
    if (!S_ISCHR(target.status.st_mode)) return false;
    int fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    bool is = fd >= 0 && isatty(fd) != 0;
    if (fd >= 0) close(fd);
    return is;
}

}  // namespace

int checkOutputs(const std::string& operation, const std::vector<std::string>& outputs) {
    std::set<std::string> folders;
    for (const std::string& output : outputs) {
        Target target;
        std::string problem;
        bool found = findTarget(outputPath(output), &target, &problem);
        if (found && target.direct) {
            if (terminal(target))
                return usage(operation, outputShown(output) +
                                            " is a terminal, which this output would garble; redirect it to a file "
                                            "or a pipe");
            continue;
        }
        // The pending file goes beside the real file, in its folder.
        std::string folder = folderOf(found ? target.path : output);
        struct stat about {};
        if (!folders.insert(folder).second) continue;
        // Missing, not a folder, or not writable: the system's reason for the first.
        if (stat(folder.c_str(), &about) == 0 && !S_ISDIR(about.st_mode)) errno = ENOTDIR;
        if (!S_ISDIR(about.st_mode) || access(folder.c_str(), W_OK | X_OK) != 0)
            return failedWith(operation, folder, "the output folder cannot be written to: " + systemReason());
    }
    return EXIT_OK;
}

int refuseClashes(const std::string& operation, const std::vector<PlannedOutput>& outputs,
                  const std::vector<std::string>& inputs) {
    std::map<FileIdentity, const std::string*> read;
    struct stat about {};
    for (const std::string& input : inputs)
        if (input != "-" && stat(input.c_str(), &about) == 0)
            read.emplace(FileIdentity{about.st_dev, about.st_ino, ""}, &input);
    std::map<FileIdentity, const PlannedOutput*> written;
    for (const PlannedOutput& output : outputs) {
        Target target;
        std::string problem;
        // Devices and pipes are written to, not replaced, and what cannot be
        // found is named when it is written.
        if (!findTarget(outputPath(output.name), &target, &problem) || target.direct) continue;
        FileIdentity identity = identityOf(target.path);
        auto input = read.find(identity);
        if (input != read.end()) return usage(operation, overInputProblem(output.name, *input->second));
        auto first = written.emplace(identity, &output);
        if (!first.second)
            return usage(operation, "two outputs would be one file: " + first.first->second->name + " from " +
                                        first.first->second->source + " and " + output.name + " from " + output.source +
                                        "; nothing was written");
    }
    return EXIT_OK;
}

}  // namespace pcxtool
