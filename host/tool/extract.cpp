// pcxtool extract: pages as images, or as one PDF or multi-page TIFF.
#include <unistd.h>

#include "../file_io.h"
#include "tool.h"

namespace pcxtool {

namespace {

// One page as an image on stdout, encoded in memory (some formats seek).
bool writeToStdout(const KernelBitmap& bitmap, int32_t format, std::string* problem) {
    std::vector<uint8_t> bytes;
    if (!encodeImage(bitmap, format, &bytes)) {
        *problem = "the image could not be encoded";
        return false;
    }
    return writeAll(STDOUT_FILENO, bytes.data(), bytes.size(), problem);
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
    int32_t result = loadScannedPage(path, check.scan, &bitmap, info);
    if (result != FLT_SUCCESS) return failed("extract", pageSubject(file, page), result), nullptr;
    *damage = check.damage;
    sayPaletteFinding("extract", file, check.scan);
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

}  // namespace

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

}  // namespace pcxtool
