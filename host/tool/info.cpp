// pcxtool info: what each page of the files is, as text or JSON.
#include <nlohmann/json.hpp>

#include "host/edit/edit.h"
#include "tool.h"

namespace pcxtool {

namespace {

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
    nlohmann::ordered_json document = fileObject(name);
    if (!failure.empty()) {
        if (several && options.json) {
            document["error"] = failure;
            emit(stdout, jsonText(document));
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
            snprintf(described, sizeof described, "%d x %d, %s, %d x %d dpi, image %u bytes, %s", info.width,
                     info.height, depthText(info.bitsPerPixel).c_str(), info.xResolution, info.yResolution,
                     info.imageSize, compressionText(info).c_str());
            line += described;
            entry.update({{"width", info.width},
                          {"height", info.height},
                          {"bitsPerPixel", info.bitsPerPixel},
                          {"imageSize", info.imageSize},
                          {"xResolution", info.xResolution},
                          {"yResolution", info.yResolution},
                          {"compression", compressionText(info)}});
            if (check.headerRead) {
                sayPaletteFinding("info", input.shown(), check.scan);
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
        text = jsonText(document);
    }
    emit(stdout, text);
    for (const std::string& failure : failures) emitf(stderr, "pcxtool info: %s\n", failure.c_str());
    return failures.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int runInfo(const InfoOptions& options) {
    const bool several = options.files.size() > 1;
    return forEachFileInArray(options, several && options.json,
                              [&](size_t i) { return infoFile(options, options.files[i], several); });
}

}  // namespace pcxtool
