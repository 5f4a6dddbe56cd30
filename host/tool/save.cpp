// pcxtool save, merge and split: pages into PCX and DCX files, those of PCX
// and DCX files moved as their bytes.
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "command.h"
#include "dcx/dcx_format.h"
#include "host/edit/convert.h"
#include "host/edit/edit.h"
#include "host/io/file_io.h"

namespace pcxtool {

namespace {

// The defaults double as "not given" marks: runSave tells a missing --page by 0, and recodes takes
// a depth of 0 as no change. The parser's checks let neither 0 through from the command line.
struct SaveCommandOptions : CommonOptions {
    std::string in, out;
    std::string inputPages;    // a range list of IN's pages; empty: all
    int32_t bitsPerPixel = 0;  // 0: the image's own
    Placement placement = Placement::NewFile;
    int32_t page = 0;  // 0: not given
    Dither dither = Dither::ErrorDiffusion;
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

// What the command line gave.
SaveCommandOptions saveGiven;
MergeOptions mergeGiven;
SplitOptions splitGiven;

// The filter's failure to write a file, errno read just after the call.
int failedWriting(const std::string& operation, const std::string& subject, int32_t code, int error) {
    // The error number comes in as an argument because building the message could itself change
    // errno.
    return failedWith(operation, subject, writeFailure(code, error));
}

// "page 3 of 5", or "pages 3-7 of 9" for several placed together.
std::string placedText(int32_t first, size_t count, int32_t total) {
    // The last page is first + count - 1: first 3 and count 5 of total 9 give 3 + 5 - 1 = 7, so
    // "pages 3-7 of 9".
    return count == 1 ? "page " + std::to_string(first) + " of " + std::to_string(total)
                      : "pages " + std::to_string(first) + "-" + std::to_string(first + int32_t(count) - 1) + " of " +
                            std::to_string(total);
}

// What save says of an existing DCX file of several pages it would replace.
const char* const SAVE_REPLACES_PAGES =
    "which this would replace by one page; use --append to add a page, --insert or --replace with --page N to "
    "place it, or --force to replace the whole file";

// The depths of the pages saved: "8 bits per pixel", or each page's in order
// ("24, 8 and 1 bits per pixel").
std::string depthsText(const std::vector<int32_t>& depths) {
    // Needs at least one depth, since depths[0] is read as soon as all agree, and all_of also
    // holds for an empty list.
    if (std::all_of(depths.begin(), depths.end(), [&](int32_t depth) { return depth == depths[0]; }))
        return depthText(depths[0]);
    std::string text;
    // The separator goes before each number but the first, with " and " before the last: 24, 8, 1
    // becomes "24", then ", 8", then " and 1".
    for (size_t i = 0; i < depths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == depths.size() ? " and " : ", ") + std::to_string(depths[i]);
    return text + " bits per pixel";
}

// Image pages saved through the filter: as a new file of their own (a DCX
// file when there are several), or placed into OUT one after another.
int saveImages(const SaveCommandOptions& options, const Input& input, const std::vector<const KernelBitmap*>& images) {
    // Two ways out: a new file goes through findOutput, replacesManyPages and writePages, an edit
    // through editSave. Both end in the same form of status line, printed only after the write
    // succeeded.
    const std::string& out = options.out;
    std::string problem;
    SaveOptions save;
    save.dither = options.dither;
    std::vector<int32_t> depths;
    // These depths serve the status line alone. The writer gets options.bitsPerPixel as it stands,
    // 0 included.
    for (const KernelBitmap* image : images)
        depths.push_back(options.bitsPerPixel != 0 ? options.bitsPerPixel : defaultSaveDepth(*image));
    save.bitsPerPixel = options.bitsPerPixel;
    EditOutcome outcome;
    if (options.placement == Placement::NewFile) {
        // A wrong name is a usage error and is judged before the target is looked up, so nothing
        // of OUT has been touched yet.
        std::string misnamed = onePageNameProblem(out, images.size());
        if (!misnamed.empty()) return usage("save", out + ": " + misnamed);
        Target target;
        const std::string shown = outputShown(out);
        // Fills target, which the two steps below depend on: replacesManyPages judges the file
        // found there, and writePages writes to it.
        if (!findOutput(out, {options.in}, "the input", options.force, &target, &problem))
            return failedWith("save", shown, problem);
        std::string refusal = replacesManyPages(target, options.force, SAVE_REPLACES_PAGES);
        if (!refusal.empty()) return failedWith("save", shown, refusal);
        if (!writePages(target, images, save, newFileKind(out, images.size()) == FileKind::Dcx, &outcome))
            return failedWith("save", shown, failureText(outcome));
        status(options, "%s -> %s %s, %s\n", input.shown().c_str(), shown.c_str(),
               placedText(1, images.size(), int32_t(images.size())).c_str(), depthsText(depths).c_str());
        return EXIT_OK;
    }
    const bool placed = options.placement != Placement::Append;
    save.placement = options.placement;
    save.page = options.page;
    if (!editSave(out, images, save, options.force, &outcome)) {
        // A name that does not suit the pages is the caller's mistake and goes through usage, as
        // for a new file; other failures go through failedWith.
        if (outcome.kind == HostResult::Misnamed) return usage("save", out + ": " + outcome.problem);
        // Only a page number out of range is about one page of OUT, so only then does the subject
        // name the page.
        return failedWith("save", outcome.result == FLT_ERR_PAGE_RANGE ? pageSubject(out, options.page) : out,
                          failureText(outcome));
    }
    int32_t pages = outcome.pages;
    // Appended pages are the last ones of the finished file: 3 images that bring OUT to 7 pages
    // start at 7 - 3 + 1 = 5, shown as "pages 5-7 of 7".
    int32_t first = placed ? options.page : pages - int32_t(images.size()) + 1;
    status(options, "%s -> %s %s, %s\n", input.shown().c_str(), out.c_str(),
           placedText(first, images.size(), pages).c_str(), depthsText(depths).c_str());
    return EXIT_OK;
}

// A damaged page taken into OUT is said so, with what becomes of it.
void warnDamaged(const char* operation, const std::string& shown, int32_t page, const std::string& damage,
                 const std::string& what) {
    // Empty damage means nothing to say, so callers pass every page through without testing it
    // first.
    if (!damage.empty())
        emitf(stderr, "pcxtool %s: %s page %d is damaged (%s): %s\n", operation, shown.c_str(), page, damage.c_str(),
              what.c_str());
}

// What is said of a page whose bytes are copied as they stand.
void sayCopied(const char* operation, const std::string& shown, const PageLayout& page) {
    warnDamaged(operation, shown, page.number, page.problem, "its bytes are copied as they stand");
    sayPaletteFinding(operation, shown, page, "they are left out");
}

// The bytes of a page in a file of its layout, refused when it lies outside
// the file's page data (there are no bytes of it to copy).
bool copyablePage(const char* operation, const std::string& path, const std::string& shown, const PageLayout& page,
                  PageBytes* bytes, std::string* problem) {
    // The findings are printed only for a page that can be copied; on false the caller reports
    // problem instead, and bytes is not to be used.
    if (!copyablePageBytes(path, page, bytes, problem)) return false;
    sayCopied(operation, shown, page);
    return true;
}

// Whether save recodes a page of a PCX or DCX input: its depth changes.
bool recodes(const SaveCommandOptions& options, const PageLayout& page) {
    // A depth of 0 asks for no change, so without --bpp every page is copied. With --bpp 8, a page
    // already at 8 bits is copied and one at 24 is recoded. runSave hands the same test to
    // inspectFile, so both agree on which pages the recoding checks.
    return options.bitsPerPixel != 0 && options.bitsPerPixel != headerDepth(page.header);
}

// Pages of a PCX or DCX input: copied as their bytes where the depth stays,
// otherwise loaded and saved by the filter at the new depth into anonymous
// files whose bytes are then copied. OUT is written whole from the pages it
// keeps and the new ones, which leaves nothing unused in it.
int savePcxPages(const SaveCommandOptions& options, const Input& input, const FileLayout& layout,
                 const std::vector<int32_t>& picked) {
    // Works in two phases. The loop gathers one PageBytes for each listed page, in order, and any
    // failure there returns before OUT is changed; then the gathered bytes are written, either as
    // a new file or as an edit of OUT.
    const std::string& out = options.out;
    std::string problem;
    std::string misnamed = options.placement == Placement::NewFile ? onePageNameProblem(out, picked.size()) : "";
    if (!misnamed.empty()) return usage("save", out + ": " + misnamed);
    std::vector<PageBytes> added;
    // Owns the anonymous files until the function returns. The entries of added refer to them by
    // path, and their bytes are read only when OUT is written, so a file freed at the end of its
    // loop turn would be gone by then.
    std::vector<std::unique_ptr<AnonymousFile>> recoded;
    // A page listed many times is recoded once, its bytes given to each
    // listing (and so stored once).
    std::map<uint32_t, PageBytes> recodedAt;  // a page's offset -> its recoded bytes
    for (int32_t number : picked) {
        // Page numbers start at 1 and the vector at 0. runSave had selectPages check the numbers
        // against this layout, so the index is in range.
        const PageLayout& page = layout.pages[size_t(number) - 1];
        // The key is where the page's bytes begin, so a second listing, or another page number
        // that shares those bytes, takes the first result. Only recoded pages are entered; a
        // copied page listed twice passes through copyablePage twice.
        if (auto again = recodedAt.find(page.range.begin); again != recodedAt.end()) {
            added.push_back(again->second);
            continue;
        }
        if (!recodes(options, page)) {
            PageBytes bytes;
            if (!copyablePage("save", input.path(), input.shown(), page, &bytes, &problem))
                return failedWith("save", input.shown(), problem);
            added.push_back(bytes);
            continue;
        }
        // The size is judged at the new depth, not the stored one, because a page that fits at 1
        // bit may be too large at 24. Doing it here spares a load whose result could not be saved.
        std::string tooLarge = pageSizeProblem(page.header.width, page.header.height, options.bitsPerPixel);
        if (!tooLarge.empty()) return failedWith("save", pageSubject(input.shown(), number), tooLarge);
        // The recoding's load is the inspection's check of the page too
        // (recodes), judged as extract judges a page before anything is
        // allocated for it: one that cannot be described (an empty window),
        // is over the limit or is damaged beyond loading is refused, one
        // whose data only ends early recoded as far as it goes.
        ExtractedPage extracted = checkExtracted(input.path(), number, DEFAULT_MAX_PIXELS, true, nullptr, &page);
        const PageInspection& inspection = extracted.inspection;
        switch (extracted.verdict) {
            case LoadVerdict::Failure:
                // A cut page's failure names it.
                return failedWith("save", inspection.cut ? input.shown() : pageSubject(input.shown(), number),
                                  inspection.failure);
            case LoadVerdict::OverLimit:
                // Said without extract's pointer to --max-pixels, which save does not take.
                return failedWith("save", pageSubject(input.shown(), number), inspection.overLimit);
            case LoadVerdict::Damaged: return failedWith("save", input.shown(), damagedText(number, inspection.damage));
            case LoadVerdict::Load: break;
        }
        // The bitmap that savePage takes below exists only once this has succeeded; checkExtracted
        // judged the page without it.
        if (!decodeExtracted(input.path(), &extracted))
            return failed("save", pageSubject(input.shown(), number), extracted.result);
        // Reached only for a page that did load, so damage left at this point is a warning and the
        // save goes on.
        warnDamaged("save", input.shown(), number, inspection.damage,
                    "it is recoded as far as its data goes: " + recoveryText(inspection.scan));
        sayPaletteFinding("save", input.shown(), page);
        sayEncodingFinding("save", input.shown(), page, "its pixels may not be the ones stored");
        recoded.emplace_back(new AnonymousFile);
        AnonymousFile& file = *recoded.back();
        SaveOptions save;
        save.bitsPerPixel = options.bitsPerPixel;
        save.dither = options.dither;
        struct stat about;
        if (!file.ok(&problem)) return failedWith("save", out, problem);
        // Cleared so that a failure that sets no errno is not blamed on an older error. The value
        // is read right after savePage returns, so no other call belongs between the two.
        errno = 0;
        const int32_t result = savePage(file.path(), *extracted.bitmap, save);
        if (result != FLT_SUCCESS) return failedWriting("save", out, result, errno);
        // The filter wrote the file by its path; its length is asked of the open descriptor. The
        // range then runs from 0 over the whole file, which makes the recoded page look like any
        // other copyable page.
        if (fstat(file.fd(), &about) != 0) return failedWith("save", out, systemReason());
        added.push_back(PageBytes{file.path(), ByteRange{0, uint32_t(about.st_size)}});
        recodedAt.emplace(page.range.begin, added.back());
    }
    // One recoded page is enough for the second wording, which also holds when other pages of the
    // same save were copied.
    const char* how = recoded.empty() ? "bytes copied" : "recoded where the depth changed";
    if (options.placement == Placement::NewFile) {
        Target target;
        const std::string shown = outputShown(out);
        // IN is passed along so that OUT can be judged against it. The edit path below does not
        // call findOutput and asks destroysInput itself.
        if (!findOutput(out, {options.in}, "the input", options.force, &target, &problem))
            return failedWith("save", shown, problem);
        std::string refusal = replacesManyPages(target, options.force, SAVE_REPLACES_PAGES);
        if (!refusal.empty()) return failedWith("save", shown, refusal);
        if (!writePageCopies(target, added, newFileKind(out, added.size()) == FileKind::Dcx, &problem))
            return failedWith("save", shown, problem);
        status(options, "%s -> %s %s, %s\n", input.shown().c_str(), shown.c_str(),
               placedText(1, added.size(), int32_t(added.size())).c_str(), how);
        return EXIT_OK;
    }
    std::string destroyed = destroysInput(out, {options.in}, "the input");
    if (!destroyed.empty()) return failedWith("save", out, destroyed);
    EditOutcome outcome;
    // The callback reports under OUT's name, while the findings on the added pages were already
    // printed under the input's name in the loop above.
    if (!editCopyPages(out, added, options.placement, options.page, options.force, &outcome,
                       [&](const PageLayout& page) { sayCopied("save", out, page); })) {
        if (outcome.kind == HostResult::Misnamed) return usage("save", out + ": " + outcome.problem);
        return failedWith("save", outcome.result == FLT_ERR_PAGE_RANGE ? pageSubject(out, options.page) : out,
                          failureText(outcome));
    }
    const bool placed = options.placement != Placement::Append;
    // For --append the place follows from the new total: 2 pages added to make 6 start at 6 - 2 +
    // 1 = 5.
    int32_t first = placed ? options.page : outcome.pages - int32_t(added.size()) + 1;
    status(options, "%s -> %s %s, %s\n", input.shown().c_str(), out.c_str(),
           placedText(first, added.size(), outcome.pages).c_str(), how);
    return EXIT_OK;
}

// Checks run from cheap to costly: the options against each other, then OUT's place, then IN's
// contents, then the pages picked and OUT's name. All of them come before savePcxPages or
// saveImages, which do the writing.
int runSave(const SaveCommandOptions& options) {
    const std::string& in = options.in;
    const std::string& out = options.out;
    // Append is not counted as placed: it takes no page number, so --page with --append is a usage
    // error like --page alone.
    bool placed = options.placement == Placement::Insert || options.placement == Placement::Replace;
    if (options.page != 0 && !placed) return usage("save", "--page goes with --insert or --replace");
    if (placed && options.page == 0) return usage("save", "--insert and --replace need --page N");
    // An edit has to read the file it changes, which stdout cannot offer.
    if (options.placement != Placement::NewFile && writesStdout(out))
        return usage("save", "--append, --insert and --replace change a file; stdout takes a new file only");
    // OUT's folder and OUT against IN, before IN is read.
    int checked = checkOutputs("save", {out});
    // The second check runs only if the first passed, and checked then holds its code, so one
    // return serves both.
    if (checked != EXIT_OK || (checked = refuseClashes("save", {{out, in}}, {in})) != EXIT_OK) return checked;
    // Stays open to the end of the function, because savePcxPages reads the pages' bytes through
    // input.path() long after the inspection.
    Input input(in);
    std::string problem;
    if (!input.open(&problem)) return failedWith("save", input.shown(), problem);
    // PCX and DCX pages are moved as their bytes; images are read page by page.
    const bool pcx = readFileStart(input.path()).kind != FileKind::Foreign;
    FileLayout layout;
    std::vector<Bitmap> images;
    // A page to be recoded is checked by the recoding's load alone.
    auto recoded = [&](const PageLayout& page) { return recodes(options, page); };
    if (pcx &&
        (!inspectFile(input.path(), &layout, nullptr, DEFAULT_MAX_PIXELS, recoded) || !noPagesProblem(layout).empty()))
        return failedWith("save", input.shown(), layout.problem);
    bool translucent = false;
    if (!pcx && !readImagePages(input.path(), &images, &problem, &translucent))
        return failedWith("save", input.shown(), problem);
    if (translucent)
        emitf(stderr, "pcxtool save: %s: pixels that are not opaque are blended onto white\n", input.shown().c_str());
    // Exactly one of layout and images is filled, depending on pcx, and total counts that one.
    // From here on, page numbers mean the same for both kinds.
    int32_t total = pcx ? int32_t(layout.pages.size()) : int32_t(images.size()), missing = 0;
    std::vector<int32_t> picked;
    // No --pages means all pages, so the empty list is passed as all and selectPages's default of
    // page 1 does not apply here.
    if (!selectPages(options.inputPages.empty(), options.inputPages, total, &picked, &missing))
        return failed("save", pageSubject(input.shown(), missing), FLT_ERR_PAGE_RANGE);
    // Counted after the selection: a file of five pages is fine with --pages 2, while "2,2" counts
    // as two pages and is refused.
    if (options.placement == Placement::Replace && picked.size() != 1)
        return usage("save", "--replace puts one page in place of page N, but IN has " + std::to_string(picked.size()) +
                                 " pages: pick one with --pages");
    std::string misnamedImage = imageNameProblem(out, "PCX", ".pcx or .dcx", options.force);
    if (!misnamedImage.empty()) return failedWith("save", out, misnamedImage);
    if (pcx) return savePcxPages(options, input, layout, picked);
    // Asked only for edits, since saveImages passes IN to findOutput for a new file. The PCX path
    // has returned above and makes the same check in savePcxPages.
    std::string destroyed = options.placement != Placement::NewFile ? destroysInput(out, {in}, "the input") : "";
    if (!destroyed.empty()) return failedWith("save", out, destroyed);
    std::vector<const KernelBitmap*> pages;
    // These are bare pointers into images, which keeps ownership and must not be changed or freed
    // until saveImages is done.
    for (int32_t page : picked) pages.push_back(images[size_t(page) - 1].get());
    return saveImages(options, input, pages);
}

// Gathers the pages of every input before OUT is looked up, so one bad input fails the merge with
// nothing written. Pages keep the order of the files given, and within a file their own order; a
// file named twice gives its pages twice.
int runMerge(const MergeOptions& options) {
    const std::string& out = options.output;
    const std::string shown = outputShown(out);
    int checked = checkOutputs("merge", {out});
    if (checked != EXIT_OK || (checked = refuseClashes("merge", {{out, "the merge"}}, options.files)) != EXIT_OK)
        return checked;
    std::vector<PageBytes> pages;
    std::vector<std::unique_ptr<Input>> inputs;  // kept open: stdin is held in memory
    std::string problem;
    for (const std::string& name : options.files) {
        inputs.emplace_back(new Input(name));
        Input& input = *inputs.back();
        FileLayout layout;
        if (!input.open(&problem)) return failedWith("merge", input.shown(), problem);
        // The default inspection checks every page, since merge recodes none and has no page to
        // leave to a later load.
        if (!inspectFile(input.path(), &layout) || !noPagesProblem(layout).empty())
            return failedWith("merge", input.shown(), layout.problem);
        if (layout.kind == FileKind::Foreign) {
            // An image given to merge is most likely meant to become a page: say how.
            const std::string image = imageFormatNamed(input.path());
            return failedWith(
                "merge", input.shown(),
                resultLine(FLT_ERR_FORMAT) +
                    (image.empty() ? ""
                                   : " (a " + image + " file: merge joins PCX and DCX files; `pcxtool save " +
                                         input.shown() + " FILE.pcx` makes a page of an image)"));
        }
        for (const PageLayout& page : layout.pages) {
            PageBytes bytes;
            if (!copyablePage("merge", input.path(), input.shown(), page, &bytes, &problem))
                return failedWith("merge", input.shown(), problem);
            // Only a path and a range are kept here, not the page data. That is why inputs must
            // hold each Input until writePageCopies has run.
            pages.push_back(bytes);
        }
    }
    Target target;
    // Judged here because the name depends on the total number of pages, known only after the last
    // input: one page may go to a .pcx, several may not.
    std::string misnamed = onePageNameProblem(out, pages.size());
    if (!misnamed.empty()) return usage("merge", out + ": " + misnamed);
    // One page named .pcx stays a plain PCX file; anything else is a DCX file.
    const bool asDcx = pages.size() != 1 || extensionOf(out) != "pcx";
    std::string misnamedImage = imageNameProblem(out, "DCX", ".dcx", options.force);
    if (!misnamedImage.empty()) return failedWith("merge", out, misnamedImage);
    // All inputs are passed, not just the first, so OUT is judged against each of them.
    if (!findOutput(out, options.files, "an input", options.force, &target, &problem))
        return failedWith("merge", shown, problem);
    std::string refusal = replacesManyPages(target, options.force, REPLACES_PAGES);
    if (!refusal.empty()) return failedWith("merge", shown, refusal);
    if (!writePageCopies(target, pages, asDcx, &problem)) return failedWith("merge", shown, problem);
    status(options, "%zu file%s -> %s: %zu page%s, bytes copied\n", options.files.size(),
           options.files.size() == 1 ? "" : "s", shown.c_str(), pages.size(), pages.size() == 1 ? "" : "s");
    return EXIT_OK;
}

// Plans first, then writes: every name and target is settled in the first part, and the last loop
// only copies. Up to that loop a failure ends the command; inside it, a failure costs just that
// page.
int runSplit(const SplitOptions& options) {
    OutputPattern pattern;
    std::string problem;
    if (!parsePattern(options.output, &pattern)) return usage("split", PATTERN_REFUSAL);
    std::vector<int32_t> listed;
    // The result can be ignored: the option's own parser has already refused a bad list, and an
    // empty one simply leaves listed empty.
    parsePageList(options.pages, &listed);
    // An early look at one output name, before the input is read, so that an unusable place for
    // OUT is reported at once. Without --page it uses page 1, as the real count is still unknown.
    int checked = checkOutputs("split", {expandPattern(pattern, options.file, listed.empty() ? 1 : listed[0])});
    if (checked != EXIT_OK) return checked;
    Input input(options.file);
    FileLayout layout;
    if (!input.open(&problem)) return failedWith("split", input.shown(), problem);
    if (!inspectFile(input.path(), &layout) || !noPagesProblem(layout).empty())
        return failedWith("split", input.shown(), layout.problem);
    if (layout.kind == FileKind::Foreign) return failed("split", input.shown(), FLT_ERR_FORMAT);
    std::vector<int32_t> pages;
    int32_t missing = 0;
    // As in save, an empty list means every page, so it is passed as all.
    if (!selectPages(options.pages.empty(), options.pages, int32_t(layout.pages.size()), &pages, &missing))
        return failed("split", pageSubject(input.shown(), missing), FLT_ERR_PAGE_RANGE);
    // This and the next check wait for the inspection because without --page the number of outputs
    // is the number of pages in the file. A file of one page may go to stdout without --page.
    if (pages.size() > 1 && writesStdout(options.output))
        return usage("split", "-o - writes one page: pick it with --page N");
    // Without %d every page would expand to the same name. For a single page a fixed name is fine,
    // so page.pcx with --page 3 passes.
    if (pages.size() > 1 && !pattern.hasPage)
        return usage("split", "OUT is a pattern with %d for the page number, e.g. page-%03d.pcx");
    std::vector<PlannedOutput> planned;
    std::vector<std::string> names;
    // planned, names and, below, targets all run parallel to pages: entry i of each belongs to
    // pages[i]. Any change to the order or to what is skipped has to be made in all of them.
    for (int32_t number : pages) {
        planned.push_back({expandPattern(pattern, options.file, number), pageSubject(input.shown(), number)});
        names.push_back(planned.back().name);
    }
    // The first check saw one name; this one sees them all, since a pattern can put the page
    // number into a folder's name too. refuseClashes also gets each output's source page, to
    // compare the outputs with one another and with the input.
    if ((checked = checkOutputs("split", names)) != EXIT_OK ||
        (checked = refuseClashes("split", planned, {options.file})) != EXIT_OK)
        return checked;
    // Every output's name and file are judged before the first is written.
    std::vector<Target> targets(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string& out = planned[i].name;
        // The count is 1 whatever the number of pages, as each output holds a single page. The
        // write below asks newFileKind the same way, so the name is judged for the kind that gets
        // written.
        const bool dcx = newFileKind(out, 1) == FileKind::Dcx;
        // The three checks share problem, and the chain stops at the first that fails, so the text
        // reported is that check's own. The order matters too: replacesManyPages reads the target
        // that findOutput has just filled.
        if (!(problem = imageNameProblem(out, dcx ? "DCX" : "PCX", ".pcx or .dcx", options.force)).empty() ||
            !findOutput(out, {options.file}, "the input", options.force, &targets[i], &problem) ||
            !(problem = replacesManyPages(targets[i], options.force, REPLACES_PAGES)).empty())
            return failedWith("split", outputShown(out), problem + (pages.size() > 1 ? "; nothing was written" : ""));
    }
    // Adds up what failedWith returns; only whether the sum is zero counts. Outputs written before
    // or after a failing page stay in place.
    int failures = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const int32_t number = pages[i];
        const std::string& out = planned[i].name;
        const std::string shown = outputShown(out);
        PageBytes bytes;
        // The subject is the output: a page that cannot be copied is named with its file.
        if (!copyablePage("split", input.path(), input.shown(), layout.pages[size_t(number) - 1], &bytes, &problem)) {
            failures += failedWith("split", shown, input.shown() + " " + problem);
            continue;
        }
        if (!writePageCopies(targets[i], {bytes}, newFileKind(out, 1) == FileKind::Dcx, &problem)) {
            failures += failedWith("split", shown, problem);
            continue;
        }
        status(options, "page %d of %s -> %s, bytes copied\n", number, input.shown().c_str(), shown.c_str());
    }
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

// Binds the options to the fields of saveGiven, which has static storage and so is still there
// when CLI11 fills it, after this function has returned. runSaveCommand reads the same object
// afterwards.
CLI::App* addSaveOptions(CLI::App* app) {
    CLI::App* command =
        app->add_subcommand("save",
                            "Saves every page of IN (PNG, JPEG, TIFF, BMP, PNM, GIF, WebP; each page of a\n"
                            "multi-page TIFF, each frame of an animated GIF; a PCX or DCX file's pages, copied\n"
                            "as their bytes unless --bpp changes their depth) as pages of OUT, in order.\n"
                            "Without --append, --insert or --replace OUT becomes a file of these pages alone;\n"
                            "an existing file of several pages, a name of another image format (out.png), a file\n"
                            "with other hard links and one this user may not write are refused unless --force.\n"
                            "A .dcx OUT is always a DCX file; several pages for a .pcx OUT are refused; an edit\n"
                            "keeps the file's kind. --replace compacts the file.\n"
                            "OUT is changed only when the whole save succeeded.\n");
    command->add_option("IN", saveGiven.in, "the image, PCX or DCX file, or - for stdin")->required();
    pageListOption(command, "--pages", &saveGiven.inputPages, "IN's pages to save, e.g. 2-4,7 (default all)");
    command->add_option("OUT", saveGiven.out, "the PCX or DCX file, or - for stdout (a new file)")->required();
    // Only the four listed depths pass, so bitsPerPixel ends as one of them or stays 0 when the
    // option is not given.
    command
        ->add_option("--bpp", saveGiven.bitsPerPixel,
                     "depth of the page; default the image's own (2-bit images at 4, and 1-bit images whose two "
                     "colours the header cannot hold). Indexed and grey images whose "
                     "colours fit keep their palette exactly; others are quantised (median cut) or, to 1 bit, "
                     "dithered")
        ->type_name("1|4|8|24")
        ->check(CLI::IsMember({1, 4, 8, 24}).description(""));
    // The three placement flags write to the same field. Without any of them it keeps its default,
    // NewFile; the exclusions below see to it that no two of them compete and the last one wins.
    CLI::Option* append = command->add_flag_callback(
        "--append", [] { saveGiven.placement = Placement::Append; },
        "add the page at the end of OUT (made a DCX file; created if missing, as a plain PCX file when named .pcx)");
    CLI::Option* insert = command->add_flag_callback(
        "--insert", [] { saveGiven.placement = Placement::Insert; },
        "insert the pages, in order, before page N (N up to the page count + 1)");
    CLI::Option* replace = command->add_flag_callback(
        "--replace", [] { saveGiven.placement = Placement::Replace; },
        "replace page N by IN's one page; the file keeps its kind");
    // excludes returns the option it is called on, so the chain ties append to both others. With
    // the line below, all three pairs are covered.
    append->excludes(insert)->excludes(replace);
    insert->excludes(replace);
    // Starting at 1 keeps 0 free to mean "not given". The upper bound is the format's; whether OUT
    // has such a page shows only in the edit, which answers FLT_ERR_PAGE_RANGE.
    command->add_option("--page", saveGiven.page, "the place in OUT for --insert and --replace")
        ->type_name("N")
        ->check(CLI::Range(1, int(DCX_MAX_PAGES)).description(""));
    // parseDither writes straight into saveGiven, so an option not given leaves error diffusion in
    // force.
    parsedOption(
        command, "--dither", [](const std::string& name) { return parseDither(name, &saveGiven.dither); },
        "takes error-diffusion or threshold",
        "error-diffusion (default) or threshold: how colours that do not fit are reduced (to 4 and 8 bits "
        "threshold means nearest colour)")
        ->type_name("METHOD");
    forceOption(command, &saveGiven.force);
    return command;
}

// The status settings must be in place before runSave, whose status lines read them from the same
// options. With OUT on stdout they go to stderr and do not mix with the file's bytes.
int runSaveCommand(bool quiet) {
    setStatusLines(&saveGiven, quiet, saveGiven.out);
    return runSave(saveGiven);
}

CLI::App* addMergeOptions(CLI::App* app) {
    CLI::App* command =
        app->add_subcommand("merge",
                            "Builds one DCX file from every page of the PCX and DCX files given, in order, each\n"
                            "page's bytes copied unchanged. OUT is replaced only once it is complete.\n");
    // Takes any number of names from one up, which is why OUT has to come with -o here and not as
    // a last positional argument as in save.
    command->add_option("FILE", mergeGiven.files, "the PCX or DCX files")->required();
    command->add_option("-o", mergeGiven.output, "the DCX file to write, or - for stdout")
        ->type_name("OUT")
        ->required();
    forceOption(command, &mergeGiven.force);
    return command;
}

int runMergeCommand(bool quiet) {
    setStatusLines(&mergeGiven, quiet, mergeGiven.output);
    return runMerge(mergeGiven);
}

CLI::App* addSplitOptions(CLI::App* app) {
    CLI::App* command =
        app->add_subcommand("split",
                            "Writes each page (or those of --page) of a PCX or DCX file as a plain PCX file,\n"
                            "its bytes copied unchanged.\n");
    command->add_option("FILE", splitGiven.file, "the PCX or DCX file, or - for stdin")->required();
    command
        ->add_option("-o", splitGiven.output,
                     "a pattern: %d or %03d the page number, %f the input's name; - for stdout (one page)")
        ->type_name("OUT")
        ->required();
    // Shares the list syntax of save's --pages, but the option is named --page here, where it
    // picks pages of the input; in save --page is a place in OUT.
    pageListOption(command, "--page", &splitGiven.pages, "the pages, e.g. 2-4,7 (default all)");
    forceOption(command, &splitGiven.force);
    return command;
}

// The raw pattern is what is tested for stdout, before any expansion, so it is "-" itself that
// moves the status lines to stderr.
int runSplitCommand(bool quiet) {
    setStatusLines(&splitGiven, quiet, splitGiven.output);
    return runSplit(splitGiven);
}

}  // namespace

// The fields are set by position: name, usage line, summary, then the function that declares the
// options and the one that runs the command. The functions of the unnamed namespace are reached
// from other files only through these three tables.
const Command saveCommand = {
    "save",
    "IN OUT [--pages PAGES] [--bpp 1|4|8|24] [--page N] [--append | --insert | --replace] [--dither METHOD] "
    "[--force]",
    "save every page of an image, TIFF, GIF, PCX or DCX file as PCX or into a DCX file", addSaveOptions,
    runSaveCommand};
const Command mergeCommand = {"merge", "FILE... -o OUT [--force]",
                              "one DCX file of the pages of several, their bytes copied", addMergeOptions,
                              runMergeCommand};
const Command splitCommand = {"split", "FILE -o OUT [--page PAGES] [--force]",
                              "each page as a plain PCX file, its bytes copied", addSplitOptions, runSplitCommand};

}  // namespace pcxtool
