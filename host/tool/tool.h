// What pcxtool's commands share: the options they have in common, the exit
// statuses, the status lines and failures, the inputs and outputs, page ranges
// and output patterns, the work over several files and the drawing of sheets
// and maps. Each command's file declares its own options and runs one command
// (command.h).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "host/edit/edit.h"
#include "host/edit/patterns.h"
#include "host/image/documents.h"
#include "host/image/image_io.h"
#include "host/image/leptonica.h"
#include "host/image/pix.h"
#include "host/inspect/inspect.h"
#include "host/io/safe_write.h"
#include "host/layout/layout.h"
#include "host/operations/filter_host.h"

namespace pcxtool {

using namespace pcxhost;

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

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

// status.cpp: what the commands print.

// What one file's work prints, held until the files before it are reported,
// so that files worked on in parallel are reported in input order.
struct Report {
    std::string out, err;
    int status = 0;
};
// The report of the file this thread works on; null: print at once.
extern thread_local Report* currentReport;

void emit(FILE* stream, const std::string& text);
void emitf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void status(const CommonOptions& common, const char* format, ...) __attribute__((format(printf, 2, 3)));
int failed(const std::string& operation, const std::string& subject, int32_t code);
int failedWith(const std::string& operation, const std::string& subject, const std::string& text);
int usage(const std::string& command, const std::string& text);
std::string pageSubject(const std::string& file, int32_t page);
// A count and its noun, plural unless it is 1: "1 page", "3 pages".
std::string counted(uint64_t count, const std::string& noun);
// A page's depth as every output words it: "1 bit per pixel", "8 bits per pixel".
std::string depthText(int32_t bitsPerPixel);
// The object of a file in JSON: its name, and the name's bytes as well when
// it is not text.
nlohmann::ordered_json fileObject(const std::string& name);
// A JSON document as printed, a line of its own.
std::string jsonText(const nlohmann::ordered_json& document);

// files.cpp: what the commands read and write.

// A file with no name in TMPDIR that vanishes with the process, reached by
// name through /proc/self/fd, since the filter and the image library open
// files by name.
class AnonymousFile {
public:
    AnonymousFile();
    ~AnonymousFile();
    AnonymousFile(const AnonymousFile&) = delete;
    AnonymousFile& operator=(const AnonymousFile&) = delete;

    // False (with the system's reason) when it could not be made.
    bool ok(std::string* problem) const;
    int fd() const { return fd_; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd()); }

private:
    std::string problem_;
    int fd_;
};

// How messages name an input: '-', stdin, as "stdin".
inline std::string inputShown(const std::string& input) { return input == "-" ? "stdin" : input; }

// An input as the command names it: a file, or '-' for stdin. A file is
// looked at first so that a failure keeps the system's reason, which the
// filter's own result cannot carry. Stdin and a pipe can be read only once,
// while the filter opens its file by name and more than once: they are read
// whole into a memory file of the kernel's, removed with the input.
class Input {
public:
    explicit Input(const std::string& name) : name_(name) {}
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    bool open(std::string* problem);
    // Where the filter finds it.
    std::string path() const { return memoryName_.empty() ? name_ : memoryName_; }
    // How messages name it.
    std::string shown() const { return inputShown(name_); }
    // As the command named it.
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string memoryName_;    // the memory file's, once the stream is read
    uint8_t* bytes_ = nullptr;  // what it holds, from malloc
};

// A page's pixelLimitProblem as the commands that take --max-pixels say it.
std::string overLimitText(const std::string& problem);
// Colours taken where the filter would not look for them (paletteFinding)
// said once on stderr, with what becomes of the page when `then` is given.
void sayPaletteFinding(const char* operation, const std::string& file, const PageScan& scan,
                       const char* then = nullptr);
// A page read as coded otherwise than its header says (encodingFinding), said
// likewise.
void sayEncodingFinding(const char* operation, const std::string& file, const PageScan& scan, const char* then);
// Each page a rewrite under --damaged left out (Compaction::lost), said on
// stderr: "pcxtool delete: t.dcx: page 5 starts beyond the end of the file:
// the file is cut; the page is lost".
void sayLostPages(const char* operation, const std::string& file, const std::vector<std::string>& lost);

// An output the command makes ('-' for stdout), found behind its symbolic links: refused when
// it is the same file as one of the command's inputs (which writing it would
// destroy), or when it has other hard links or this user may not write it
// and force is not given.
bool findOutput(const std::string& named, const std::vector<std::string>& inputs, const std::string& inputsAre,
                bool force, Target* target, std::string* problem);
