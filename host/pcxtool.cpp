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
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dcx/dcx_format.h"
#include "depth.h"
#include "edit.h"
#include "file_io.h"
#include "filter_host.h"
#include "image_io.h"
#include "layout.h"
#include "leptonica.h"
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

// Commands over several files work on them in parallel.
struct FilesOptions : CommonOptions {
    std::vector<std::string> files;
    unsigned jobs = 0;  // 0: one per core
};

// The pages of each file that info and extract read.
struct PageSelection : FilesOptions {
    std::string pages;  // a range list such as 2-4,7; empty: page 1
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
    int jpegQuality = 0;  // PDF pages without a palette in JPEG; 0: lossless
};

struct SaveCommandOptions : CommonOptions {
    std::string in, out;
    std::string inputPages;    // a range list of IN's pages; empty: all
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

struct CheckOptions : FilesOptions {
    bool json = false;
    bool map = false;    // draw each file's layout as a bar
    std::string output;  // where: a pattern with %f for several files
    bool force = false;
};

struct MergeOptions : CommonOptions {
    std::vector<std::string> files;
    std::string output;
    bool force = false;
};

struct SplitOptions : CommonOptions {
    std::string file;
    std::string pages;  // empty: all
    std::string output;
    bool force = false;
};

struct ContactOptions : CommonOptions {
    std::vector<std::string> files;
    std::string output;
    int32_t columns = 4;
    int32_t tile = 160;  // the largest side of a thumbnail, in pixels
    uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    bool force = false;
};

struct CompactOptions : CommonOptions {
    std::string file;
    std::string output;  // empty: FILE itself
    bool force = false;
};

// What one file's work prints, held until the files before it are reported,
// so that files worked on in parallel are reported in input order.
struct Report {
    std::string out, err;
    int status = 0;
};
// The report of the file this thread works on; null: print at once.
thread_local Report* currentReport = nullptr;

void emit(FILE* stream, const std::string& text) {
    if (currentReport != nullptr)
        (stream == stdout ? currentReport->out : currentReport->err) += text;
    else
        fputs(text.c_str(), stream);
}

std::string formatted(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0) vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

void emitf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void emitf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(stream, formatted(format, args));
    va_end(args);
}

void status(const CommonOptions& common, const char* format, ...) __attribute__((format(printf, 2, 3)));
void status(const CommonOptions& common, const char* format, ...) {
    if (common.quiet) return;
    va_list args;
    va_start(args, format);
    emit(common.statusTo, formatted(format, args));
    va_end(args);
}

int failed(const std::string& operation, const std::string& subject, int32_t code) {
    emitf(stderr, "pcxtool %s: %s: %s (%s)\n", operation.c_str(), subject.c_str(), fltResultText(code),
          fltResultName(code));
    return EXIT_FAILED;
}

int failedWith(const std::string& operation, const std::string& subject, const std::string& text) {
    emitf(stderr, "pcxtool %s: %s: %s\n", operation.c_str(), subject.c_str(), text.c_str());
    return EXIT_FAILED;
}

int usage(const std::string& command, const std::string& text) {
    fprintf(stderr, "pcxtool %s: %s (see 'pcxtool %s --help')\n", command.c_str(), text.c_str(), command.c_str());
    return EXIT_USAGE;
}

std::string pageSubject(const std::string& file, int32_t page) { return file + " page " + std::to_string(page); }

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
    PageScan scan;          // its header and palette source, when headerRead
    bool headerRead = false;
};

std::string damagedText(int32_t page, const std::string& damage) {
    return "page " + std::to_string(page) + " is damaged: " + damage;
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

// A range list such as "2-4,7" as page numbers in the order given; false
// for any other text. Pages run from 1 to DCX_MAX_PAGES.
bool parsePageList(const std::string& text, std::vector<int32_t>* pages) {
    pages->clear();
    std::istringstream items(text);
    std::string item;
    auto number = [](const std::string& digits, int32_t* value) {
        return !digits.empty() && digits.size() <= 4 && digits.find_first_not_of("0123456789") == std::string::npos &&
               (*value = std::stoi(digits)) >= 1 && *value <= int32_t(DCX_MAX_PAGES);
    };
    while (std::getline(items, item, ',')) {
        size_t dash = item.find('-');
        int32_t first = 0, last = 0;
        if (!number(item.substr(0, dash), &first)) return false;
        if (dash == std::string::npos)
            last = first;
        else if (!number(item.substr(dash + 1), &last) || last < first)
            return false;
        for (int32_t page = first; page <= last; ++page) pages->push_back(page);
    }
    return !pages->empty() && text.back() != ',';
}

const char* const PAGE_LIST_REFUSAL = "takes pages such as 3 or 2-4,7 (from 1 to 1023)";

// The pages a selection names in a file of `total`: all, a range list, or
// page 1. False (with the page named) when the file lacks one of them.
bool selectPages(bool all, const std::string& list, int32_t total, std::vector<int32_t>* pages, int32_t* missing) {
    pages->clear();
    if (all) {
        for (int32_t page = 1; page <= total; ++page) pages->push_back(page);
        return true;
    }
    if (list.empty())
        pages->push_back(1);
    else
        parsePageList(list, pages);  // checked when parsed
    for (int32_t page : *pages)
        if (page > total) return *missing = page, false;
    return true;
}

// An output pattern: %d (or %03d, any printf width) for the page number, %f
// for the input's name without folder or extension, %% for a percent sign.
struct OutputPattern {
    std::string text;
    bool hasPage = false, hasFile = false;
};

bool parsePattern(const std::string& text, OutputPattern* pattern, std::string* problem) {
    *pattern = OutputPattern{text};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '%' || text[j] == 'f')) {
            pattern->hasFile |= text[j] == 'f';
            i = j;
            continue;
        }
        while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j >= text.size() || text[j] != 'd' || j - i > 3) {
            *problem =
                "OUT may hold %d (or a width such as %03d) for the page number, %f for the input's name and "
                "%% for a percent sign, nothing else after a %";
            return false;
        }
        pattern->hasPage = true;
        i = j;
    }
    return true;
}

// The input's name without folder or extension, for %f.
std::string stemOf(const std::string& input) {
    std::string stem = fs::path(input == "-" ? "stdin" : input).stem().string();
    return stem.empty() ? "page" : stem;
}

std::string expandPattern(const OutputPattern& pattern, const std::string& input, int32_t page) {
    const std::string& text = pattern.text;
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            name += text[i];
            continue;
        }
        size_t j = i + 1;
        if (text[j] == '%' || text[j] == 'f') {
            name += text[j] == '%' ? std::string("%") : stemOf(input);
            i = j;
            continue;
        }
        while (isdigit(static_cast<unsigned char>(text[j]))) ++j;
        char number[32];
        snprintf(number, sizeof number, ("%" + text.substr(i + 1, j - i - 1) + "d").c_str(), page);
        name += number;
        i = j;
    }
    return name;
}

// Pages done over all files, for the progress line.
std::atomic<uint64_t> pagesDone{0};

// How long the work may run before a progress line shows.
const std::chrono::milliseconds PROGRESS_AFTER{1000}, PROGRESS_EVERY{200};

