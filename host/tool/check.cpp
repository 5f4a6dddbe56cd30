// pcxtool check: each file's directory and pages, the bytes no page uses, and
// its layout drawn as a bar.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "command.h"

namespace pcxtool {

namespace {

// Inspects each named file once and reports the findings as text or JSON, with an optional picture
// of the byte ranges. Parsing fills `given`, which runCheckCommand passes to runCheck; that
// settles every refusal about the map's name before checkFile sees a file. checkFile then has one
// FileLayout filled, and the report, the map and the exit status are all drawn from it. The report
// goes to stdout before the map is attempted, so a map that fails does not cost the user the
// findings.
struct CheckOptions : FilesOptions {
    bool json = false;
    uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    bool map = false;    // draw each file's layout as a bar
    std::string output;  // where: a pattern with %f for several files
    bool force = false;
};

// What the command line gave.
CheckOptions given;

const char* kindName(FileKind kind) {
    return kind == FileKind::Dcx ? "DCX file" : kind == FileKind::Pcx ? "PCX file" : "file of no known kind";
}

// The colours of a layout bar: the directory area, pages in turn, unused bytes.
const uint32_t MAP_DIRECTORY = 0x80808000, MAP_UNUSED = 0xe0202000;
// Used in rotation by page index, so neighbouring pages differ in colour: the fifth page takes the
// first colour again. As in the other colours here, red, green and blue fill the upper three
// bytes, Leptonica's order for 32-bit pixels.
const uint32_t MAP_PAGES[] = {0x3060c000, 0x50a05000, 0xd0a03000, 0x8050b000};
const int32_t MAP_WIDTH = 800, MAP_BAR_HEIGHT = 40, MAP_FONT_SIZE = 6;

// The file's layout as a bar: each byte range drawn at its place in the file,
// with a line of text naming the ranges below it.
bool drawLayoutMap(const FileLayout& layout, const std::string& file, const std::string& out, bool force,
                   const std::string& input, std::string* problem) {
    PixPtr bar(pixCreate(MAP_WIDTH, MAP_BAR_HEIGHT, 32));
    if (!bar) return *problem = "out of memory", false;
    pixSetAllArbitrary(bar.get(), DRAWN_WHITE);
    // Pixels per byte. In a file of 1600 bytes the scale is 0.5, so bytes 100-300 fill x 50 to
    // 150. An empty file gets 0 instead of a division by zero.
    const double scale = layout.size > 0 ? double(MAP_WIDTH) / layout.size : 0;
    auto fill = [&](uint32_t begin, uint32_t end, uint32_t colour) {
        // A range is at least one pixel wide, however small its share of the file. With 8000000
        // bytes the scale is 0.0001: bytes 5000-6000 give x0 = 0 and an end of 0, which is raised
        // to 1. Without this, short ranges would vanish from the bar.
        int32_t x0 = int32_t(begin * scale), x1 = std::max(x0 + 1, int32_t(end * scale));
        BOX* box = boxCreate(x0, 0, x1 - x0, MAP_BAR_HEIGHT);
        pixSetInRectArbitrary(bar.get(), box, colour);
        boxDestroy(&box);
    };
    // One entry per range, in the order drawn; the lines are wrapped to the bar's width later.
    std::vector<std::string> legend = {file + ": " + counted(layout.size, "byte")};
    if (layout.directoryEnd > 0) {
        fill(0, layout.directoryEnd, MAP_DIRECTORY);
        legend.push_back("directory 0-" + std::to_string(layout.directoryEnd));
    }
    for (size_t i = 0; i < layout.pages.size(); ++i) {
        const PageLayout& page = layout.pages[i];
        // A page said to begin at or past the end of the file has no place on the bar, so it is
        // only named in the legend. The others are drawn to usedEnd, not range.end, which leaves
        // bytes the page does not use in the background colour unless the unused ranges below
        // cover them.
        if (page.range.begin < layout.size)
            fill(page.range.begin, page.usedEnd, MAP_PAGES[i % (sizeof MAP_PAGES / sizeof MAP_PAGES[0])]);
        legend.push_back("page " + std::to_string(page.number) + " " + std::to_string(page.range.begin) + "-" +
                         std::to_string(page.usedEnd) + (page.problem.empty() ? "" : " damaged"));
    }
    // Drawn after the pages, so where rounding puts both on the same pixel column the unused range
    // is the one that shows.
    for (const ByteRange& range : layout.unused) {
        fill(range.begin, range.end, MAP_UNUSED);
        legend.push_back("unused " + std::to_string(range.begin) + "-" + std::to_string(range.end));
    }
    L_BMF* font = bmfCreate(nullptr, MAP_FONT_SIZE);
    // The text is laid out before the final image is made, because its height depends on how the
    // legend wraps. A missing font gives no text, and no text gives no image, so the single test
    // of `drawn` covers all three failures.
    PixPtr text(font != nullptr ? textBlock(wrapped(legend, MAP_WIDTH, font), MAP_WIDTH, font) : nullptr);
    bmfDestroy(&font);
    PixPtr drawn(text ? pixCreate(MAP_WIDTH, MAP_BAR_HEIGHT + pixGetHeight(text.get()), 32) : nullptr);
    if (!drawn) return *problem = "the map could not be drawn", false;
    pasteAt(drawn.get(), bar.get(), 0, 0);
    pasteAt(drawn.get(), text.get(), 0, MAP_BAR_HEIGHT);
    Bitmap image = bitmapFromPix(drawn.get());
    Target target;
    // Evaluated left to right: the output is settled only once there is an image, and written only
    // once `target` has been filled.
    return image && findOutput(out, {input}, "the input", force, &target, problem) &&
           writeImage(*image, target.path, imageFormatFor(out), problem);
}

// Builds the text and the JSON side by side in one pass over the layout, then emits one of them.
// Returns the file's exit status; `map` has an empty text when no map was asked for.
int checkFile(const CheckOptions& options, const OutputPattern& map, const std::string& name) {
    Input input(name);
    std::string problem;
    FileLayout layout;
    // Its pages load side by side.
    bool inspected = input.open(&problem) && inspectFile(input.path(), &layout, pagesSideBySide, options.maxPixels);
    // A failed open leaves its reason in `problem`; a failed inspection leaves it in the layout,
    // so that is taken only when the open gave none.
    if (!inspected && problem.empty()) problem = layout.problem;
    if (!inspected) {
        // An array of files holds an object for each.
        if (options.json && options.files.size() > 1) {
            nlohmann::ordered_json failure = fileObject(name);
            failure["error"] = problem;
            emit(stdout, jsonText(failure));
        }
        // The failure is reported here whether or not a JSON object went out above. With --json
        // and a single file, no object is emitted for it.
        return failedWith("check", input.shown(), problem);
    }
    const std::string file = input.shown();
    pagesDone += layout.pages.size();
    std::string text = file + ": " + kindName(layout.kind) + ", " + counted(layout.size, "byte") + ", " +
                       counted(layout.pages.size(), "page");
    if (layout.kind == FileKind::Dcx) text += ", directory area 0-" + std::to_string(layout.directoryEnd);
    text += "\n";
    nlohmann::ordered_json document = fileObject(name);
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
        // A page over the limit was not loaded, so it is not known to be sound. A palette looked for in the
        // wrong place gives wrong colours: damage, though compact mends it; so does a page read as coded
        // otherwise than its header says.
        const bool elsewhere = page.overLimit.empty() && page.problem.empty() && page.paletteElsewhere;
        // The first reason that applies wins. The pixel limit comes first because such a page was
        // not loaded, and a page's own problem comes before any remark on its palette. An empty
        // result means nothing was found so far.
        std::string why = !page.overLimit.empty() ? overLimitText(page.overLimit)
                          : !page.problem.empty() ? page.problem
                          : elsewhere             ? "its palette is read from the end of bytes no page uses"
                          : page.palette == PaletteSource::AfterRows ? paletteFinding(page) + "; compact trims them"
                                                                     : narrowLineProblem(page.header);
        const std::string encoding = encodingFinding(page);
        // An encoding finding is added to an earlier reason after "; " or stands alone, so it also
        // turns an otherwise sound page into one that is not ok.
        if (!encoding.empty()) why += (why.empty() ? "" : "; ") + encoding;
        text += ": " + (why.empty() ? std::string("ok") : why) + "\n";
        if (elsewhere)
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
        // The count goes up for every page with a reason, including one over the pixel limit, and
        // the post-increment is 0 just for the first, whose text is kept for the closing message.
        if (!why.empty() && damaged++ == 0) firstProblem = "page " + std::to_string(page.number) + ": " + why;
    }
    uint64_t unusedBytes = 0;
    for (const ByteRange& range : layout.unused) {
        text += "unused: bytes " + std::to_string(range.begin) + "-" + std::to_string(range.end) + " (" +
                counted(range.end - range.begin, "byte") + ")\n";
        unused.push_back({{"begin", range.begin}, {"end", range.end}});
        // Range ends are exclusive: 100-150 adds 50 bytes.
        unusedBytes += range.end - range.begin;
    }
    text += std::to_string(damaged) + " of " + counted(layout.pages.size(), "page") + " damaged, " +
            counted(unusedBytes, "byte") + " unused\n";
    // The arrays are copied into the document, so this has to follow both loops that fill them.
    // ordered_json keeps insertion order, which puts them after the kind and size.
    document.update({{"pages", pages}, {"unused", unused}, {"damagedPages", damaged}, {"unusedBytes", unusedBytes}});
    // A layout can carry a problem even though the inspection succeeded. It is recorded here, and
    // fails the file further down once the findings are out.
    if (!layout.problem.empty()) document["problem"] = layout.problem;
    emit(stdout, options.json ? jsonText(document) : text);
    int result = EXIT_OK;
    if (!map.text.empty()) {
        // The page number passed is a mere filler, since runCheck refuses a pattern with %d.
        std::string out = expandPattern(map, name, 0);
        if (!drawLayoutMap(layout, file, out, options.force, name, &problem))
            result = failedWith("check", out, problem);
        else
            status(options, "%s: layout map -> %s\n", file.c_str(), out.c_str());
    }
    // A problem with the layout as a whole is reported ahead of damaged pages, and either one
    // decides the return value. A map failure has been reported by then, and its status is
    // returned only when neither applies.
    if (!layout.problem.empty()) return failedWith("check", file, layout.problem);
    if (damaged > 0) return failedWith("check", file, std::to_string(damaged) + " damaged, first " + firstProblem);
    return result;
}

int runCheck(const CheckOptions& options) {
    OutputPattern map;
    // True when exactly one of the two was given: --map alone compares true with false, -o alone
    // false with true.
    if (options.map != !options.output.empty()) return usage("check", "--map and -o OUT go together");
    if (options.map) {
        if (!parsePattern(options.output, &map)) return usage("check", PATTERN_REFUSAL);
        if (map.hasPage) return usage("check", "a layout map is one image per file: --map takes no %d");
        std::string shared = sharedOutputProblem(options.files, map);
        if (!shared.empty()) return usage("check", shared);
        if (imageFormatFor(options.output) == 0)
            return usage("check", "the map's extension is no image format written here");
        if (writesStdout(options.output)) return usage("check", "stdout carries the findings: the map goes to a file");
        // Expands the pattern for every input up front, so that output names are checked together,
        // against each other's plans and the input files, before the first file is inspected.
        std::vector<PlannedOutput> planned;
        std::vector<std::string> names;
        for (const std::string& file : options.files) {
            planned.push_back({expandPattern(map, file, 0), Input(file).shown()});
            names.push_back(planned.back().name);
        }
        int checked = checkOutputs("check", names);
        // The clash check runs only if the first check passed, and its status replaces the one
        // returned.
        if (checked != EXIT_OK || (checked = refuseClashes("check", planned, options.files)) != EXIT_OK) return checked;
    }
    // The array condition must stay the same as the one in checkFile, where a file that cannot be
    // inspected emits an object only if it is an element of an array.
    return forEachFileInArray(options, options.json && options.files.size() > 1,
                              [&](size_t i) { return checkFile(options, map, options.files[i]); });
}

// The options are bound to the fields of `given` by address, and parsing writes through them
// later, so it has to outlive this call.
CLI::App* addCheckOptions(CLI::App* app) {
    CLI::App* command =
        app->add_subcommand("check",
                            "Checks the directory of each DCX file (or the page of a PCX file) and loads every\n"
                            "page (one over --max-pixels is named and not loaded); lists each page's byte range\n"
                            "and the ranges no page uses any more.\n"
                            "Exit status 1 when a page is damaged or the directory lists none.\n");
    filesOptions(command, &given);
    command->add_flag("--json", given.json, "the findings as a JSON object; an array of them for several files");
    command->add_flag("--map", given.map,
                      "draw the layout as a bar: the directory area, each page's bytes, the unused ones");
    command->add_option("-o", given.output, "the map's image; %f the input's name, for several files")
        ->type_name("OUT");
    maxPixelsOption(command, &given.maxPixels);
    forceOption(command, &given.force);
    return command;
}

int runCheckCommand(bool quiet) {
    setStatusLines(&given, quiet);
    return runCheck(given);
}

}  // namespace

// Defined outside the unnamed namespace and declared extern in command.h, which gives this const
// object the external linkage that other sources need to refer to it.
const Command checkCommand = {"check", "FILE... [--json] [--map -o OUT] [--max-pixels N] [-j N] [--force]",
                              "check the directory and every page", addCheckOptions, runCheckCommand};

}  // namespace pcxtool