// A host failure's text as pcxtool says it: a refusal that --force overrides
// (forceOverrides) ends by saying so, "(--force to do so)".
std::string failureText(HostResult kind, const std::string& problem);
// A failed edit's text (failureText of its kind and problem).
std::string failureText(const EditOutcome& outcome);
// The refusal of replacing an existing DCX file of several pages by a new
// file, where an edit was more likely meant: "it is a DCX file of 3 pages, "
// and advice; empty when it is none or force is given.
std::string replacesManyPages(const Target& target, bool force, const std::string& advice);
// The refusal of an output whose name says an image format ("the name says
// PNG, but the file would be DCX; name it .dcx, or give --force") for a file
// of `kind` ("PCX", "DCX"), `names` the extensions that would fit it
// (".dcx"); empty when the name says no image format or force is given.
std::string imageNameProblem(const std::string& output, const std::string& kind, const std::string& names, bool force);
// What merge, split and compact -o say of such a file.
const char* const REPLACES_PAGES = "which this would replace; --force to replace it";
// The refusal of an output that is the same file as one of the inputs; empty
// when it is none of them.
std::string destroysInput(const std::string& out, const std::vector<std::string>& inputs, const std::string& inputsAre);

// How messages name an output: '-', stdout, as "stdout".
std::string outputShown(const std::string& output);
// True when the output is this process's stdout (then status lines go to stderr).
bool writesStdout(const std::string& output);

// An output a command will write and what it is made from ("a.dcx page 2"),
// so that a refusal names both of two that would be one file.
struct PlannedOutput {
    std::string name;
    std::string source;
};
// The first check, before any input is read: each output's folder exists
// and may be written (else one failure, EXIT_FAILED), and no output of bytes
// goes to a terminal (EXIT_USAGE). EXIT_OK when they pass.
int checkOutputs(const std::string& operation, const std::vector<std::string>& outputs);
// The check once every output's name is known, before any is written: no two
// are one file and none is one of the inputs, by device and inode (through
// links), or by folder and name for a file still to come. EXIT_USAGE naming
// both, or EXIT_OK.
int refuseClashes(const std::string& operation, const std::vector<PlannedOutput>& outputs,
                  const std::vector<std::string>& inputs);

// patterns.cpp: page ranges and output patterns.

// A range list such as "2-4,7" as page numbers in the order given; false
// for any other text. Pages run from 1 to DCX_MAX_PAGES.
bool parsePageList(const std::string& text, std::vector<int32_t>* pages);
// One page number of such a list, or the PAGE of delete.
bool parsePageNumber(const std::string& digits, int32_t* value);
extern const std::string PAGE_LIST_REFUSAL;
// The pages a selection names in a file of `total`: all, a range list, or
// page 1. False (with the page named) when the file lacks one of them.
bool selectPages(bool all, const std::string& list, int32_t total, std::vector<int32_t>* pages, int32_t* missing);

// The refusal of an OUT that is no output pattern (parsePattern).
extern const char* const PATTERN_REFUSAL;
// The refusal of several inputs that one output name would take in turn.
std::string sharedOutputProblem(const std::vector<std::string>& files, const OutputPattern& pattern);

// batch.cpp: the work over several files.

// Pages done over all files, for the progress line.
extern std::atomic<uint64_t> pagesDone;
// work(i) for each file on options.jobs threads, each file's report printed
// in input order as soon as it and those before it are done; a progress line
// on stderr while the work lasts, when stderr is a terminal and not quiet.
// EXIT_FAILED when any file failed.
int forEachFile(const FilesOptions& options, const std::function<int(size_t)>& work);
// forEachFile with each file's report an object of one JSON array on stdout,
// when asArray.
int forEachFileInArray(const FilesOptions& options, bool asArray, const std::function<int(size_t)>& work);
// work(i) for each page item of one file, on the threads the files worked on
// at once leave of -j (forEachFile sets them; pagesWorkedOnAtOnce for a
// command that works outside it), each item's output passed on in the order
// of i, as -j 1 would print it. work returns an exit status; the number of
// items that failed.
int forEachPage(size_t count, const std::function<int(size_t)>& work);
void pagesWorkedOnAtOnce(unsigned jobs);
// forEachPage for the host library's work on pages that prints nothing.
extern const PageRunner pagesSideBySide;

// draw.cpp: what the contact sheet and the layout map are drawn with.

// Leptonica's 32-bit colours, red in the high byte.
const uint32_t DRAWN_WHITE = 0xffffff00, DRAWN_BLACK = 0x00000000;

void pasteAt(Pix* sheet, Pix* part, int32_t x, int32_t y);
// Whether a line of text fits a strip `width` wide, with its margins.
bool textFits(const std::string& text, int32_t width, L_BMF* font);
// Lines of text drawn left-aligned in black on a white strip `width` wide
// and textHeight high; what passes the right edge is cut off.
PixPtr textBlock(const std::vector<std::string>& lines, int32_t width, L_BMF* font);
int32_t textHeight(size_t lines, L_BMF* font);
// Items parted by "; " and broken into lines that fit `width`, an item too
// wide for a line of its own as fitted breaks it.
std::vector<std::string> wrapped(const std::vector<std::string>& items, int32_t width, L_BMF* font);
// Text broken into lines that fit `width`: at spaces, and a word wider than
// the line where it reaches the edge.
std::vector<std::string> fitted(const std::string& text, int32_t width, L_BMF* font);
// Text too wide for `width` shortened in its middle ("a-long...name.pcx"),
// with `mark` behind it, to fit; the mark alone (without its leading
// spaces) when nothing of the text fits.
std::string shortened(const std::string& text, const std::string& mark, int32_t width, L_BMF* font);

}  // namespace pcxtool