// work(i) for each file on options.jobs threads, each file's report printed
// in input order as soon as it and those before it are done; a progress line
// on stderr while the work lasts, when stderr is a terminal and not quiet.
// EXIT_FAILED when any file failed.
int forEachFile(const FilesOptions& options, const std::function<int(size_t)>& work) {
    const size_t count = options.files.size();
    uint64_t pagesTotal = 0;
    for (const std::string& file : options.files)
        if (file != "-") pagesTotal += uint64_t(std::max(readFileStart(file).pageCount, 1));
    std::vector<Report> reports(count);
    std::vector<char> done(count, 0);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, count));
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < count;) {
                Report report;
                currentReport = &report;
                report.status = work(i);
                currentReport = nullptr;
                std::lock_guard<std::mutex> hold(lock);
                reports[i] = std::move(report);
                done[i] = 1;
                finished.notify_one();
            }
        });
    const auto start = std::chrono::steady_clock::now();
    const bool progress = !options.quiet && isatty(STDERR_FILENO);
    bool shown = false, anyFailed = false;
    auto clearLine = [&] {
        if (shown) fputs("\r\033[K", stderr);
        shown = false;
    };
    std::unique_lock<std::mutex> hold(lock);
    for (size_t printed = 0; printed < count;) {
        finished.wait_for(hold, PROGRESS_EVERY, [&] { return done[printed] != 0; });
        while (printed < count && done[printed]) {
            Report report = std::move(reports[printed++]);
            hold.unlock();
            clearLine();
            fputs(report.out.c_str(), stdout);
            fflush(stdout);
            fputs(report.err.c_str(), stderr);
            anyFailed |= report.status != EXIT_OK;
            hold.lock();
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (progress && printed < count && elapsed * 1000 >= PROGRESS_AFTER.count()) {
            uint64_t pages = pagesDone.load();
            double fraction = pagesTotal > 0 ? double(std::min(pages, pagesTotal)) / double(pagesTotal)
                                             : double(printed) / double(count);
            char left[48] = "";
            if (fraction > 0) snprintf(left, sizeof left, ", about %.0f s left", elapsed * (1 - fraction) / fraction);
            fprintf(stderr, "\r\033[Kfiles %zu of %zu, pages %llu of %llu%s", printed, count,
                    static_cast<unsigned long long>(pages), static_cast<unsigned long long>(pagesTotal), left);
            shown = true;
        }
    }
    hold.unlock();
    clearLine();
    for (std::thread& worker : workers) worker.join();
    return anyFailed ? EXIT_FAILED : EXIT_OK;
}

// The refusal of several inputs that one output name would take in turn.
std::string sharedOutputProblem(const std::vector<std::string>& files, const OutputPattern& pattern) {
    if (files.size() > 1 && !pattern.hasFile)
        return "several files need %f in OUT (the input's name), e.g. out/%f-%03d.png";
    return "";
}

