// The files a command reads and writes: an input (a file, or stdin spooled),
// a page of it checked before anything is allocated for it, and an output
// refused where writing it would destroy an input.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../edit.h"
#include "../file_io.h"
#include "tool.h"

namespace pcxtool {

AnonymousFile::AnonymousFile() : file_(tmpfile()), error_(file_ == nullptr ? errno : 0) {}

AnonymousFile::~AnonymousFile() {
    if (file_ != nullptr) fclose(file_);
}

bool AnonymousFile::ok(std::string* problem) const {
    errno = error_;
    if (file_ == nullptr) *problem = "no temporary file: " + systemReason();
    return file_ != nullptr;
}

namespace {

// Everything `from` gives, to its end, written to `to`; refused past the
// largest file the format reaches, so that an endless stream stops.
bool spool(int from, int to, std::string* problem) {
    char chunk[1 << 16];
    uint64_t total = 0;
    for (;;) {
        ssize_t got = read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *problem = "the input could not be read: " + systemReason();
            return false;
        }
        if (got == 0) return true;
        if ((total += uint64_t(got)) > KERNEL_FILE_LIMIT) {
            *problem = "the input is larger than 4 GiB - 2 bytes, beyond any PCX or DCX file";
            return false;
        }
        if (!writeAll(to, chunk, size_t(got), problem)) return false;
    }
}

}  // namespace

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
        spool_.reset(new AnonymousFile);
        ok = spool_->ok(problem) && spool(fd, spool_->fd(), problem);
    }
    if (!fromStdin) ::close(fd);
    return ok;
}

std::string damagedText(int32_t page, const std::string& damage) {
    return "page " + std::to_string(page) + " is damaged: " + damage;
}

void sayPaletteFinding(const char* operation, const std::string& file, const PageScan& scan, const char* then) {
    std::string finding = paletteFinding(scan);
    if (!finding.empty())
        emitf(stderr, "pcxtool%s%s: %s: page %d: %s%s%s\n", *operation != 0 ? " " : "", operation, file.c_str(),
              scan.number, finding.c_str(), then != nullptr ? "; " : "", then != nullptr ? then : "");
}

PageCheck checkPage(const std::string& path, int32_t page, uint64_t maxPixels) {
    PageCheck check;
    check.info.structSize = FILE_INFO_SIZE;
    int32_t result = describePage(path, page, &check.info);
    if (result == FLT_SUCCESS && check.info.pageNumber != page) result = FLT_ERR_PAGE_RANGE;
    PageScan& scan = check.scan;
    std::string problem;
    bool scanned = scanPage(path, page, &scan, &problem);
    check.headerRead = scanned && scan.damage != PageDamage::OutsidePageData && scan.damage != PageDamage::NoHeader;
    // A window the signed fields make empty or negative is named as such,
    // whatever the filter made of it.
    if (scanned && scan.damage == PageDamage::EmptyWindow) {
        check.failure = scan.problem;
    } else if (result != FLT_SUCCESS) {
        check.failure = resultLine(result);
    } else if (!scanned) {
        check.failure = problem;
    } else if (uint64_t pixels = uint64_t(check.info.width) * uint64_t(check.info.height);
               maxPixels != 0 && pixels > maxPixels) {
        check.overLimit = std::to_string(check.info.width) + " x " + std::to_string(check.info.height) + " is " +
                          std::to_string(pixels) + " pixels, more than the limit of " + std::to_string(maxPixels) +
                          " (see --max-pixels)";
    } else if (refusesLoad(scan.damage)) {
        check.damage = scan.problem;
        check.loadable = recoverable(scan.damage);
    }
    return check;
}

bool findOutput(const std::string& named, const std::vector<std::string>& inputs, const std::string& inputsAre,
                bool force, Target* target, std::string* problem) {
    if (!findTarget(named, target, problem)) return false;
    *problem = destroysInput(target->path, inputs, inputsAre);
    if (!problem->empty()) return false;
    *problem = hardLinkProblem(*target, force);
    return problem->empty();
}

std::string destroysInput(const std::string& out, const std::vector<std::string>& inputs,
                          const std::string& inputsAre) {
    for (const std::string& input : inputs)
        if (input != "-" && sameFile(input, out))
            return "it is the same file as " + inputsAre + " " + input + ", which writing it would destroy";
    return "";
}

}  // namespace pcxtool
