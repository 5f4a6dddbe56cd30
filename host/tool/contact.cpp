// pcxtool contact: every page as a labelled thumbnail in a grid.
#include <algorithm>
#include <filesystem>

#include "command.h"

namespace fs = std::filesystem;

namespace pcxtool {

namespace {

struct ContactOptions : CommonOptions {
    std::vector<std::string> files;
    std::string output;
    int32_t columns = 4;
    int32_t tile = 160;  // the largest side of a thumbnail, in pixels
    uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    unsigned jobs = 0;  // pages loaded at once; 0: one per core
    bool force = false;
};

// What the command line gave.
ContactOptions given;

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
    PageInspection inspection = inspectPage(path, page, options.maxPixels);
    std::string name = fs::path(shown).filename().string();
    thumb.damaged = !inspection.failure.empty() || !inspection.overLimit.empty() || !inspection.damage.empty();
    thumb.label = {name, "page " + std::to_string(page) + (thumb.damaged ? ", DAMAGED" : "")};
    if (inspection.failure.empty())
        thumb.label.push_back(std::to_string(inspection.info.width) + " x " + std::to_string(inspection.info.height) +
                              ", " + depthText(inspection.info.bitsPerPixel));
    Bitmap bitmap;
    FileInfo info{};
    // A damaged page shows as far as its data goes, and a negative origin is read as the filter reads it.
    if (loadVerdict(inspection, true, false) != LoadVerdict::Load ||
        loadScannedPage(path, inspection.scan, &bitmap, &info) != FLT_SUCCESS)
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
    int checked = checkOutputs("contact", {out});
    if (checked != EXIT_OK || (checked = refuseClashes("contact", {{out, "the sheet"}}, options.files)) != EXIT_OK)
        return checked;
    std::string problem;
    // The files are looked at in turn; their pages are then drawn side by
    // side, each item (a page, or a file that could not be read) reporting
    // in order.
    struct Item {
        const Input* input;
        int32_t page;  // 0: the file failed, with this reason
        std::string problem;
        int32_t result;
    };
    std::vector<std::unique_ptr<Input>> inputs;
    std::vector<Item> items;
    for (const std::string& name : options.files) {
        inputs.push_back(std::make_unique<Input>(name));
        Input& input = *inputs.back();
        int32_t total = 0, result = FLT_SUCCESS;
        if (!input.open(&problem)) {
            items.push_back({&input, 0, problem, FLT_SUCCESS});
            continue;
        }
        std::string none;
        if ((result = countPages(input.path(), &total)) != FLT_SUCCESS ||
            !(none = noPagesProblem(readFileStart(input.path()))).empty()) {
            items.push_back({&input, 0, none, result});
            continue;
        }
        for (int32_t page = 1; page <= total; ++page) items.push_back({&input, page, "", FLT_SUCCESS});
    }
    std::vector<Thumbnail> drawn(items.size());
    pagesWorkedOnAtOnce(options.jobs);
    int failures = forEachPage(items.size(), [&](size_t i) -> int {
        const Item& item = items[i];
        const std::string shown = item.input->shown();
        if (item.page == 0)
            return item.problem.empty() ? failed("contact", shown, item.result)
                                        : failedWith("contact", shown, item.problem);
        drawn[i] = thumbnailOf(item.input->path(), shown, item.page, options);
        return drawn[i].damaged ? failedWith("contact", pageSubject(shown, item.page), "damaged") : EXIT_OK;
    });
    std::vector<Thumbnail> thumbs;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].page != 0) thumbs.push_back(std::move(drawn[i]));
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
        return failedWith("contact", outputShown(out), problem.empty() ? "the sheet could not be made" : problem);
    status(options, "%zu page%s -> %s\n", thumbs.size(), thumbs.size() == 1 ? "" : "s", outputShown(out).c_str());
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

CLI::App* addContactOptions(CLI::App* app) {
    CLI::App* command =
        app->add_subcommand("contact",
                            "Draws every page of the files as a thumbnail in a grid, left to right and top to\n"
                            "bottom, each scaled to fit a square tile and labelled with its file, page number,\n"
                            "size and depth; a damaged page is framed in red and marked DAMAGED.\n");
    command->add_option("FILE", given.files, "the PCX or DCX files")->required();
    command->add_option("-o", given.output, "the sheet's image, PNG or by its extension; - for stdout (PNG)")
        ->type_name("OUT")
        ->required();
    command->add_option("--columns", given.columns, "thumbnails in a row (default 4)")
        ->type_name("N")
        ->check(CLI::Range(1, 64).description(""));
    command->add_option("--tile", given.tile, "the side of a thumbnail's square (default 160)")
        ->type_name("PIXELS")
        ->check(CLI::Range(16, 2048).description(""));
    maxPixelsOption(command, &given.maxPixels);
    command->add_option("-j", given.jobs, "pages loaded at once (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024).description(""));
    forceOption(command, &given.force);
    return command;
}

int runContactCommand(bool quiet) {
    setStatusLines(&given, quiet, given.output);
    return runContact(given);
}

}  // namespace

const Command contactCommand = {
    "contact", "FILE... -o OUT [--columns N] [--tile PIXELS] [--max-pixels N] [-j N] [--force]",
    "draw every page as a labelled thumbnail in a grid", addContactOptions, runContactCommand};

}  // namespace pcxtool
