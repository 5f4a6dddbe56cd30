// pcxtool info: what each page of the files is, as text or JSON.
#include <map>
#include <nlohmann/json.hpp>

#include "command.h"
#include "host/edit/edit.h"

namespace pcxtool {

namespace {

struct InfoOptions : PageSelection {
    bool json = false;
};

// What the command line gave.
InfoOptions given;

// One file's pages described; several files name the file on each line, and
// in JSON each is an object of an array (a file that fails as a whole gives
// its error there).
int infoFile(const InfoOptions& options, const std::string& name, bool several) {
    Input input(name);
    std::string problem, subject = input.shown(), failure;
    int32_t total = 0, missing = 0;
    std::vector<int32_t> selected;
    if (!input.open(&problem)) failure = problem;
    // Named for its size, not for what the filter makes of positions it cannot reach.
    if (failure.empty()) failure = fileSizeProblem(input.path());
    PageDescription firstPage;  // page 1's, described as the pages are counted
    int32_t result = failure.empty() ? countPages(input.path(), &total, &firstPage) : FLT_SUCCESS;
    if (result != FLT_SUCCESS) failure = resultLine(result);
    if (failure.empty()) failure = noPagesProblem(readFileStart(input.path()));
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
    // A page listed many times is inspected once, its other listings given its findings.
    const std::vector<int32_t> firstListed = firstListings(input.path());
    std::map<int32_t, PageInspection> inspected;  // by a page's first listing
    for (int32_t page : selected) {
        // A negative origin is read as the filter reads it, and not named.
        const int32_t first = firstListingOf(firstListed, page);
        auto found = inspected.find(first);
        if (found == inspected.end())
            found = inspected.emplace(first, inspectPage(input.path(), page, options.maxPixels, &firstPage)).first;
        PageInspection inspection = listedAgain(found->second, page);
        // A cut page's failure names it.
        subject = inspection.cut ? input.shown() : pageSubject(input.shown(), page);
        // One page that cannot be described fails as a whole: nothing on stdout.
        if (!inspection.failure.empty() && !listing) return failedWith("info", subject, inspection.failure);
        nlohmann::ordered_json entry = pageFields(inspection);
        std::string line = (several ? input.shown() + ": " : "") + "page " + std::to_string(page) + " of " +
                           std::to_string(total) + ": ";
        if (!inspection.failure.empty()) {
            line += inspection.cut ? cutPageText(0) : inspection.failure;
            failures.push_back(subject + ": " + inspection.failure);
        } else {
            // The line says the fields the JSON gives.
            const nlohmann::ordered_json& f = entry;
            line += f["width"].dump() + " x " + f["height"].dump() + ", " + depthText(f["bitsPerPixel"]) + ", " +
                    f["xResolution"].dump() + " x " + f["yResolution"].dump() + " dpi, image " + f["imageSize"].dump() +
                    " bytes, ";
            // The coding the header says, where the filter reads the page otherwise.
            const std::string encoding = encodingFinding(inspection.scan);
            line += encoding.empty() ? f["compression"].get<std::string>() : encoding;
            if (inspection.headerRead) {
                sayPaletteFinding("info", input.shown(), inspection.scan);
                line += ", version " + f["version"].dump() + ", " + f["bitsPerPlane"].dump() + " bit" +
                        (f["bitsPerPlane"] == 1 ? "" : "s") + " x " + f["planes"].dump() + " plane" +
                        (f["planes"] == 1 ? "" : "s") + ", palette " + f["paletteSource"].get<std::string>();
            }
            if (!inspection.overLimit.empty()) {
                // Said with the option that lifts the limit.
                const std::string refused = overLimitText(inspection.overLimit);
                entry["refused"] = refused;
                line += "; refused: " + refused;
                failures.push_back(subject + ": " + refused);
            }
            if (!inspection.damage.empty()) {
                line += "; damaged: " + inspection.damage;
                failures.push_back(input.shown() + ": " + damagedText(page, inspection.damage));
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

int runInfo(const InfoOptions& options) {
    const bool several = options.files.size() > 1;
    return forEachFileInArray(options, several && options.json,
                              [&](size_t i) { return infoFile(options, options.files[i], several); });
}

CLI::App* addInfoOptions(CLI::App* app) {
    CLI::App* command =
        app->add_subcommand("info",
                            "Describes pages (default page 1) of PCX or DCX files: size, depth, resolution,\n"
                            "image size and compression as the filter reports them, and the header's version,\n"
                            "bits per plane x planes and where the palette comes from (header, trailing block,\n"
                            "fixed, grey, or after rows where the host finds the block the filter misses).\n"
                            "Several files are worked on in parallel and listed in order.\n");
    selectionOptions(command, &given, "the pages, e.g. 2-4,7 (default 1); a page the file does not have is a failure",
                     "every page; a damaged page is listed, marked, and makes the exit status 1");
    command->add_flag("--json", given.json,
                      "one JSON object: file (fileNameHex too when the name is not UTF-8), totalPages and the "
                      "pages; an array of them for several files");
    return command;
}

int runInfoCommand(bool quiet) {
    setStatusLines(&given, quiet);
    return runInfo(given);
}

}  // namespace

const Command infoCommand = {"info", "FILE... [--page PAGES | --all] [--json] [--max-pixels N] [-j N]",
                             "describe pages of PCX or DCX files: size, depth, planes, version, palette",
                             addInfoOptions, runInfoCommand};

}  // namespace pcxtool
