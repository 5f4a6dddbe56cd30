// pcxtool: PCX and DCX files for a person, through the filter's exports.
// Exit status 0 on success, 1 on a failure (one line on stderr naming the
// operation and what failed), 2 on a usage error.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dcx/dcx_format.h"
#include "depth.h"
#include "file_io.h"
#include "filter_host.h"
#include "image_io.h"
#include "layout.h"
#include "safe_write.h"

namespace fs = std::filesystem;
using namespace pcxhost;

namespace {

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Pillow's limit: a larger page is refused before anything is allocated for it.
const uint64_t DEFAULT_MAX_PIXELS = 89478485;

// What every command takes. Status lines say what was done; --quiet drops
// them, and they go to stderr when stdout carries an image.
struct CommonOptions {
    bool quiet = false;
    FILE* statusTo = stdout;
};

// The pages of a file that info and extract read.
struct PageSelection : CommonOptions {
    std::string file;
    int32_t page = 1;
    bool all = false;
    uint64_t maxPixels = DEFAULT_MAX_PIXELS;
};

struct InfoOptions : PageSelection {
    bool json = false;
};

struct ExtractOptions : PageSelection {
    std::string output;
    bool damaged = false;  // write what a page cut short has
    bool force = false;
};

struct SaveCommandOptions : CommonOptions {
    std::string in, out;
    int32_t bitsPerPixel = 0;  // 0: the image's own
    Placement placement = Placement::NewFile;
    int32_t page = 0;  // 0: not given
    Reduction reduction = Reduction::ErrorDiffusion;
    bool force = false;
};

struct DeleteOptions : CommonOptions {
    std::string file;
    int32_t page = 0;  // -1: the last page
    bool force = false;
};

struct CheckOptions : CommonOptions {
    std::string file;
};

struct CompactOptions : CommonOptions {
    std::string file;
    std::string output;  // empty: FILE itself
    bool force = false;
};

void status(const CommonOptions& common, const char* format, ...) __attribute__((format(printf, 2, 3)));
void status(const CommonOptions& common, const char* format, ...) {
    if (common.quiet) return;
    va_list args;
    va_start(args, format);
    vfprintf(common.statusTo, format, args);
    va_end(args);
}

int failed(const std::string& operation, const std::string& subject, int32_t code) {
    fprintf(stderr, "pcxtool %s: %s: %s (%s)\n", operation.c_str(), subject.c_str(), fltResultText(code),
            fltResultName(code));
    return EXIT_FAILED;
}

int failedWith(const std::string& operation, const std::string& subject, const std::string& text) {
    fprintf(stderr, "pcxtool %s: %s: %s\n", operation.c_str(), subject.c_str(), text.c_str());
    return EXIT_FAILED;
}

int usage(const std::string& command, const std::string& text) {
    fprintf(stderr, "pcxtool %s: %s (see 'pcxtool %s --help')\n", command.c_str(), text.c_str(), command.c_str());
    return EXIT_USAGE;
}

std::string pageSubject(const std::string& file, int32_t page) { return file + " page " + std::to_string(page); }

std::string compressionText(const FileInfo& info) {
    std::string text;
    for (uint16_t unit : info.compression) {
        if (unit == 0) break;
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

// A file with no name that vanishes with the process, reached by name through
// /proc/self/fd, since the filter and the image library open files by name.
class AnonymousFile {
public:
    AnonymousFile() : file_(tmpfile()), error_(file_ == nullptr ? errno : 0) {}
    ~AnonymousFile() {
        if (file_ != nullptr) fclose(file_);
    }
    AnonymousFile(const AnonymousFile&) = delete;
    AnonymousFile& operator=(const AnonymousFile&) = delete;

    // False (with the system's reason) when it could not be made.
    bool ok(std::string* problem) const {
        errno = error_;
        if (file_ == nullptr) *problem = "no temporary file: " + systemReason();
        return file_ != nullptr;
    }
    int fd() const { return fileno(file_); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd()); }

private:
    FILE* file_;
    int error_;
};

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

// An input as the command names it: a file, or '-' for stdin. A file is
// looked at first so that a failure keeps the system's reason, which the
// filter's own result cannot carry. Stdin and a pipe can be read only once,
// while the filter opens its file by name and more than once: they are
// spooled to an anonymous file.
class Input {
public:
    explicit Input(const std::string& name) : name_(name) {}

    bool open(std::string* problem) {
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
    // Where the filter finds it.
    std::string path() const { return spool_ ? spool_->path() : name_; }
    // How messages name it.
    std::string shown() const { return name_ == "-" ? "stdin" : name_; }

private:
    std::string name_;
    std::unique_ptr<AnonymousFile> spool_;
};

// What a page is before anything is allocated for it: the filter's
// description and what the scan of its header and coded bytes found.
struct PageCheck {
    FileInfo info{};
    std::string failure;    // it cannot be described: no size to show, nothing to load
    std::string overLimit;  // more pixels than allowed: not loaded
    std::string damage;     // what is wrong with its data
    bool loadable = true;   // a damaged page cut short loads as far as it goes; one too dense not at all
};

std::string damagedText(int32_t page, const std::string& damage) {
    return "page " + std::to_string(page) + " is damaged: " + damage;
}

PageCheck checkPage(const std::string& path, int32_t page, uint64_t maxPixels) {
    PageCheck check;
    check.info.structSize = FILE_INFO_SIZE;
    int32_t result = describePage(path, page, &check.info);
    if (result == FLT_SUCCESS && check.info.pageNumber != page) result = FLT_ERR_PAGE_RANGE;
    PageScan scan;
    std::string problem;
    bool scanned = scanPage(path, page, &scan, &problem);
    // A window the signed fields make empty or negative is named as such,
    // whatever the filter made of it.
    if (scanned && scan.damage == PageDamage::EmptyWindow) {
        check.failure = scan.problem;
    } else if (result != FLT_SUCCESS) {
        check.failure = std::string(fltResultText(result)) + " (" + fltResultName(result) + ")";
    } else if (!scanned) {
        check.failure = problem;
    } else if (uint64_t pixels = uint64_t(check.info.width) * uint64_t(check.info.height);
               maxPixels != 0 && pixels > maxPixels) {
        check.overLimit = std::to_string(check.info.width) + " x " + std::to_string(check.info.height) + " is " +
                          std::to_string(pixels) + " pixels, more than the limit of " + std::to_string(maxPixels) +
                          " (see --max-pixels)";
    } else if (scan.damage == PageDamage::TooDense || scan.damage == PageDamage::Truncated) {
        check.damage = scan.problem;
        check.loadable = scan.damage == PageDamage::Truncated;
    }
    return check;
}

// The bytes of a file name, for a name that is not text.
std::string hexOf(const std::string& bytes) {
    std::string hex;
    char pair[3];
    for (unsigned char c : bytes) {
        snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

bool isUtf8(const std::string& text) {
    try {
        nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

int runInfo(const InfoOptions& options) {
    Input input(options.file);
    std::string problem;
    if (!input.open(&problem)) return failedWith("info", input.shown(), problem);
    int32_t total = 0;
    int32_t result = countPages(input.path(), &total);
    if (result != FLT_SUCCESS) return failed("info", input.shown(), result);
    int32_t first = options.all ? 1 : options.page, last = options.all ? total : options.page;
    if (last > total) return failed("info", pageSubject(input.shown(), last), FLT_ERR_PAGE_RANGE);
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    std::string text;
    std::vector<std::string> failures;  // each "subject: what failed", for stderr
    for (int32_t page = first; page <= last; ++page) {
        PageCheck check = checkPage(input.path(), page, options.maxPixels);
        const FileInfo& info = check.info;
        std::string subject = pageSubject(input.shown(), page);
        // One page that cannot be described fails as a whole: nothing on stdout.
        if (!check.failure.empty() && !options.all) return failedWith("info", subject, check.failure);
        nlohmann::ordered_json entry = {{"page", page}};
        std::string line = "page " + std::to_string(page) + " of " + std::to_string(total) + ": ";
        if (!check.failure.empty()) {
            entry["error"] = check.failure;
            line += check.failure;
            failures.push_back(subject + ": " + check.failure);
        } else {
            char described[160];
            snprintf(described, sizeof described, "%d x %d, %d bit%s per pixel, %d x %d dpi, image %u bytes, %s",
                     info.width, info.height, info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s", info.xResolution,
                     info.yResolution, info.imageSize, compressionText(info).c_str());
            line += described;
            entry.update({{"width", info.width},
                          {"height", info.height},
                          {"bitsPerPixel", info.bitsPerPixel},
                          {"imageSize", info.imageSize},
                          {"xResolution", info.xResolution},
                          {"yResolution", info.yResolution},
                          {"compression", compressionText(info)}});
            if (!check.overLimit.empty()) {
                line += "; refused: " + check.overLimit;
                entry["refused"] = check.overLimit;
                failures.push_back(subject + ": " + check.overLimit);
            }
            if (!check.damage.empty()) {
                line += "; damaged: " + check.damage;
                entry["damaged"] = check.damage;
                failures.push_back(input.shown() + ": " + damagedText(page, check.damage));
            }
        }
        pages.push_back(entry);
        text += line + "\n";
    }
    if (options.json) {
        nlohmann::ordered_json document = {{"file", options.file}};
        if (!isUtf8(options.file)) document["fileNameHex"] = hexOf(options.file);
        document["totalPages"] = total;
        document["pages"] = pages;
        text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    fputs(text.c_str(), stdout);
    for (const std::string& failure : failures) fprintf(stderr, "pcxtool info: %s\n", failure.c_str());
    return failures.empty() ? EXIT_OK : EXIT_FAILED;
}

// OUT for one page: a pattern's %d replaced by the page number.
std::string outputName(const std::string& pattern, int32_t page, bool all) {
    if (!all) return pattern;
    size_t at = pattern.find("%d");
    return pattern.substr(0, at) + std::to_string(page) + pattern.substr(at + 2);
}

// One page as an image on stdout, encoded in memory (some formats seek).
bool writeToStdout(const KernelBitmap& bitmap, int32_t format, std::string* problem) {
    std::vector<uint8_t> bytes;
    if (!encodeImage(bitmap, format, &bytes)) {
        *problem = "the image could not be encoded";
        return false;
    }
    return writeAll(STDOUT_FILENO, bytes.data(), bytes.size(), problem);
}

// An output the command makes, found behind its symbolic links: refused when
// it is the same file as one of the command's inputs (which writing it would
// destroy), or when it has other hard links and force is not given.
bool findOutput(const std::string& named, const std::vector<std::string>& inputs, const std::string& inputsAre,
                bool force, Target* target, std::string* problem) {
    if (!findTarget(named, target, problem)) return false;
    for (const std::string& input : inputs) {
        if (input != "-" && sameFile(input, target->path)) {
            *problem = "it is the same file as " + inputsAre + " " + input + ", which writing it would destroy";
            return false;
        }
    }
    *problem = hardLinkProblem(*target, force);
    return problem->empty();
}

int runExtract(const ExtractOptions& options) {
    const std::string& pattern = options.output;
    bool all = options.all, toStdout = pattern == "-";
    if (all && toStdout) return usage("extract", "-o - writes one page: give --page N, not --all");
    if (all && (pattern.find("%d") == std::string::npos || pattern.find('%') != pattern.find("%d") ||
                pattern.find('%', pattern.find("%d") + 1) != std::string::npos)) {
        return usage("extract", "with --all, OUT is a pattern with one %d for the page number");
    }
    int32_t format = imageFormatFor(toStdout ? "" : pattern);
    if (format == 0)
        return usage("extract", "OUT's extension is none of png, jpg, jpeg, tif, tiff, bmp, pnm, pbm, pgm, ppm");
    CommonOptions common = options;
    if (toStdout) common.statusTo = stderr;
    Input input(options.file);
    std::string problem;
    if (!input.open(&problem)) return failedWith("extract", input.shown(), problem);
    const std::string file = input.shown();
    int32_t first = options.page, last = options.page;
    if (all) {
        int32_t result = countPages(input.path(), &last);
        if (result != FLT_SUCCESS) return failed("extract", file, result);
        first = 1;
    }
    int failures = 0;
    for (int32_t page = first; page <= last; ++page) {
        PageCheck check = checkPage(input.path(), page, options.maxPixels);
        if (!check.failure.empty()) {
            failures += failedWith("extract", pageSubject(file, page), check.failure);
            continue;
        }
        if (!check.overLimit.empty()) {
            failures += failedWith("extract", pageSubject(file, page), check.overLimit);
            continue;
        }
        if (!check.damage.empty() && (!check.loadable || !options.damaged)) {
            failures += failedWith(
                "extract", file,
                damagedText(page, check.damage) + (check.loadable ? " (--damaged writes what there is)" : ""));
            continue;
        }
        Bitmap bitmap;
        FileInfo info{};
        int32_t result = loadPage(input.path(), page, &bitmap, &info);
        if (result != FLT_SUCCESS) {
            failures += failed("extract", pageSubject(file, page), result);
            continue;
        }
        std::string out = toStdout ? "stdout" : outputName(pattern, page, all);
        if (toStdout) {
            if (!writeToStdout(*bitmap, format, &problem)) {
                failures += failedWith("extract", out, problem);
                continue;
            }
        } else {
            Target target;
            if (!findOutput(out, {options.file}, "the input", options.force, &target, &problem) ||
                !writeImage(*bitmap, target.path, format, &problem)) {
                failures += failedWith("extract", out, problem);
                continue;
            }
        }
        // Written as asked, but never without saying what is missing.
        if (!check.damage.empty())
            fprintf(stderr, "pcxtool extract: %s: %s; written as far as it goes\n", file.c_str(),
                    damagedText(page, check.damage).c_str());
        status(common, "page %d of %s: %d x %d, %d bpp -> %s\n", page, file.c_str(), info.width, info.height,
               info.bitsPerPixel, out.c_str());
    }
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

// The filter's failure in one line, its code named.
std::string resultLine(int32_t code) { return std::string(fltResultText(code)) + " (" + fltResultName(code) + ")"; }

// The filter's failure to write a file, with the system's reason where the
// failed call left one in errno: the kernel's file services are the system's
// calls, and the filter gives up at the first failure. A reason that is no
// write's (a file the filter looked for) is left out rather than misleading.
int failedWriting(const std::string& operation, const std::string& subject, int32_t code, int error) {
    bool writeReason = error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EROFS;
    if (code != FLT_ERR_WRITE && code != FLT_ERR_CREATE) writeReason = false;
    return failedWith(operation, subject, resultLine(code) + (writeReason ? std::string(": ") + strerror(error) : ""));
}

struct Compaction {
    FileLayout layout;
    uint64_t before = 0, after = 0;  // bytes
};

// The PCX or DCX file at path compacted into a new pending file for target:
// the bytes no page uses dropped, each page's own bytes copied unchanged.
// An edit compacts its copy before the commit, so that every page loads as it
// did before: the filter leaves a deleted or replaced page's bytes in the
// file, and an 8-bit page stored just before them would take its palette from
// their end.
bool compactInto(const std::string& path, const Target& target, PendingFile* pending, Compaction* compaction,
                 std::string* problem) {
    if (!examineFile(path, &compaction->layout)) {
        *problem = compaction->layout.problem;
        return false;
    }
    if (compaction->layout.kind == FileKind::Foreign) {
        *problem = resultLine(FLT_ERR_FORMAT);
        return false;
    }
    compaction->before = compaction->layout.size;
    return pending->open(target, problem) &&
           compactFile(compaction->layout, path, pending->fd(), problem, &compaction->after);
}

// A save as a file of its own page. An existing file of several pages is not
// replaced by one page unless forced: an append was almost surely meant.
int saveNewFile(const SaveCommandOptions& options, const Input& input, const KernelBitmap& image,
                const SaveOptions& save) {
    const std::string& out = options.out;
    Target target;
    std::string problem;
    if (!findOutput(out, {options.in}, "the input", options.force, &target, &problem))
        return failedWith("save", out, problem);
    FileStart start = target.exists ? readFileStart(target.path) : FileStart{};
    if (start.kind == FileKind::Dcx && start.pageCount >= 2 && !options.force)
        return failedWith("save", out,
                          "it is a DCX file of " + std::to_string(start.pageCount) +
                              " pages, which this would replace by one page; use --append to add a page, --insert "
                              "or --replace with --page N to place it, or --force to replace the whole file");
    PendingFile pending;
    if (!pending.open(target, &problem)) return failedWith("save", out, problem);
    errno = 0;
    int32_t result = savePage(pending.path(), image, save);
    if (result != FLT_SUCCESS) return failedWriting("save", out, result, errno);
    if (!pending.commit(target.exists ? &target.status : nullptr, &problem)) return failedWith("save", out, problem);
    status(options, "%s -> %s page 1 of 1, %d bpp\n", input.shown().c_str(), out.c_str(), save.bitsPerPixel);
    return EXIT_OK;
}

int runSave(const SaveCommandOptions& options) {
    const std::string& in = options.in;
    const std::string& out = options.out;
    SaveOptions save;
    save.placement = options.placement;
    save.reduction = options.reduction;
    bool placed = save.placement == Placement::Insert || save.placement == Placement::Replace;
    if (options.page != 0 && !placed) return usage("save", "--page goes with --insert or --replace");
    if (placed && options.page == 0) return usage("save", "--insert and --replace need --page N");
    save.page = options.page;
    Input input(in);
    std::string problem;
    if (!input.open(&problem)) return failedWith("save", input.shown(), problem);
    Bitmap image = readImage(input.path());
    if (!image)
        return failedWith("save", input.shown(), "not an image this tool reads (PNG, JPEG, TIFF, BMP, PNM, GIF, WebP)");
    save.bitsPerPixel = options.bitsPerPixel != 0 ? options.bitsPerPixel : defaultSaveDepth(*image);
    std::string format = imageFormatNamed(out);
    if (!format.empty() && !options.force)
        return failedWith(
            "save", out,
            "the name says " + format + ", but the file would be PCX; name it .pcx or .dcx, or give --force");
    if (save.placement == Placement::NewFile) return saveNewFile(options, input, *image, save);
    if (in != "-" && sameFile(in, out))
        return failedWith("save", out, "it is the same file as the input " + in + ", which writing it would destroy");

    FileEdit edit;
    if (!edit.begin(out, options.force, save.placement == Placement::Append, &problem))
        return failedWith("save", out, problem);
    // Looked at under the lock: the file as the editor before left it.
    FileStart start = readFileStart(edit.copy().path());
    // Adding to a file that is not ours would start it afresh: refused.
    if (edit.existed() && start.kind == FileKind::Foreign) return failed("save", out, FLT_ERR_FORMAT);
    int32_t limit = save.placement == Placement::Insert ? start.pageCount + 1 : start.pageCount;
    if (placed && save.page > limit) return failed("save", pageSubject(out, save.page), FLT_ERR_PAGE_RANGE);
    errno = 0;
    int32_t result = savePage(edit.copy().path(), *image, save);
    if (result != FLT_SUCCESS) return failedWriting("save", out, result, errno);
    PendingFile compacted;
    Compaction compaction;
    PendingFile* done = &edit.copy();
    if (save.placement == Placement::Replace && start.kind == FileKind::Dcx) {
        if (!compactInto(edit.copy().path(), edit.target(), &compacted, &compaction, &problem))
            return failedWith("save", out, "the edited file could not be compacted: " + problem);
        done = &compacted;
    }
    // Counted in what is committed, while the lock keeps other editors out.
    int32_t pages = 1;
    countPages(done->path(), &pages);
    if (!edit.commit(done, &problem)) return failedWith("save", out, problem);
    int32_t page = placed ? save.page : pages;
    status(options, "%s -> %s page %d of %d, %d bpp\n", input.shown().c_str(), out.c_str(), page, pages,
           save.bitsPerPixel);
    return EXIT_OK;
}

int runDelete(const DeleteOptions& options) {
    const std::string& file = options.file;
    int32_t page = options.page;
    FileEdit edit;
    std::string problem;
    if (!edit.begin(file, options.force, false, &problem)) return failedWith("delete", file, problem);
    errno = 0;
    int32_t result = deletePage(edit.copy().path(), page);
    if (result != FLT_SUCCESS)
        return failedWriting("delete", page == -1 ? file : pageSubject(file, page), result, errno);
    PendingFile compacted;
    Compaction compaction;
    if (!compactInto(edit.copy().path(), edit.target(), &compacted, &compaction, &problem))
        return failedWith("delete", file, "the edited file could not be compacted: " + problem);
    int32_t pages = 0;
    countPages(compacted.path(), &pages);
    if (!edit.commit(&compacted, &problem)) return failedWith("delete", file, problem);
    status(options, "deleted %s of %s; %d page%s left\n",
           page == -1 ? "the last page" : ("page " + std::to_string(page)).c_str(), file.c_str(), pages,
           pages == 1 ? "" : "s");
    return EXIT_OK;
}

const char* kindName(FileKind kind) {
    return kind == FileKind::Dcx ? "DCX file" : kind == FileKind::Pcx ? "PCX file" : "file of no known kind";
}

int runCheck(const CheckOptions& options) {
    Input input(options.file);
    std::string problem;
    if (!input.open(&problem)) return failedWith("check", input.shown(), problem);
    const std::string file = input.shown();
    FileLayout layout;
    if (!examineFile(input.path(), &layout)) return failedWith("check", file, layout.problem);
    printf("%s: %s, %u bytes, %zu page%s", file.c_str(), kindName(layout.kind), layout.size, layout.pages.size(),
           layout.pages.size() == 1 ? "" : "s");
    if (layout.kind == FileKind::Dcx) printf(", directory area 0-%u", layout.directoryEnd);
    printf("\n");
    size_t damaged = 0;
    std::string firstProblem;
    for (const PageLayout& page : layout.pages) {
        printf("page %d: bytes %u-%u", page.number, page.range.begin, page.range.end);
        if (page.problem.empty() && page.usedEnd != page.range.end)
            printf(", uses %u-%u", page.range.begin, page.usedEnd);
        // A palette looked for in the wrong place gives wrong colours: damage, though compact mends it.
        std::string why =
            page.paletteElsewhere ? "its palette is read from the end of bytes no page uses" : page.problem;
        printf(": %s\n", why.empty() ? "ok" : why.c_str());
        if (page.paletteElsewhere)
            printf("  its own palette ends at %u, but the filter reads the one ending at %u; compact mends this\n",
                   page.usedEnd, page.range.end);
        if (!why.empty() && damaged++ == 0) firstProblem = "page " + std::to_string(page.number) + ": " + why;
    }
    uint64_t unusedBytes = 0;
    for (const ByteRange& range : layout.unused) {
        printf("unused: bytes %u-%u (%u bytes)\n", range.begin, range.end, range.end - range.begin);
        unusedBytes += range.end - range.begin;
    }
    printf("%zu of %zu pages damaged, %llu bytes unused\n", damaged, layout.pages.size(),
           static_cast<unsigned long long>(unusedBytes));
    fflush(stdout);
    if (!layout.problem.empty()) return failedWith("check", file, layout.problem);
    if (damaged > 0) return failedWith("check", file, std::to_string(damaged) + " damaged, first " + firstProblem);
    return EXIT_OK;
}

int runCompact(const CompactOptions& options) {
    const std::string& file = options.file;
    const std::string& output = options.output.empty() ? file : options.output;
    std::string problem;
    Compaction compaction;
    PendingFile pending;
    if (options.output.empty()) {
        FileEdit edit;
        if (!edit.begin(file, options.force, false, &problem)) return failedWith("compact", file, problem);
        if (!compactInto(edit.copy().path(), edit.target(), &pending, &compaction, &problem))
            return failedWith("compact", file, problem);
        if (!edit.commit(&pending, &problem)) return failedWith("compact", file, problem);
    } else {
        Input input(file);
        Target target;
        if (!input.open(&problem)) return failedWith("compact", input.shown(), problem);
        if (!findOutput(output, {file}, "the input", options.force, &target, &problem))
            return failedWith("compact", output, problem);
        if (!compactInto(input.path(), target, &pending, &compaction, &problem))
            return failedWith("compact", input.shown(), problem);
        if (!pending.commit(target.exists ? &target.status : nullptr, &problem))
            return failedWith("compact", output, problem);
    }
    for (const PageLayout& page : compaction.layout.pages)
        if (!page.problem.empty())
            printf("page %d is damaged (%s): its bytes are copied as they stand\n", page.number, page.problem.c_str());
    status(options, "%s -> %s: %zu pages, %llu -> %llu bytes\n", file.c_str(), output.c_str(),
           compaction.layout.pages.size(), static_cast<unsigned long long>(compaction.before),
           static_cast<unsigned long long>(compaction.after));
    return EXIT_OK;
}

// Each command's synopsis and summary, for the overview and its own help.
struct CommandText {
    const char* name;
    const char* synopsis;
    const char* summary;
};

const CommandText COMMAND_TEXTS[] = {
    {"info", "FILE [--page N | --all] [--json] [--max-pixels N]", "describe pages of a PCX or DCX file"},
    {"extract", "FILE [--page N | --all] -o OUT [--damaged] [--max-pixels N] [--force]",
     "write pages as PNG (or by OUT's extension)"},
    {"save", "IN OUT [--bpp 1|4|8|24] [--page N] [--append | --insert | --replace] [--dither METHOD] [--force]",
     "save an image as a PCX file or into a DCX file"},
    {"delete", "FILE PAGE [--force]", "remove a page from a DCX file ('last' for the last)"},
    {"check", "FILE", "check the directory and every page"},
    {"compact", "FILE [-o OUT] [--force]", "drop the bytes no page uses any more"},
};

const char* const FOOTER =
    "Global options (before or after the command): --quiet drops the status lines, --version prints the version.\n"
    "'pcxtool COMMAND --help' describes a command. Exit status: 0 success, 1 failure, 2 usage error.\n";

const CommandText& textOf(const std::string& name) {
    for (const CommandText& text : COMMAND_TEXTS)
        if (name == text.name) return text;
    abort();  // every command has its text
}

std::string overview() {
    std::string text = "usage: pcxtool [--quiet] [--version] COMMAND ARGUMENTS\n\n";
    for (const CommandText& command : COMMAND_TEXTS)
        text += std::string("  ") + command.name + " " + command.synopsis + "\n      " + command.summary + "\n";
    return text + "\n" + FOOTER;
}

// The overview for the program, and for a command its synopsis, what it does
// and the options CLI11 lists from their declarations.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        if (app->get_parent() == nullptr) return overview();
        const CommandText& text = textOf(app->get_name());
        return std::string("usage: pcxtool ") + text.name + " " + text.synopsis + "\n" + app->get_description() +
               make_positionals(app) + make_groups(app, CLI::AppFormatMode::Normal) + "\n" + FOOTER;
    }
};

void pageOption(CLI::App* command, int32_t* page, const char* description) {
    command->add_option("--page", *page, description)
        ->type_name("N")
        ->check(CLI::Range(1, int(DCX_MAX_PAGES)).description(""));
}

CLI::Option* forceOption(CLI::App* command, bool* force) {
    return command->add_flag("--force", *force, "do it anyway where the command would refuse");
}

// An option or argument whose text `take` parses into its destination; text
// it does not take is a usage error saying `refusal`.
CLI::Option* parsedOption(CLI::App* command, const std::string& name, std::function<bool(const std::string&)> take,
                          const std::string& refusal, const std::string& description) {
    return command->add_option_function<std::string>(
        name,
        [name, take, refusal](const std::string& text) {
            if (!take(text)) throw CLI::ValidationError(name, refusal);
        },
        description);
}

void selectionOptions(CLI::App* command, PageSelection* selection, const char* pageText, const char* allText) {
    command->add_option("FILE", selection->file, "the PCX or DCX file, or - for stdin")->required();
    pageOption(command, &selection->page, pageText);
    command->add_flag("--all", selection->all, allText)->excludes("--page");
    // Parsed here: CLI11 would take "-5" for an unsigned number and wrap it.
    parsedOption(
        command, "--max-pixels",
        [selection](const std::string& text) {
            const char* end = text.data() + text.size();
            auto parsed = std::from_chars(text.data(), end, selection->maxPixels);
            return !text.empty() && text[0] != '-' && parsed.ec == std::errc() && parsed.ptr == end;
        },
        "takes a number of pixels, 0 for no limit",
        "refuse a page of more pixels than this; 0 for no limit (default " + std::to_string(DEFAULT_MAX_PIXELS) + ")")
        ->type_name("N");
}

// What went to stdout is output too: a full disk or a closed pipe there is a failure.
int finished(int status) {
    if (fflush(stdout) == 0 && !ferror(stdout)) return status;
    fprintf(stderr, "pcxtool: stdout could not be written: %s\n", systemReason().c_str());
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs(overview().c_str(), stderr);
        return EXIT_USAGE;
    }
    if (std::string(argv[1]) == "help") {
        fputs(overview().c_str(), stdout);
        return finished(EXIT_OK);
    }
    CLI::App app("pcxtool", "pcxtool");
    app.formatter(std::make_shared<HelpFormatter>());
    app.require_subcommand(1);
    app.fallthrough();
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "no status lines");
    app.set_version_flag("--version", std::string("pcxtool ") + PCXFILTER_VERSION);

    InfoOptions info;
    CLI::App* infoCommand =
        app.add_subcommand("info",
                           "Describes page N (default 1) or every page of a PCX or DCX file: size, depth,\n"
                           "resolution, image size and compression, as the filter reports them.\n");
    selectionOptions(infoCommand, &info, "the page, from 1; a page the file does not have is a failure",
                     "every page; a damaged page is listed, marked, and makes the exit status 1");
    infoCommand->add_flag("--json", info.json,
                          "one JSON object: file (fileNameHex too when the name is not UTF-8), totalPages and the "
                          "pages");

    ExtractOptions extract;
    CLI::App* extractCommand =
        app.add_subcommand("extract",
                           "Writes page N (default 1) or every page as an image. OUT's extension picks the\n"
                           "format: png (also for no extension), jpg, jpeg, tif, tiff, bmp, pnm, pbm, pgm, ppm.\n");
    selectionOptions(extractCommand, &extract, "the page, from 1",
                     "every page, going on past a bad one; OUT is then a pattern with one %d, e.g. page-%d.png");
    extractCommand
        ->add_option("-o", extract.output,
                     "the image to write; an existing one is replaced only once it is complete; - for stdout (one "
                     "page, as PNG)")
        ->type_name("OUT")
        ->required();
    extractCommand->add_flag("--damaged", extract.damaged,
                             "write what there is of a page whose data ends early (one whose bytes could not hold "
                             "its rows is never loaded)");
    forceOption(extractCommand, &extract.force);

    SaveCommandOptions save;
    CLI::App* saveCommand =
        app.add_subcommand("save",
                           "Saves the image IN (PNG, JPEG, TIFF, BMP, PNM, GIF, WebP) as a page of OUT.\n"
                           "Without --append, --insert or --replace OUT becomes a PCX file of this one page;\n"
                           "an existing file of several pages, a name of another image format (out.png) and a\n"
                           "file with other hard links are refused unless --force. --replace compacts the file.\n"
                           "OUT is changed only when the whole save succeeded.\n");
    saveCommand->add_option("IN", save.in, "the image, or - for stdin")->required();
    saveCommand->add_option("OUT", save.out, "the PCX or DCX file")->required();
    saveCommand
        ->add_option("--bpp", save.bitsPerPixel,
                     "depth of the page; default the image's own (2-bit images at 4). Indexed and grey images whose "
                     "colours fit keep their palette exactly; others are quantised (median cut) or, to 1 bit, "
                     "dithered")
        ->type_name("D")
        ->check(CLI::IsMember({1, 4, 8, 24}).description(""));
    CLI::Option* append = saveCommand->add_flag_callback(
        "--append", [&save] { save.placement = Placement::Append; },
        "add the page at the end of OUT (made a DCX file; created if missing)");
    CLI::Option* insert = saveCommand->add_flag_callback(
        "--insert", [&save] { save.placement = Placement::Insert; },
        "insert the page before page N (N up to the page count + 1)");
    CLI::Option* replace = saveCommand->add_flag_callback(
        "--replace", [&save] { save.placement = Placement::Replace; },
        "replace page N; a file of one page becomes a plain PCX file");
    append->excludes(insert)->excludes(replace);
    insert->excludes(replace);
    pageOption(saveCommand, &save.page, "the page for --insert and --replace");
    parsedOption(
        saveCommand, "--dither", [&save](const std::string& name) { return parseReduction(name, &save.reduction); },
        "takes error-diffusion or threshold",
        "error-diffusion (default) or threshold: how colours that do not fit are reduced (to 4 and 8 bits "
        "threshold means nearest colour)")
        ->type_name("METHOD");
    forceOption(saveCommand, &save.force);

    DeleteOptions del;
    CLI::App* deleteCommand =
        app.add_subcommand("delete",
                           "Removes page PAGE (from 1, or 'last') from a DCX file of at least two pages. The\n"
                           "file is compacted in the same step, so that every other page loads as before.\n"
                           "A file with other hard links is refused unless --force.\n");
    deleteCommand->add_option("FILE", del.file, "the DCX file")->required();
    parsedOption(
        deleteCommand, "PAGE",
        [&del](const std::string& text) {
            if (text == "last") {
                del.page = -1;
                return true;
            }
            return !text.empty() && text.size() <= 4 && text.find_first_not_of("0123456789") == std::string::npos &&
                   (del.page = std::stoi(text)) >= 1 && del.page <= int32_t(DCX_MAX_PAGES);
        },
        "is a page number from 1 to " + std::to_string(DCX_MAX_PAGES) + ", or last", "the page, from 1, or last")
        ->required();
    forceOption(deleteCommand, &del.force);

    CheckOptions check;
    CLI::App* checkCommand =
        app.add_subcommand("check",
                           "Checks the directory of a DCX file (or the page of a PCX file) and loads every\n"
                           "page; lists each page's byte range and the ranges no page uses any more.\n"
                           "Exit status 1 when a page is damaged or the directory lists none.\n");
    checkCommand->add_option("FILE", check.file, "the PCX or DCX file, or - for stdin")->required();

    CompactOptions compact;
    CLI::App* compactCommand =
        app.add_subcommand("compact",
                           "Writes a copy of a DCX file without the bytes no page uses any more, each page's\n"
                           "bytes copied unchanged, in directory order behind a full directory. A plain PCX\n"
                           "file is copied as it is.\n");
    compactCommand->add_option("FILE", compact.file, "the PCX or DCX file")->required();
    compactCommand
        ->add_option("-o", compact.output,
                     "where the copy goes; default FILE itself, replaced once the copy "
                     "is complete")
        ->type_name("OUT");
    forceOption(compactCommand, &compact.force);

    // An option given twice is a usage error, flags too (CLI11 lets flags repeat unless told).
    std::vector<CLI::App*> apps = app.get_subcommands(std::function<bool(CLI::App*)>());
    apps.push_back(&app);
    for (CLI::App* command : apps)
        for (CLI::Option* option : command->get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        fputs(app.help().c_str(), stdout);
        return finished(EXIT_OK);
    } catch (const CLI::CallForVersion& version) {
        printf("%s\n", version.what());
        return finished(EXIT_OK);
    } catch (const CLI::ParseError& error) {
        std::vector<CLI::App*> chosen = app.get_subcommands();
        if (chosen.empty()) {
            std::vector<std::string> rest = app.remaining();
            if (!rest.empty() && rest[0][0] != '-')
                fprintf(stderr, "pcxtool: unknown command '%s' (see 'pcxtool --help')\n", rest[0].c_str());
            else
                fprintf(stderr, "pcxtool: %s (see 'pcxtool --help')\n", error.what());
            return EXIT_USAGE;
        }
        return usage(chosen[0]->get_name(), error.what());
    }
    for (CommonOptions* common : std::initializer_list<CommonOptions*>{&info, &extract, &save, &del, &check, &compact})
        common->quiet = quiet;
    // Every command works through the filter: a library that is missing or
    // lacks an export is one clear failure before the command starts.
    std::string problem;
    if (openFilter(&problem) == nullptr) {
        fprintf(stderr, "pcxtool %s: %s\n", app.get_subcommands()[0]->get_name().c_str(), problem.c_str());
        return EXIT_FAILED;
    }
    int status = infoCommand->parsed()      ? runInfo(info)
                 : extractCommand->parsed() ? runExtract(extract)
                 : saveCommand->parsed()    ? runSave(save)
                 : deleteCommand->parsed()  ? runDelete(del)
                 : checkCommand->parsed()   ? runCheck(check)
                                            : runCompact(compact);
    return finished(status);
}