// One file's pages described; several files name the file on each line, and
// in JSON each is an object of an array (a file that fails as a whole gives
// its error there).
int infoFile(const InfoOptions& options, const std::string& name, bool several) {
    Input input(name);
    std::string problem, subject = input.shown(), failure;
    int32_t total = 0, missing = 0;
    std::vector<int32_t> selected;
    if (!input.open(&problem)) failure = problem;
    int32_t result = failure.empty() ? countPages(input.path(), &total) : FLT_SUCCESS;
    if (result != FLT_SUCCESS) failure = resultLine(result);
    if (failure.empty() && !selectPages(options.all, options.pages, total, &selected, &missing)) {
        subject = pageSubject(input.shown(), missing);
        failure = resultLine(FLT_ERR_PAGE_RANGE);
    }
    nlohmann::ordered_json document = {{"file", name}};
    if (!isUtf8(name)) document["fileNameHex"] = hexOf(name);
    if (!failure.empty()) {
        if (several && options.json) {
            document["error"] = failure;
            emit(stdout, document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        }
        return failedWith("info", subject, failure);
    }
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    std::string text;
    std::vector<std::string> failures;  // each "subject: what failed", for stderr
    // A listing goes on past a page that cannot be described; so does an
    // array of files, which must hold an object for each.
    const bool listing = options.all || selected.size() > 1 || (several && options.json);
    for (int32_t page : selected) {
        PageCheck check = checkPage(input.path(), page, options.maxPixels);
        const FileInfo& info = check.info;
        subject = pageSubject(input.shown(), page);
        // One page that cannot be described fails as a whole: nothing on stdout.
        if (!check.failure.empty() && !listing) return failedWith("info", subject, check.failure);
        nlohmann::ordered_json entry = {{"page", page}};
        std::string line = (several ? input.shown() + ": " : "") + "page " + std::to_string(page) + " of " +
                           std::to_string(total) + ": ";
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
            if (check.headerRead) {
                // What a DOS-era page is made of, as its header says.
                const PageHeader& h = check.scan.header;
                const char* palette = paletteSourceName(check.scan.palette);
                line += ", version " + std::to_string(h.version) + ", " + std::to_string(h.bitsPerPlane) + " bit" +
                        (h.bitsPerPlane == 1 ? "" : "s") + " x " + std::to_string(h.planes) + " plane" +
                        (h.planes == 1 ? "" : "s") + ", palette " + palette;
                entry.update({{"version", h.version},
                              {"bitsPerPlane", h.bitsPerPlane},
                              {"planes", h.planes},
                              {"paletteSource", palette}});
            }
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
        ++pagesDone;
    }
    if (options.json) {
        document["totalPages"] = total;
        document["pages"] = pages;
        text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    emit(stdout, text);
    for (const std::string& failure : failures) emitf(stderr, "pcxtool info: %s\n", failure.c_str());
    return failures.empty() ? EXIT_OK : EXIT_FAILED;
}

int runInfo(const InfoOptions& options) {
    const bool several = options.files.size() > 1;
    if (several && options.json) fputs("[\n", stdout);
    int status = forEachFile(options, [&](size_t i) {
        // Objects of the array are parted by commas; each file's report comes in order.
        if (several && options.json && i > 0) emit(stdout, ",\n");
        return infoFile(options, options.files[i], several);
    });
    if (several && options.json) fputs("]\n", stdout);
    return status;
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

// Where extract's pages go: one image per page, or one document of them all.
struct ExtractPlan {
    OutputPattern pattern;
    int32_t format = 0;  // the image format, when not a document
    bool document = false;
    DocumentFormat documentFormat = DocumentFormat::Pdf;
    bool toStdout = false;
};

// One page loaded as extract takes it: refused when it cannot be described,
// is over the limit, or is damaged without --damaged. Null (the failure
// reported) when refused.
Bitmap extractedPage(const ExtractOptions& options, const std::string& path, const std::string& file, int32_t page,
                     FileInfo* info, std::string* damage) {
    PageCheck check = checkPage(path, page, options.maxPixels);
    if (!check.failure.empty()) return failedWith("extract", pageSubject(file, page), check.failure), nullptr;
    if (!check.overLimit.empty()) return failedWith("extract", pageSubject(file, page), check.overLimit), nullptr;
    if (!check.damage.empty() && (!check.loadable || !options.damaged)) {
        failedWith("extract", file,
                   damagedText(page, check.damage) + (check.loadable ? " (--damaged writes what there is)" : ""));
        return nullptr;
    }
    Bitmap bitmap;
    int32_t result = loadPage(path, page, &bitmap, info);
    if (result != FLT_SUCCESS) return failed("extract", pageSubject(file, page), result), nullptr;
    *damage = check.damage;
    return bitmap;
}

// Written as asked, but never without saying what is missing.
void warnDamaged(const std::string& file, int32_t page, const std::string& damage) {
    if (!damage.empty())
        emitf(stderr, "pcxtool extract: %s: %s; written as far as it goes\n", file.c_str(),
              damagedText(page, damage).c_str());
}

int extractFile(const ExtractOptions& options, const ExtractPlan& plan, const std::string& name) {
    CommonOptions common = options;
    if (plan.toStdout) common.statusTo = stderr;
    Input input(name);
    std::string problem;
    if (!input.open(&problem)) return failedWith("extract", input.shown(), problem);
    const std::string file = input.shown();
    int32_t total = 0, missing = 0;
    int32_t result = countPages(input.path(), &total);
    if (result != FLT_SUCCESS) return failed("extract", file, result);
    std::vector<int32_t> pages;
    if (!selectPages(options.all, options.pages, total, &pages, &missing))
        return failed("extract", pageSubject(file, missing), FLT_ERR_PAGE_RANGE);
    int failures = 0;
    std::vector<Bitmap> loaded;  // a document's pages, written at the end
    for (int32_t page : pages) {
        FileInfo info{};
        std::string damage;
        Bitmap bitmap = extractedPage(options, input.path(), file, page, &info, &damage);
        ++pagesDone;
        if (!bitmap) {
            ++failures;
            continue;
        }
        warnDamaged(file, page, damage);
        if (plan.document) {
            loaded.push_back(std::move(bitmap));
            continue;
        }
        std::string out = plan.toStdout ? "stdout" : expandPattern(plan.pattern, name, page);
        if (plan.toStdout) {
            if (!writeToStdout(*bitmap, plan.format, &problem)) {
                failures += failedWith("extract", out, problem);
                continue;
            }
        } else {
            Target target;
            if (!findOutput(out, {name}, "the input", options.force, &target, &problem) ||
                !writeImage(*bitmap, target.path, plan.format, &problem)) {
                failures += failedWith("extract", out, problem);
                continue;
            }
        }
        status(common, "page %d of %s: %d x %d, %d bpp -> %s\n", page, file.c_str(), info.width, info.height,
               info.bitsPerPixel, out.c_str());
    }
    if (plan.document && !loaded.empty()) {
        // The pages that could be read make the document; the others are named above.
        std::string out = expandPattern(plan.pattern, name, 0);
        std::vector<const KernelBitmap*> document;
        for (const Bitmap& page : loaded) document.push_back(page.get());
        Target target;
        if (!findOutput(out, {name}, "the input", options.force, &target, &problem) ||
            !writeDocument(document, target.path, plan.documentFormat, options.jpegQuality, &problem))
            return failedWith("extract", out, problem);
        status(common, "%s: %zu page%s -> %s\n", file.c_str(), loaded.size(), loaded.size() == 1 ? "" : "s",
               out.c_str());
    }
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

int runExtract(const ExtractOptions& options) {
    ExtractPlan plan;
    std::string problem;
    plan.toStdout = options.output == "-";
    if (!parsePattern(plan.toStdout ? "" : options.output, &plan.pattern, &problem)) return usage("extract", problem);
    std::vector<int32_t> listed;
    parsePageList(options.pages, &listed);
    const bool manyPages = options.all || listed.size() > 1;
    if (plan.toStdout && (manyPages || options.files.size() > 1))
        return usage("extract", "-o - writes one page of one file: give one FILE and --page N, not --all");
    // A PDF is always one document; a TIFF is one when OUT has no page number.
    plan.document = !plan.toStdout && documentFormatFor(options.output, &plan.documentFormat) &&
                    (plan.documentFormat == DocumentFormat::Pdf || !plan.pattern.hasPage);
    if (plan.document && plan.pattern.hasPage)
        return usage("extract", "a PDF holds every page: OUT takes no %d (use %f for several files)");
    if (!plan.document && manyPages && !plan.pattern.hasPage)
        return usage("extract",
                     "with several pages, OUT is a pattern with %d for the page number (e.g. "
                     "page-%03d.png), or a .pdf or .tif file to hold them all");
    std::string shared = sharedOutputProblem(options.files, plan.pattern);
    if (!shared.empty()) return usage("extract", shared);
    if (options.jpegQuality != 0 && !(plan.document && plan.documentFormat == DocumentFormat::Pdf))
        return usage("extract", "--jpeg-quality goes with a PDF OUT");
    plan.format = imageFormatFor(plan.toStdout ? "" : options.output);
    if (!plan.document && plan.format == 0)
        return usage("extract", "OUT's extension is none of png, jpg, jpeg, tif, tiff, bmp, pnm, pbm, pgm, ppm, pdf");
    return forEachFile(options, [&](size_t i) { return extractFile(options, plan, options.files[i]); });
}

// The filter's failure to write a file, errno read just after the call.
int failedWriting(const std::string& operation, const std::string& subject, int32_t code, int error) {
    return failedWith(operation, subject, writeFailure(code, error));
}

// "page 3 of 5", or "pages 3-7 of 9" for several placed together.
std::string placedText(int32_t first, size_t count, int32_t total) {
    return count == 1 ? "page " + std::to_string(first) + " of " + std::to_string(total)
                      : "pages " + std::to_string(first) + "-" + std::to_string(first + int32_t(count) - 1) + " of " +
                            std::to_string(total);
}

// An existing file of several pages is not replaced by a new file unless
// forced: an append was almost surely meant. Empty when it may be.
std::string replacesManyPages(const Target& target, bool force) {
    FileStart start = target.exists ? readFileStart(target.path) : FileStart{};
    if (start.kind != FileKind::Dcx || start.pageCount < 2 || force) return "";
    return "it is a DCX file of " + std::to_string(start.pageCount) +
           " pages, which this would replace by one page; use --append to add a page, --insert or --replace with "
           "--page N to place it, or --force to replace the whole file";
}

// Image pages saved through the filter: as a new file of their own (a DCX
// file when there are several), or placed into OUT one after another.
int saveImages(const SaveCommandOptions& options, const Input& input, const std::vector<const KernelBitmap*>& images) {
    const std::string& out = options.out;
    std::string problem;
    SaveOptions save;
    save.reduction = options.reduction;
    auto depthOf = [&](const KernelBitmap& image) {
        return options.bitsPerPixel != 0 ? options.bitsPerPixel : defaultSaveDepth(image);
    };
    const int32_t firstDepth = depthOf(*images[0]);
    save.bitsPerPixel = options.bitsPerPixel;
    EditOutcome outcome;
    if (options.placement == Placement::NewFile) {
        Target target;
        if (!findOutput(out, {options.in}, "the input", options.force, &target, &problem))
            return failedWith("save", out, problem);
        std::string refusal = replacesManyPages(target, options.force);
        if (!refusal.empty()) return failedWith("save", out, refusal);
        if (!writePages(target, images, save, false, &outcome)) return failedWith("save", out, outcome.problem);
        status(options, "%s -> %s %s, %d bpp\n", input.shown().c_str(), out.c_str(),
               placedText(1, images.size(), int32_t(images.size())).c_str(), firstDepth);
        return EXIT_OK;
    }
    const bool placed = options.placement != Placement::Append;
    save.placement = options.placement;
    save.page = options.page;
    if (!editSave(out, images, save, options.force, &outcome))
        return failedWith("save", outcome.result == FLT_ERR_PAGE_RANGE ? pageSubject(out, options.page) : out,
                          outcome.problem);
    int32_t pages = outcome.pages;
    int32_t first = placed ? options.page : pages - int32_t(images.size()) + 1;
    status(options, "%s -> %s %s, %d bpp\n", input.shown().c_str(), out.c_str(),
           placedText(first, images.size(), pages).c_str(), firstDepth);
    return EXIT_OK;
}

// The bytes of a page in a file of its layout, refused when it lies outside
// the file's page data (there are no bytes of it to copy).
bool copyablePage(const std::string& path, const std::string& shown, const PageLayout& page, PageBytes* bytes,
                  std::string* problem) {
    if (page.damage == PageDamage::OutsidePageData) {
        *problem = shown + " page " + std::to_string(page.number) + ": " + page.problem;
        return false;
    }
    if (!page.problem.empty())
        emitf(stderr, "pcxtool: %s page %d is damaged (%s): its bytes are copied as they stand\n", shown.c_str(),
              page.number, page.problem.c_str());
    *bytes = pageBytesOf(path, page);
    return true;
}

// The pages written as OUT, new or in place of what it was.
bool writePagesTo(const std::vector<PageBytes>& pages, const Target& target, bool asDcx, PendingFile* pending,
                  std::string* problem) {
    return pending->open(target, problem) && writePageFile(pages, asDcx, pending->fd(), problem);
}

// Pages of a PCX or DCX input: copied as their bytes where the depth stays,
// otherwise loaded and saved by the filter at the new depth into anonymous
// files whose bytes are then copied. OUT is written whole from the pages it
// keeps and the new ones, which leaves nothing unused in it.
int savePcxPages(const SaveCommandOptions& options, const Input& input, const FileLayout& layout,
                 const std::vector<int32_t>& picked) {
    const std::string& out = options.out;
    std::string problem;
    std::vector<PageBytes> added;
    std::vector<std::unique_ptr<AnonymousFile>> recoded;
    for (int32_t number : picked) {
        const PageLayout& page = layout.pages[size_t(number) - 1];
        const int32_t depth = int32_t(page.header.planes * page.header.bitsPerPlane);
        if (options.bitsPerPixel == 0 || options.bitsPerPixel == depth) {
            PageBytes bytes;
            if (!copyablePage(input.path(), input.shown(), page, &bytes, &problem))
                return failedWith("save", input.shown(), problem);
            added.push_back(bytes);
            continue;
        }
        Bitmap bitmap;
        FileInfo info{};
        int32_t result = loadPage(input.path(), number, &bitmap, &info);
        if (result != FLT_SUCCESS) return failed("save", pageSubject(input.shown(), number), result);
        recoded.emplace_back(new AnonymousFile);
        AnonymousFile& file = *recoded.back();
        SaveOptions save;
        save.bitsPerPixel = options.bitsPerPixel;
        save.reduction = options.reduction;
        struct stat about;
        if (!file.ok(&problem)) return failedWith("save", out, problem);
        errno = 0;
        result = savePage(file.path(), *bitmap, save);
        if (result != FLT_SUCCESS) return failedWriting("save", out, result, errno);
        if (fstat(file.fd(), &about) != 0) return failedWith("save", out, systemReason());
        added.push_back(PageBytes{file.path(), ByteRange{0, uint32_t(about.st_size)}});
    }
    const char* how = recoded.empty() ? "bytes copied" : "recoded where the depth changed";
    if (options.placement == Placement::NewFile) {
        Target target;
        PendingFile pending;
        if (!findOutput(out, {options.in}, "the input", options.force, &target, &problem))
            return failedWith("save", out, problem);
        std::string refusal = replacesManyPages(target, options.force);
        if (!refusal.empty()) return failedWith("save", out, refusal);
        if (!writePagesTo(added, target, added.size() > 1, &pending, &problem) ||
            !pending.commit(target.exists ? &target.status : nullptr, &problem))
            return failedWith("save", out, problem);
        status(options, "%s -> %s %s, %s\n", input.shown().c_str(), out.c_str(),
               placedText(1, added.size(), int32_t(added.size())).c_str(), how);
        return EXIT_OK;
    }
    if (options.in != "-" && sameFile(options.in, out))
        return failedWith("save", out,
                          "it is the same file as the input " + options.in + ", which writing it would destroy");
    FileEdit edit;
    if (!edit.begin(out, options.force, options.placement == Placement::Append, &problem))
        return failedWith("save", out, problem);
    std::vector<PageBytes> pages;
    if (edit.existed()) {
        FileLayout target;
        if (!examineFile(edit.copy().path(), &target)) return failedWith("save", out, target.problem);
        if (target.kind == FileKind::Foreign) return failed("save", out, FLT_ERR_FORMAT);
        for (const PageLayout& page : target.pages) {
            PageBytes bytes;
            if (!copyablePage(edit.copy().path(), out, page, &bytes, &problem)) return failedWith("save", out, problem);
            pages.push_back(bytes);
        }
    }
    const bool placed = options.placement != Placement::Append;
    int32_t limit = options.placement == Placement::Insert ? int32_t(pages.size()) + 1 : int32_t(pages.size());
    if (placed && options.page > limit) return failed("save", pageSubject(out, options.page), FLT_ERR_PAGE_RANGE);
    int32_t first = placed ? options.page : int32_t(pages.size()) + 1;
    if (options.placement == Placement::Replace) pages.erase(pages.begin() + (first - 1));
    pages.insert(pages.begin() + (first - 1), added.begin(), added.end());
    PendingFile pending;
    if (!writePagesTo(pages, edit.target(), pages.size() > 1, &pending, &problem) || !edit.commit(&pending, &problem))
        return failedWith("save", out, problem);
    status(options, "%s -> %s %s, %s\n", input.shown().c_str(), out.c_str(),
           placedText(first, added.size(), int32_t(pages.size())).c_str(), how);
    return EXIT_OK;
}

int runSave(const SaveCommandOptions& options) {
    const std::string& in = options.in;
    const std::string& out = options.out;
    bool placed = options.placement == Placement::Insert || options.placement == Placement::Replace;
    if (options.page != 0 && !placed) return usage("save", "--page goes with --insert or --replace");
    if (placed && options.page == 0) return usage("save", "--insert and --replace need --page N");
    Input input(in);
    std::string problem;
    if (!input.open(&problem)) return failedWith("save", input.shown(), problem);
    // PCX and DCX pages are moved as their bytes; images are read page by page.
    const bool pcx = readFileStart(input.path()).kind != FileKind::Foreign;
    FileLayout layout;
    std::vector<Bitmap> images;
    if (pcx && !examineFile(input.path(), &layout)) return failedWith("save", input.shown(), layout.problem);
    if (!pcx && !readImagePages(input.path(), &images, &problem)) return failedWith("save", input.shown(), problem);
    int32_t total = pcx ? int32_t(layout.pages.size()) : int32_t(images.size()), missing = 0;
    std::vector<int32_t> picked;
    if (!selectPages(options.inputPages.empty(), options.inputPages, total, &picked, &missing))
        return failed("save", pageSubject(input.shown(), missing), FLT_ERR_PAGE_RANGE);
    if (options.placement == Placement::Replace && picked.size() != 1)
        return usage("save", "--replace puts one page in place of page N, but IN has " + std::to_string(picked.size()) +
                                 " pages: pick one with --pages");
    std::string format = imageFormatNamed(out);
    if (!format.empty() && !options.force)
        return failedWith(
            "save", out,
            "the name says " + format + ", but the file would be PCX; name it .pcx or .dcx, or give --force");
    if (pcx) return savePcxPages(options, input, layout, picked);
    if (options.placement != Placement::NewFile && in != "-" && sameFile(in, out))
        return failedWith("save", out, "it is the same file as the input " + in + ", which writing it would destroy");
    std::vector<const KernelBitmap*> pages;
    for (int32_t page : picked) pages.push_back(images[size_t(page) - 1].get());
    return saveImages(options, input, pages);
}

int runMerge(const MergeOptions& options) {
    const std::string& out = options.output;
    std::vector<PageBytes> pages;
    std::vector<std::unique_ptr<Input>> inputs;  // kept open: stdin is spooled
    std::string problem;
    for (const std::string& name : options.files) {
        inputs.emplace_back(new Input(name));
        Input& input = *inputs.back();
        FileLayout layout;
        if (!input.open(&problem)) return failedWith("merge", input.shown(), problem);
        if (!examineFile(input.path(), &layout)) return failedWith("merge", input.shown(), layout.problem);
        if (layout.kind == FileKind::Foreign) return failed("merge", input.shown(), FLT_ERR_FORMAT);
        for (const PageLayout& page : layout.pages) {
            PageBytes bytes;
            if (!copyablePage(input.path(), input.shown(), page, &bytes, &problem))
                return failedWith("merge", input.shown(), problem);
            pages.push_back(bytes);
        }
    }
    Target target;
    PendingFile pending;
    // One page named .pcx stays a plain PCX file; anything else is a DCX file.
    std::string extension = fs::path(out).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    const bool asDcx = pages.size() != 1 || extension != ".pcx";
    std::string format = imageFormatNamed(out);
    if (!format.empty() && !options.force)
        return failedWith("merge", out,
                          "the name says " + format +
                              ", but the file would be DCX; name it .dcx, or "
                              "give --force");
    if (!findOutput(out, options.files, "an input", options.force, &target, &problem) ||
        !writePagesTo(pages, target, asDcx, &pending, &problem) ||
        !pending.commit(target.exists ? &target.status : nullptr, &problem))
        return failedWith("merge", out, problem);
    status(options, "%zu file%s -> %s: %zu page%s, bytes copied\n", options.files.size(),
           options.files.size() == 1 ? "" : "s", out.c_str(), pages.size(), pages.size() == 1 ? "" : "s");
    return EXIT_OK;
}

int runSplit(const SplitOptions& options) {
    OutputPattern pattern;
    std::string problem;
    if (!parsePattern(options.output, &pattern, &problem)) return usage("split", problem);
    std::vector<int32_t> listed;
    parsePageList(options.pages, &listed);
    Input input(options.file);
    FileLayout layout;
    if (!input.open(&problem)) return failedWith("split", input.shown(), problem);
    if (!examineFile(input.path(), &layout)) return failedWith("split", input.shown(), layout.problem);
    if (layout.kind == FileKind::Foreign) return failed("split", input.shown(), FLT_ERR_FORMAT);
    std::vector<int32_t> pages;
    int32_t missing = 0;
    if (!selectPages(options.pages.empty(), options.pages, int32_t(layout.pages.size()), &pages, &missing))
        return failed("split", pageSubject(input.shown(), missing), FLT_ERR_PAGE_RANGE);
    if (pages.size() > 1 && !pattern.hasPage)
        return usage("split", "OUT is a pattern with %d for the page number, e.g. page-%03d.pcx");
    int failures = 0;
    for (int32_t number : pages) {
        std::string out = expandPattern(pattern, options.file, number);
        PageBytes bytes;
        Target target;
        PendingFile pending;
        if (!copyablePage(input.path(), input.shown(), layout.pages[size_t(number) - 1], &bytes, &problem) ||
            !findOutput(out, {options.file}, "the input", options.force, &target, &problem) ||
            !writePagesTo({bytes}, target, false, &pending, &problem) ||
            !pending.commit(target.exists ? &target.status : nullptr, &problem)) {
            failures += failedWith("split", out, problem);
            continue;
        }
        status(options, "page %d of %s -> %s, bytes copied\n", number, input.shown().c_str(), out.c_str());
    }
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

// Leptonica's 32-bit colours, red in the high byte.
const uint32_t DRAWN_WHITE = 0xffffff00, DRAWN_BLACK = 0x00000000;

void pasteAt(Pix* sheet, Pix* part, int32_t x, int32_t y) {
    pixRasterop(sheet, x, y, pixGetWidth(part), pixGetHeight(part), PIX_SRC, part, 0, 0);
}

// Lines of text drawn left-aligned in black on a white strip `width` wide;
// what passes the right edge is cut off.
PixPtr textBlock(const std::vector<std::string>& lines, int32_t width, L_BMF* font) {
    const int32_t step = font->lineheight + font->vertlinesep;
    PixPtr strip(pixCreate(width, int32_t(lines.size()) * step + font->vertlinesep, 32));
    if (!strip) return nullptr;
    pixSetAllArbitrary(strip.get(), DRAWN_WHITE);
    for (size_t i = 0; i < lines.size(); ++i) {
        l_int32 drawn = 0, overflow = 0;
        pixSetTextline(strip.get(), font, lines[i].c_str(), DRAWN_BLACK, 2,
                       font->vertlinesep + int32_t(i) * step + font->baseline1, &drawn, &overflow);
    }
    return strip;
}

// Items parted by "; " and broken into lines that fit `width`.
std::vector<std::string> wrapped(const std::vector<std::string>& items, int32_t width, L_BMF* font) {
    std::vector<std::string> lines(1);
    for (const std::string& item : items) {
        std::string longer = lines.back().empty() ? item : lines.back() + "; " + item;
        l_int32 w = 0;
        bmfGetStringWidth(font, longer.c_str(), &w);
        if (w + 4 > width && !lines.back().empty())
            lines.push_back(item);
        else
            lines.back() = longer;
    }
    return lines;
}

// A contact sheet's geometry: cells of columns, each a square of the tile's
// side for the thumbnail (at its top left) and the label's lines below it,
// SHEET_SPACING apart and from the edges.
const int32_t SHEET_SPACING = 8, SHEET_FONT_SIZE = 4;
const uint32_t SHEET_MISSING = 0xc0c0c000;

struct Thumbnail {
    PixPtr pix;                      // null when the page could not be loaded at all
    std::vector<std::string> label;  // its lines
    bool damaged = false;
};

// A page's thumbnail: scaled to fit the tile (up or down) and at 32 bits.
Thumbnail thumbnailOf(const std::string& path, const std::string& shown, int32_t page, const ContactOptions& options) {
    Thumbnail thumb;
    PageCheck check = checkPage(path, page, options.maxPixels);
    std::string name = fs::path(shown).filename().string();
    thumb.damaged = !check.failure.empty() || !check.overLimit.empty() || !check.damage.empty();
    thumb.label = {name, "page " + std::to_string(page) + (thumb.damaged ? ", DAMAGED" : "")};
    if (check.failure.empty())
        thumb.label.push_back(std::to_string(check.info.width) + " x " + std::to_string(check.info.height) + ", " +
                              std::to_string(check.info.bitsPerPixel) + " bpp");
    Bitmap bitmap;
    FileInfo info{};
    if (!check.failure.empty() || !check.overLimit.empty() || !check.loadable ||
        loadPage(path, page, &bitmap, &info) != FLT_SUCCESS)
        return thumb;
    // Through the palette: Leptonica's plain conversion takes a 1-bit
    // image's 1 for black, whatever its palette says.
    PixPtr pix = pixFromBitmap(*bitmap);
    PixPtr full(pix ? pixRemoveColormap(pix.get(), REMOVE_CMAP_TO_FULL_COLOR) : nullptr);
    PixPtr colour(full ? pixConvertTo32(full.get()) : nullptr);
    if (!colour) return thumb;
    float scale = std::min(float(options.tile) / info.width, float(options.tile) / info.height);
    thumb.pix.reset(pixScale(colour.get(), scale, scale));
    return thumb;
}

int runContact(const ContactOptions& options) {
    const std::string& out = options.output;
    if (imageFormatFor(out) == 0) return usage("contact", "OUT's extension is no image format written here");
    std::vector<Thumbnail> thumbs;
    std::string problem;
    int failures = 0;
    for (const std::string& name : options.files) {
        Input input(name);
        int32_t total = 0, result = FLT_SUCCESS;
        if (!input.open(&problem)) {
            failures += failedWith("contact", input.shown(), problem);
            continue;
        }
        if ((result = countPages(input.path(), &total)) != FLT_SUCCESS) {
            failures += failed("contact", input.shown(), result);
            continue;
        }
        for (int32_t page = 1; page <= total; ++page) {
            thumbs.push_back(thumbnailOf(input.path(), input.shown(), page, options));
            if (thumbs.back().damaged) failures += failedWith("contact", pageSubject(input.shown(), page), "damaged");
        }
    }
    if (thumbs.empty()) return failedWith("contact", out, "there is no page to draw");
    L_BMF* font = bmfCreate(nullptr, SHEET_FONT_SIZE);
    std::vector<PixPtr> labels;
    int32_t labelHeight = 0;
    for (const Thumbnail& thumb : thumbs) {
        labels.push_back(font != nullptr ? textBlock(thumb.label, options.tile, font) : nullptr);
        if (!labels.back()) break;
        labelHeight = std::max(labelHeight, int32_t(pixGetHeight(labels.back().get())));
    }
    bmfDestroy(&font);
    if (labels.size() != thumbs.size() || !labels.back())
        return failedWith("contact", out, "the labels could not be drawn");
    const int32_t columns = std::min<int32_t>(options.columns, int32_t(thumbs.size()));
    const int32_t rows = (int32_t(thumbs.size()) + columns - 1) / columns;
    const int32_t cellWidth = options.tile + SHEET_SPACING, cellHeight = options.tile + labelHeight + SHEET_SPACING;
    PixPtr sheet(pixCreate(SHEET_SPACING + columns * cellWidth, SHEET_SPACING + rows * cellHeight, 32));
    if (!sheet) return failedWith("contact", out, "the sheet is too large");
    pixSetAllArbitrary(sheet.get(), DRAWN_WHITE);
    for (size_t i = 0; i < thumbs.size(); ++i) {
        const int32_t x = SHEET_SPACING + int32_t(i) % columns * cellWidth;
        const int32_t y = SHEET_SPACING + int32_t(i) / columns * cellHeight;
        Pix* pix = thumbs[i].pix.get();
        int32_t width = pix != nullptr ? pixGetWidth(pix) : options.tile;
        int32_t height = pix != nullptr ? pixGetHeight(pix) : options.tile;
        if (pix != nullptr) {
            pasteAt(sheet.get(), pix, x, y);
        } else {
            BOX* box = boxCreate(x, y, width, height);
            pixSetInRectArbitrary(sheet.get(), box, SHEET_MISSING);
            boxDestroy(&box);
        }
        if (thumbs[i].damaged) {
            // Marked by a frame round what there is of it.
            BOX* box = boxCreate(x, y, width, height);
            pixRenderBoxArb(sheet.get(), box, 3, 0xe0, 0, 0);
            boxDestroy(&box);
        }
        pasteAt(sheet.get(), labels[i].get(), x, y + options.tile);
    }
    Bitmap image = bitmapFromPix(sheet.get());
    Target target;
    if (!image || !findOutput(out, options.files, "an input", options.force, &target, &problem) ||
        !writeImage(*image, target.path, imageFormatFor(out), &problem))
        return failedWith("contact", out, problem.empty() ? "the sheet could not be made" : problem);
    status(options, "%zu page%s -> %s\n", thumbs.size(), thumbs.size() == 1 ? "" : "s", out.c_str());
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

int runDelete(const DeleteOptions& options) {
    const std::string& file = options.file;
    int32_t page = options.page;
    EditOutcome outcome;
    if (!editDelete(file, page, options.force, &outcome))
        return failedWith("delete", outcome.result != FLT_SUCCESS && page != -1 ? pageSubject(file, page) : file,
                          outcome.problem);
    int32_t pages = outcome.pages;
    status(options, "deleted %s of %s; %d page%s left\n",
           page == -1 ? "the last page" : ("page " + std::to_string(page)).c_str(), file.c_str(), pages,
           pages == 1 ? "" : "s");
    return EXIT_OK;
}

const char* kindName(FileKind kind) {
    return kind == FileKind::Dcx ? "DCX file" : kind == FileKind::Pcx ? "PCX file" : "file of no known kind";
}

// The colours of a layout bar: the directory area, pages in turn, unused bytes.
const uint32_t MAP_DIRECTORY = 0x80808000, MAP_UNUSED = 0xe0202000;
const uint32_t MAP_PAGES[] = {0x3060c000, 0x50a05000, 0xd0a03000, 0x8050b000};
const int32_t MAP_WIDTH = 800, MAP_BAR_HEIGHT = 40, MAP_FONT_SIZE = 6;

// The file's layout as a bar: each byte range drawn at its place in the file,
// with a line of text naming the ranges below it.
bool drawLayoutMap(const FileLayout& layout, const std::string& file, const std::string& out, bool force,
                   const std::string& input, std::string* problem) {
    PixPtr bar(pixCreate(MAP_WIDTH, MAP_BAR_HEIGHT, 32));
    if (!bar) return *problem = "out of memory", false;
    pixSetAllArbitrary(bar.get(), DRAWN_WHITE);
    const double scale = layout.size > 0 ? double(MAP_WIDTH) / layout.size : 0;
    auto fill = [&](uint32_t begin, uint32_t end, uint32_t colour) {
        int32_t x0 = int32_t(begin * scale), x1 = std::max(x0 + 1, int32_t(end * scale));
        BOX* box = boxCreate(x0, 0, x1 - x0, MAP_BAR_HEIGHT);
        pixSetInRectArbitrary(bar.get(), box, colour);
        boxDestroy(&box);
    };
    std::vector<std::string> legend = {file + ": " + std::to_string(layout.size) + " bytes"};
    if (layout.directoryEnd > 0) {
        fill(0, layout.directoryEnd, MAP_DIRECTORY);
        legend.push_back("directory 0-" + std::to_string(layout.directoryEnd));
    }
    for (size_t i = 0; i < layout.pages.size(); ++i) {
        const PageLayout& page = layout.pages[i];
        if (page.range.begin < layout.size)
            fill(page.range.begin, page.usedEnd, MAP_PAGES[i % (sizeof MAP_PAGES / sizeof MAP_PAGES[0])]);
        legend.push_back("page " + std::to_string(page.number) + " " + std::to_string(page.range.begin) + "-" +
                         std::to_string(page.usedEnd) + (page.problem.empty() ? "" : " damaged"));
    }
    for (const ByteRange& range : layout.unused) {
        fill(range.begin, range.end, MAP_UNUSED);
        legend.push_back("unused " + std::to_string(range.begin) + "-" + std::to_string(range.end));
    }
    L_BMF* font = bmfCreate(nullptr, MAP_FONT_SIZE);
    PixPtr text(font != nullptr ? textBlock(wrapped(legend, MAP_WIDTH, font), MAP_WIDTH, font) : nullptr);
    bmfDestroy(&font);
    PixPtr drawn(text ? pixCreate(MAP_WIDTH, MAP_BAR_HEIGHT + pixGetHeight(text.get()), 32) : nullptr);
    if (!drawn) return *problem = "the map could not be drawn", false;
    pasteAt(drawn.get(), bar.get(), 0, 0);
    pasteAt(drawn.get(), text.get(), 0, MAP_BAR_HEIGHT);
    Bitmap image = bitmapFromPix(drawn.get());
    Target target;
    return image && findOutput(out, {input}, "the input", force, &target, problem) &&
           writeImage(*image, target.path, imageFormatFor(out), problem);
}

int checkFile(const CheckOptions& options, const OutputPattern& map, const std::string& name) {
    Input input(name);
    std::string problem;
    FileLayout layout;
    bool examined = input.open(&problem) && examineFile(input.path(), &layout);
    if (!examined && problem.empty()) problem = layout.problem;
    if (!examined) {
        // An array of files holds an object for each.
        if (options.json && options.files.size() > 1)
            emit(stdout, nlohmann::ordered_json({{"file", name}, {"error", problem}})
                                 .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                             "\n");
        return failedWith("check", input.shown(), problem);
    }
    const std::string file = input.shown();
    pagesDone += layout.pages.size();
    std::string text = file + ": " + kindName(layout.kind) + ", " + std::to_string(layout.size) + " bytes, " +
                       std::to_string(layout.pages.size()) + " page" + (layout.pages.size() == 1 ? "" : "s");
    if (layout.kind == FileKind::Dcx) text += ", directory area 0-" + std::to_string(layout.directoryEnd);
    text += "\n";
    nlohmann::ordered_json document = {{"file", name}};
    if (!isUtf8(name)) document["fileNameHex"] = hexOf(name);
    document.update({{"kind", layout.kind == FileKind::Dcx   ? "dcx"
                              : layout.kind == FileKind::Pcx ? "pcx"
                                                             : "foreign"},
                     {"size", layout.size}});
    if (layout.kind == FileKind::Dcx) document["directoryEnd"] = layout.directoryEnd;
    nlohmann::ordered_json pages = nlohmann::ordered_json::array(), unused = nlohmann::ordered_json::array();
    size_t damaged = 0;
    std::string firstProblem;
    for (const PageLayout& page : layout.pages) {
        text += "page " + std::to_string(page.number) + ": bytes " + std::to_string(page.range.begin) + "-" +
                std::to_string(page.range.end);
        if (page.problem.empty() && page.usedEnd != page.range.end)
            text += ", uses " + std::to_string(page.range.begin) + "-" + std::to_string(page.usedEnd);
        // A palette looked for in the wrong place gives wrong colours: damage, though compact mends it.
        std::string why =
            page.paletteElsewhere ? "its palette is read from the end of bytes no page uses" : page.problem;
        text += ": " + (why.empty() ? std::string("ok") : why) + "\n";
        if (page.paletteElsewhere)
            text += "  its own palette ends at " + std::to_string(page.usedEnd) +
                    ", but the filter reads the one ending at " + std::to_string(page.range.end) +
                    "; compact mends this\n";
        nlohmann::ordered_json entry = {{"page", page.number},
                                        {"begin", page.range.begin},
                                        {"end", page.range.end},
                                        {"usedEnd", page.usedEnd},
                                        {"ok", why.empty()}};
        if (!why.empty()) entry["problem"] = why;
        pages.push_back(entry);
        if (!why.empty() && damaged++ == 0) firstProblem = "page " + std::to_string(page.number) + ": " + why;
    }
    uint64_t unusedBytes = 0;
    for (const ByteRange& range : layout.unused) {
        text += "unused: bytes " + std::to_string(range.begin) + "-" + std::to_string(range.end) + " (" +
                std::to_string(range.end - range.begin) + " bytes)\n";
        unused.push_back({{"begin", range.begin}, {"end", range.end}});
        unusedBytes += range.end - range.begin;
    }
    text += std::to_string(damaged) + " of " + std::to_string(layout.pages.size()) + " pages damaged, " +
            std::to_string(unusedBytes) + " bytes unused\n";
    document.update({{"pages", pages}, {"unused", unused}, {"damagedPages", damaged}, {"unusedBytes", unusedBytes}});
    if (!layout.problem.empty()) document["problem"] = layout.problem;
    emit(stdout,
         options.json ? document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n" : text);
    int result = EXIT_OK;
    if (!map.text.empty()) {
        std::string out = expandPattern(map, name, 0);
        if (!drawLayoutMap(layout, file, out, options.force, name, &problem))
            result = failedWith("check", out, problem);
        else
            status(options, "%s: layout map -> %s\n", file.c_str(), out.c_str());
    }
    if (!layout.problem.empty()) return failedWith("check", file, layout.problem);
    if (damaged > 0) return failedWith("check", file, std::to_string(damaged) + " damaged, first " + firstProblem);
    return result;
}

int runCheck(const CheckOptions& options) {
    OutputPattern map;
    std::string problem;
    if (options.map != !options.output.empty()) return usage("check", "--map and -o OUT go together");
    if (options.map) {
        if (!parsePattern(options.output, &map, &problem)) return usage("check", problem);
        if (map.hasPage) return usage("check", "a layout map is one image per file: --map takes no %d");
        std::string shared = sharedOutputProblem(options.files, map);
        if (!shared.empty()) return usage("check", shared);
        if (imageFormatFor(options.output) == 0)
            return usage("check", "the map's extension is no image format written here");
    }
    const bool several = options.json && options.files.size() > 1;
    if (several) fputs("[\n", stdout);
    int status = forEachFile(options, [&](size_t i) {
        if (several && i > 0) emit(stdout, ",\n");
        return checkFile(options, map, options.files[i]);
    });
    if (several) fputs("]\n", stdout);
    return status;
}

int runCompact(const CompactOptions& options) {
    const std::string& file = options.file;
    const std::string& output = options.output.empty() ? file : options.output;
    std::string problem;
    Compaction compaction;
    PendingFile pending;
    if (options.output.empty()) {
        EditOutcome outcome;
        if (!editCompact(file, options.force, &outcome)) return failedWith("compact", file, outcome.problem);
        compaction = std::move(outcome.compaction);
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
    {"info", "FILE... [--page LIST | --all] [--json] [--max-pixels N] [-j N]",
     "describe pages of PCX or DCX files: size, depth, planes, version, palette"},
    {"extract", "FILE... [--page LIST | --all] -o OUT [--jpeg-quality Q] [--damaged] [--max-pixels N] [-j N] [--force]",
     "write pages as images (PNG or by OUT's extension), or as one PDF or multi-page TIFF"},
    {"save",
     "IN OUT [--pages LIST] [--bpp 1|4|8|24] [--page N] [--append | --insert | --replace] [--dither METHOD] "
     "[--force]",
     "save every page of an image, TIFF, GIF, PCX or DCX file as PCX or into a DCX file"},
    {"merge", "FILE... -o OUT [--force]", "one DCX file of the pages of several, their bytes copied"},
    {"split", "FILE -o OUT [--page LIST] [--force]", "each page as a plain PCX file, its bytes copied"},
    {"delete", "FILE PAGE [--force]", "remove a page from a DCX file ('last' for the last)"},
    {"check", "FILE... [--json] [--map -o OUT] [-j N] [--force]", "check the directory and every page"},
    {"compact", "FILE [-o OUT] [--force]", "drop the bytes no page uses any more"},
    {"contact", "FILE... -o OUT [--columns N] [--tile PIXELS] [--max-pixels N] [--force]",
     "draw every page as a labelled thumbnail in a grid"},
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

// --page or --pages as a range list such as 2-4,7.
CLI::Option* pageListOption(CLI::App* command, const std::string& name, std::string* list, const std::string& text) {
    return parsedOption(
               command, name,
               [list](const std::string& given) {
                   std::vector<int32_t> pages;
                   *list = given;
                   return parsePageList(given, &pages);
               },
               PAGE_LIST_REFUSAL, text)
        ->type_name("LIST");
}

CLI::Option* maxPixelsOption(CLI::App* command, uint64_t* maxPixels) {
    // Parsed here: CLI11 would take "-5" for an unsigned number and wrap it.
    return parsedOption(
               command, "--max-pixels",
               [maxPixels](const std::string& text) {
                   const char* end = text.data() + text.size();
                   auto parsed = std::from_chars(text.data(), end, *maxPixels);
                   return !text.empty() && text[0] != '-' && parsed.ec == std::errc() && parsed.ptr == end;
               },
               "takes a number of pixels, 0 for no limit",
               "refuse a page of more pixels than this; 0 for no limit (default " + std::to_string(DEFAULT_MAX_PIXELS) +
                   ")")
        ->type_name("N");
}

void filesOptions(CLI::App* command, FilesOptions* options) {
    command->add_option("FILE", options->files, "the PCX or DCX files, or - for stdin")->required();
    command->add_option("-j", options->jobs, "files worked on at once (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024).description(""));
}

void selectionOptions(CLI::App* command, PageSelection* selection, const char* pageText, const char* allText) {
    filesOptions(command, selection);
    CLI::Option* page = pageListOption(command, "--page", &selection->pages, pageText);
    command->add_flag("--all", selection->all, allText)->excludes(page);
    maxPixelsOption(command, &selection->maxPixels);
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
                           "Describes pages (default page 1) of PCX or DCX files: size, depth, resolution,\n"
                           "image size and compression as the filter reports them, and the header's version,\n"
                           "bits per plane x planes and where the palette comes from (header, trailing block,\n"
                           "fixed or grey). Several files are worked on in parallel and listed in order.\n");
    selectionOptions(infoCommand, &info,
                     "the pages, e.g. 2-4,7 (default 1); a page the file does not have is a failure",
                     "every page; a damaged page is listed, marked, and makes the exit status 1");
    infoCommand->add_flag("--json", info.json,
                          "one JSON object: file (fileNameHex too when the name is not UTF-8), totalPages and the "
                          "pages; an array of them for several files");

    ExtractOptions extract;
    CLI::App* extractCommand =
        app.add_subcommand("extract",
                           "Writes pages (default page 1) as images. OUT's extension picks the format: png\n"
                           "(also for no extension), jpg, jpeg, tif, tiff, bmp, pnm, pbm, pgm, ppm; with several\n"
                           "pages OUT is a pattern: %d or %03d the page number, %f the input's name. A .pdf OUT,\n"
                           "or a .tif OUT without %d, is one document of all the pages, each at its resolution.\n");
    selectionOptions(extractCommand, &extract, "the pages, e.g. 2-4,7 (default 1)",
                     "every page, going on past a bad one");
    extractCommand
        ->add_option("--jpeg-quality", extract.jpegQuality,
                     "PDF pages without a palette in JPEG at this quality, not losslessly")
        ->type_name("Q")
        ->check(CLI::Range(1, 100).description(""));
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
                           "Saves every page of IN (PNG, JPEG, TIFF, BMP, PNM, GIF, WebP; each page of a\n"
                           "multi-page TIFF, each frame of an animated GIF; a PCX or DCX file's pages, copied\n"
                           "as their bytes unless --bpp changes their depth) as pages of OUT, in order.\n"
                           "Without --append, --insert or --replace OUT becomes a file of these pages alone;\n"
                           "an existing file of several pages, a name of another image format (out.png) and a\n"
                           "file with other hard links are refused unless --force. --replace compacts the file.\n"
                           "OUT is changed only when the whole save succeeded.\n");
    saveCommand->add_option("IN", save.in, "the image, PCX or DCX file, or - for stdin")->required();
    pageListOption(saveCommand, "--pages", &save.inputPages, "IN's pages to save, e.g. 2-4,7 (default all)");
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
        "insert the pages, in order, before page N (N up to the page count + 1)");
    CLI::Option* replace = saveCommand->add_flag_callback(
        "--replace", [&save] { save.placement = Placement::Replace; },
        "replace page N by IN's one page; a file of one page becomes a plain PCX file");
    append->excludes(insert)->excludes(replace);
    insert->excludes(replace);
    pageOption(saveCommand, &save.page, "the place in OUT for --insert and --replace");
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
                           "Checks the directory of each DCX file (or the page of a PCX file) and loads every\n"
                           "page; lists each page's byte range and the ranges no page uses any more.\n"
                           "Exit status 1 when a page is damaged or the directory lists none.\n");
    filesOptions(checkCommand, &check);
    checkCommand->add_flag("--json", check.json, "the findings as a JSON object; an array of them for several files");
    checkCommand->add_flag("--map", check.map,
                           "draw the layout as a bar: the directory area, each page's bytes, the unused ones");
    checkCommand->add_option("-o", check.output, "the map's image; %f the input's name, for several files")
        ->type_name("OUT");
    forceOption(checkCommand, &check.force);

    MergeOptions merge;
    CLI::App* mergeCommand =
        app.add_subcommand("merge",
                           "Builds one DCX file from every page of the PCX and DCX files given, in order, each\n"
                           "page's bytes copied unchanged. OUT is replaced only once it is complete.\n");
    mergeCommand->add_option("FILE", merge.files, "the PCX or DCX files")->required();
    mergeCommand->add_option("-o", merge.output, "the DCX file to write")->type_name("OUT")->required();
    forceOption(mergeCommand, &merge.force);

    SplitOptions split;
    CLI::App* splitCommand =
        app.add_subcommand("split",
                           "Writes each page (or those of --page) of a PCX or DCX file as a plain PCX file,\n"
                           "its bytes copied unchanged.\n");
    splitCommand->add_option("FILE", split.file, "the PCX or DCX file, or - for stdin")->required();
    splitCommand->add_option("-o", split.output, "a pattern: %d or %03d the page number, %f the input's name")
        ->type_name("OUT")
        ->required();
    pageListOption(splitCommand, "--page", &split.pages, "the pages, e.g. 2-4,7 (default all)");
    forceOption(splitCommand, &split.force);

    ContactOptions contact;
    CLI::App* contactCommand =
        app.add_subcommand("contact",
                           "Draws every page of the files as a thumbnail in a grid, left to right and top to\n"
                           "bottom, each scaled to fit a square tile and labelled with its file, page number,\n"
                           "size and depth; a damaged page is framed in red and marked DAMAGED.\n");
    contactCommand->add_option("FILE", contact.files, "the PCX or DCX files")->required();
    contactCommand->add_option("-o", contact.output, "the sheet's image, PNG or by its extension")
        ->type_name("OUT")
        ->required();
    contactCommand->add_option("--columns", contact.columns, "thumbnails in a row (default 4)")
        ->type_name("N")
        ->check(CLI::Range(1, 64).description(""));
    contactCommand->add_option("--tile", contact.tile, "the side of a thumbnail's square (default 160)")
        ->type_name("PIXELS")
        ->check(CLI::Range(16, 2048).description(""));
    maxPixelsOption(contactCommand, &contact.maxPixels);
    forceOption(contactCommand, &contact.force);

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
    for (CommonOptions* common : std::initializer_list<CommonOptions*>{&info, &extract, &save, &del, &check, &compact,
                                                                       &merge, &split, &contact})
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
                 : mergeCommand->parsed()   ? runMerge(merge)
                 : splitCommand->parsed()   ? runSplit(split)
                 : contactCommand->parsed() ? runContact(contact)
                                            : runCompact(compact);
    return finished(status);
}
