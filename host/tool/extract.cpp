// pcxtool extract: pages as images, or as one PDF or multi-page TIFF.
#include <map>

#include "command.h"

namespace pcxtool {

namespace {

struct ExtractOptions : PageSelection {
    std::string output;
    bool damaged = false;  // write what a page cut short has
    bool force = false;
    int jpegQuality = 0;  // JPEG images, and PDF pages without a palette in JPEG; 0: the default, lossless for PDF
};

// What the command line gave.
ExtractOptions given;

// Where extract's pages go: one image per page, or one document of them all.
struct ExtractPlan {
    OutputPattern pattern;
    int32_t format = 0;  // the image format, when not a document
    bool document = false;
    DocumentEncoder encoder = nullptr;  // the document's
    bool all = false;                   // every page: --all, or a document without --page
};

// An input opened and its pages counted before any work, so that every
// output's name is known first.
struct ExtractInput {
    explicit ExtractInput(const std::string& name) : input(name) {}
    Input input;
    std::string problem;           // it could not be opened, or holds no pages
    int32_t result = FLT_SUCCESS;  // of counting its pages
    PageDescription firstPage;     // page 1's, described as they were counted
    int32_t missing = 0;           // a page asked for that it lacks
    std::vector<int32_t> pages;
};

// A page's load, shared by each listing of a page listed many times.
struct LoadedPage {
    Bitmap bitmap;
    FileInfo info{};
    int32_t result = FLT_SUCCESS;
};

// The page loaded from what its inspection found, described and scanned once.
std::shared_ptr<const LoadedPage> loadedPage(const std::string& path, const PageInspection& inspection) {
    auto loaded = std::make_shared<LoadedPage>();
    loaded->result = loadInspectedPage(path, inspection, &loaded->bitmap);
    loaded->info = inspection.info;
    return loaded;
}

// One page as extract takes it by its inspection: refused when it cannot be
// described, is over the limit, or is damaged without --damaged; else loaded,
// unless `loaded` holds its load already. Null (the failure reported) when
// refused or not loaded.
std::shared_ptr<const LoadedPage> extractedPage(const ExtractOptions& options, const PageInspection& inspection,
                                                const std::string& path, const std::string& file,
                                                std::shared_ptr<const LoadedPage> loaded, std::string* damage) {
    const int32_t page = inspection.page;
    // A negative origin is read as the filter reads it.
    switch (loadVerdict(inspection, options.damaged)) {
        case LoadVerdict::Failure:
            // A cut page's failure names it.
            return failedWith("extract", inspection.cut ? file : pageSubject(file, page), inspection.failure), nullptr;
        case LoadVerdict::OverLimit:
            return failedWith("extract", pageSubject(file, page), overLimitText(inspection.overLimit)), nullptr;
        case LoadVerdict::Damaged:
            return failedWith("extract", file,
                              damagedText(page, inspection.damage) +
                                  (inspection.loadable ? " (--damaged writes what there is)" : "")),
                   nullptr;
        case LoadVerdict::Load: break;
    }
    if (!loaded) loaded = loadedPage(path, inspection);
    if (loaded->result != FLT_SUCCESS) return failed("extract", pageSubject(file, page), loaded->result), nullptr;
    if (!inspection.damage.empty())
        *damage =
            damagedText(page, inspection.damage) + "; written as far as it goes: " + recoveryText(inspection.scan);
    sayPaletteFinding("extract", file, inspection.scan);
    sayEncodingFinding("extract", file, inspection.scan, "its pixels may not be the ones stored");
    return loaded;
}

// Written as asked, but never without saying what is missing.
void warnDamaged(const std::string& file, const std::string& damage) {
    if (!damage.empty()) emitf(stderr, "pcxtool extract: %s: %s\n", file.c_str(), damage.c_str());
}

int extractFile(const ExtractOptions& options, const ExtractPlan& plan, const ExtractInput& in) {
    const std::string& name = in.input.name();
    const std::string file = in.input.shown();
    if (!in.problem.empty()) return failedWith("extract", file, in.problem);
    if (in.result != FLT_SUCCESS) return failed("extract", file, in.result);
    if (in.missing != 0) return failed("extract", pageSubject(file, in.missing), FLT_ERR_PAGE_RANGE);
    const std::vector<int32_t>& pages = in.pages;
    const Input& input = in.input;
    std::string problem;
    // A page listed many times is inspected and loaded once, first of all:
    // its listings asked for share its findings and its bitmap, each still
    // written as its own page; the bitmap goes once the last is written.
    const std::vector<int32_t> firstListed = firstListings(input.path());
    std::vector<size_t> lead(pages.size());  // the item of the first listing asked for of the page
    std::vector<size_t> listings(pages.size()), leads;
    std::map<int32_t, size_t> leadOf;  // a page's first listing -> its lead item
    for (size_t i = 0; i < pages.size(); ++i) {
        lead[i] = leadOf.emplace(firstListingOf(firstListed, pages[i]), i).first->second;
        if (lead[i] == i) leads.push_back(i);
        ++listings[lead[i]];
    }
    std::vector<PageInspection> inspections(pages.size());
    std::vector<std::shared_ptr<const LoadedPage>> shared(pages.size());
    pagesSideBySide(leads.size(), [&](size_t k) {
        const size_t i = leads[k];
        inspections[i] = inspectPage(input.path(), pages[i], options.maxPixels, &in.firstPage);
        if (listings[i] > 1 && loadVerdict(inspections[i], options.damaged) == LoadVerdict::Load)
            shared[i] = loadedPage(input.path(), inspections[i]);
    });
    for (size_t i = 0; i < pages.size(); ++i) shared[i] = shared[lead[i]];
    std::vector<std::shared_ptr<const LoadedPage>> loaded(pages.size());  // a document's pages, written at the end
    // Pages are loaded and written side by side; what each says comes in page order.
    int failures = forEachPage(pages.size(), [&](size_t i) -> int {
        const int32_t page = pages[i];
        std::string damage, problem;
        const PageInspection inspection = lead[i] == i ? inspections[i] : listedAgain(inspections[lead[i]], page);
        std::shared_ptr<const LoadedPage> taken =
            extractedPage(options, inspection, input.path(), file, std::move(shared[i]), &damage);
        ++pagesDone;
        if (!taken) return EXIT_FAILED;
        warnDamaged(file, damage);
        if (plan.document) {
            loaded[i] = std::move(taken);
            return EXIT_OK;
        }
        const KernelBitmap& bitmap = *taken->bitmap;
        const FileInfo& info = taken->info;
        std::string out = expandPattern(plan.pattern, name, page);
        const std::string shown = outputShown(out);
        Target target;
        if (!findOutput(out, {name}, "the input", options.force, &target, &problem) ||
            !writeImage(bitmap, target.path, plan.format, &problem, options.jpegQuality))
            return failedWith("extract", shown, problem);
        status(options, "page %d of %s: %d x %d, %s -> %s\n", page, file.c_str(), info.width, info.height,
               depthText(info.bitsPerPixel).c_str(), shown.c_str());
        return EXIT_OK;
    });
    std::vector<const KernelBitmap*> document;
    for (const std::shared_ptr<const LoadedPage>& page : loaded)
        if (page) document.push_back(page->bitmap.get());
    if (!document.empty()) {
        // The pages that could be read make the document; the others are named above.
        std::string out = expandPattern(plan.pattern, name, 0);
        Target target;
        if (!findOutput(out, {name}, "the input", options.force, &target, &problem) ||
            !writeDocument(document, target.path, plan.encoder, options.jpegQuality, &problem, pagesSideBySide))
            return failedWith("extract", out, problem);
        status(options, "%s: %zu page%s -> %s\n", file.c_str(), document.size(), document.size() == 1 ? "" : "s",
               out.c_str());
    }
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

// OUT's extensions, as the texts list them: those of the formats written as
// images, and (with documents) of those written only as documents too.
std::vector<std::string> outExtensions(bool documents) {
    std::vector<std::string> extensions;
    for (const FileFormat& format : fileFormats())
        if (format.image != 0 || (documents && format.document != nullptr)) extensions.push_back(format.extension);
    return extensions;
}

// Items one after another: "a, b, c" (with last, "a, b and c").
std::string joined(const std::vector<std::string>& items, const char* last = ", ") {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 < items.size() ? ", " : last) + items[i];
    return text;
}

// extract's description, its lists of formats from the table.
std::string extractDescription() {
    std::vector<std::string> images = outExtensions(false), netpbm;
    for (const FileFormat& format : fileFormats())
        if (format.netpbm != NetpbmType::Own) netpbm.push_back(std::string(".") + format.extension);
    return "Writes pages (default page 1) as images. OUT's extension picks the format: " + images.front() +
           "\n(also for no extension), " + joined({images.begin() + 1, images.end()}) +
           "; with several\npages OUT is a pattern: %d or %03d the page number, %f the input's name. A .pdf OUT,\n"
           "or a .tif OUT without %d, is one document of every page (or those of --page), each\n"
           "at its resolution. " +
           joined(netpbm, " and ") + " are converted to their netpbm type.\n";
}

int runExtract(const ExtractOptions& options) {
    ExtractPlan plan;
    const std::string& output = options.output;
    if (!parsePattern(output, &plan.pattern)) return usage("extract", PATTERN_REFUSAL);
    std::vector<int32_t> listed;
    parsePageList(options.pages, &listed);
    const bool manyPages = options.all || listed.size() > 1;
    if (writesStdout(options.output) && (manyPages || options.files.size() > 1))
        return usage("extract", "-o - writes one page of one file: give one FILE and --page N, not --all");
    // A format written only as a document (PDF) is always one; one also
    // written as an image (TIFF) is one when OUT has no page number.
    const FileFormat* named = fileFormatOf(output);
    plan.document = named != nullptr && named->document != nullptr && (named->image == 0 || !plan.pattern.hasPage);
    if (plan.document) plan.encoder = named->document;
    if (plan.document && plan.pattern.hasPage)
        return usage("extract", "a PDF holds every page: OUT takes no %d (use %f for several files)");
    if (!plan.document && manyPages && !plan.pattern.hasPage)
        return usage("extract",
                     "with several pages, OUT is a pattern with %d for the page number (e.g. "
                     "page-%03d.png), or a .pdf or .tif file to hold them all");
    std::string shared = sharedOutputProblem(options.files, plan.pattern);
    if (!shared.empty()) return usage("extract", shared);
    if (options.jpegQuality != 0 && !(named != nullptr && named->jpegQuality))
        return usage("extract", "--jpeg-quality goes with a PDF or JPEG OUT");
    plan.format = imageFormatFor(output);
    if (!plan.document && plan.format == 0)
        return usage("extract", "OUT's extension is none of " + joined(outExtensions(true)));
    // A document holds every page unless some are picked.
    plan.all = options.all || (plan.document && options.pages.empty());
    // The folders first, named without reading any input; then every page's
    // output, once the inputs' pages are counted, before any page is decoded.
    std::vector<std::string> names;
    for (const std::string& file : options.files)
        names.push_back(expandPattern(plan.pattern, file, listed.empty() ? 1 : listed[0]));
    int checked = checkOutputs("extract", names);
    if (checked != EXIT_OK) return checked;
    std::vector<std::unique_ptr<ExtractInput>> inputs;
    std::vector<PlannedOutput> planned;
    for (const std::string& file : options.files) {
        inputs.emplace_back(new ExtractInput(file));
        ExtractInput& in = *inputs.back();
        int32_t total = 0;
        if (!in.input.open(&in.problem) || !(in.problem = fileSizeProblem(in.input.path())).empty() ||
            (in.result = countPages(in.input.path(), &total, &in.firstPage)) != FLT_SUCCESS ||
            !(in.problem = noPagesProblem(readFileStart(in.input.path()))).empty() ||
            !selectPages(plan.all, options.pages, total, &in.pages, &in.missing))
            continue;
        if (plan.document)
            planned.push_back({expandPattern(plan.pattern, file, 0), in.input.shown()});
        else
            for (int32_t page : in.pages)
                planned.push_back({expandPattern(plan.pattern, file, page), pageSubject(in.input.shown(), page)});
    }
    names.clear();
    for (const PlannedOutput& out : planned) names.push_back(out.name);
    if ((checked = checkOutputs("extract", names)) != EXIT_OK ||
        (checked = refuseClashes("extract", planned, options.files)) != EXIT_OK)
        return checked;
    return forEachFile(options, [&](size_t i) { return extractFile(options, plan, *inputs[i]); });
}

CLI::App* addExtractOptions(CLI::App* app) {
    CLI::App* command = app->add_subcommand("extract", extractDescription());
    selectionOptions(command, &given, "the pages, e.g. 2-4,7 (default 1; a document: all)",
                     "every page, going on past a bad one");
    command
        ->add_option("--jpeg-quality", given.jpegQuality,
                     "JPEG images at this quality (default 75), and PDF pages without a palette in JPEG at it, "
                     "not losslessly")
        ->type_name("Q")
        ->check(CLI::Range(1, 100).description(""));
    command
        ->add_option("-o", given.output,
                     "the image to write; an existing one is replaced only once it is complete; - for stdout (one "
                     "page, as PNG)")
        ->type_name("OUT")
        ->required();
    command->add_flag("--damaged", given.damaged,
                      "write what there is of a page whose data ends early or whose bytes could not hold its "
                      "rows, the missing rows white (one whose rows have no layout, or an 8-bit page with no "
                      "room for its palette, is never loaded)");
    forceOption(command, &given.force);
    return command;
}

int runExtractCommand(bool quiet) {
    setStatusLines(&given, quiet, given.output);
    return runExtract(given);
}

}  // namespace

const Command extractCommand = {
    "extract", "FILE... [--page PAGES | --all] -o OUT [--jpeg-quality Q] [--damaged] [--max-pixels N] [-j N] [--force]",
    "write pages as images (PNG or by OUT's extension), or as one PDF or multi-page TIFF", addExtractOptions,
    runExtractCommand};

}  // namespace pcxtool
