// pcxtool contact: every page as a labelled thumbnail in a grid.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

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
// SHEET_SPACING apart and from the edges; below them the legend, when a
// label had to be shortened. A thumbnail is scaled to fit its square and
// drawn at least THUMBNAIL_MIN_SIDE on each side, so that a page of a few
// rows or columns shows.
const int32_t SHEET_SPACING = 8, SHEET_FONT_SIZE = 4, THUMBNAIL_MIN_SIDE = 4;
const uint32_t SHEET_MISSING = 0xc0c0c000;
// Leptonica holds an image in fewer than 2^31 bytes, the sheet at 4 a pixel;
// drawing and writing it takes about three times the sheet's bytes (the
// sheet, its copy for the writer, and the writer's own).
const uint64_t SHEET_BYTES_LIMIT = uint64_t(1) << 31, SHEET_BYTES_PER_PIXEL = 4, SHEET_COPIES = 3;

// The largest side an image of a format written here may have: libjpeg's,
// and libpng's default limit.
struct SideLimit {
    int32_t format;
    int64_t side;
};
const SideLimit SIDE_LIMITS[] = {{IFF_JFIF_JPEG, 65500}, {IFF_PNG, 1000000}};

// A page's tile: its inspection, its label, and whether it is drawn.
struct Tile {
    const Input* input = nullptr;
    int32_t page = 0;
    size_t first = 0;  // the tile of the page's first listing, whose load and thumbnail it shares
    PageInspection inspection;
    std::string reason;  // on the label: why it is not drawn, or that it is damaged
    bool drawn = false;  // loaded and drawn, as far as its data goes when damaged
    bool damaged = false;
    std::vector<std::string> label;
    int32_t x = 0, y = 0;  // its square on the sheet
};

// The page judged by its inspection: drawn, drawn as far as its data goes
// (damaged), or not drawn, with its reason said on stderr in full and on
// its label in short.
int judged(Tile* tile) {
    const std::string shown = tile->input->shown();
    const std::string subject = pageSubject(shown, tile->page);
    const PageInspection& inspection = tile->inspection;
    // A damaged page shows as far as its data goes, and a negative origin is read as the filter reads it.
    switch (loadVerdict(inspection, true)) {
        case LoadVerdict::Failure:
            tile->reason = "unreadable";
            return failedWith("contact", subject, inspection.failure);
        case LoadVerdict::OverLimit:
            tile->reason = "over the pixel limit";
            return failedWith("contact", subject, overLimitText(inspection.overLimit));
        case LoadVerdict::Damaged:
            tile->reason = "damaged";
            tile->damaged = true;
            return failedWith("contact", shown, damagedText(tile->page, inspection.damage));
        case LoadVerdict::Load: break;
    }
    tile->drawn = true;
    if (inspection.damage.empty()) return EXIT_OK;
    tile->reason = "damaged";
    tile->damaged = true;
    return failedWith("contact", shown, damagedText(tile->page, inspection.damage) + "; drawn as far as it goes");
}

// The label's lines, each fitting the tile: the file's name (shortened, and
// entered in the legend, when it does not fit), the page and the reason
// it is not drawn whole, and its size and depth when it has one.
void label(const ContactOptions& options, L_BMF* font, std::map<std::string, size_t>* legend, Tile* tile) {
    const std::string name = fs::path(tile->input->shown()).filename().string();
    std::vector<std::string> parts;
    if (textFits(name, options.tile, font)) {
        parts.push_back(name);
    } else {
        size_t mark = legend->emplace(name, legend->size() + 1).first->second;
        parts.push_back(shortened(name, " [" + std::to_string(mark) + "]", options.tile, font));
    }
    parts.push_back("page " + std::to_string(tile->page) + (tile->reason.empty() ? "" : ": " + tile->reason));
    const FileInfo& info = tile->inspection.info;
    if (tile->inspection.failure.empty())
        parts.push_back(std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
                        depthText(info.bitsPerPixel));
    for (const std::string& part : parts) {
        std::vector<std::string> lines = fitted(part, options.tile, font);
        tile->label.insert(tile->label.end(), lines.begin(), lines.end());
    }
}

// The page's thumbnail drawn in its square: scaled to fit (up or down),
// through its palette, framed red when damaged; the grey square when it
// is not drawn or cannot be loaded after all, and *problem then says why.
void drawTile(const ContactOptions& options, const Tile& tile, Pix* sheet, std::string* problem) {
    PixPtr thumbnail;
    if (tile.drawn) {
        Bitmap bitmap;
        const FileInfo& info = tile.inspection.info;
        int32_t result = loadInspectedPage(tile.input->path(), tile.inspection, &bitmap);
        if (result != FLT_SUCCESS) *problem = resultLine(result);
        PixPtr pix = bitmap ? pixFromBitmap(*bitmap) : nullptr;
        PixPtr colour = pix ? trueColourPix(pix.get()) : nullptr;
        if (colour) {
            const double scale = std::min(double(options.tile) / info.width, double(options.tile) / info.height);
            auto side = [&](int32_t length) {
                return std::max(THUMBNAIL_MIN_SIDE, int32_t(std::lround(length * scale)));
            };
            thumbnail.reset(pixScaleToSize(colour.get(), side(info.width), side(info.height)));
        }
        if (!thumbnail && problem->empty()) *problem = "the thumbnail could not be made";
    }
    const int32_t width = thumbnail ? int32_t(pixGetWidth(thumbnail.get())) : options.tile;
    const int32_t height = thumbnail ? int32_t(pixGetHeight(thumbnail.get())) : options.tile;
    if (thumbnail) {
        pasteAt(sheet, thumbnail.get(), tile.x, tile.y);
    } else {
        BOX* box = boxCreate(tile.x, tile.y, width, height);
        pixSetInRectArbitrary(sheet, box, SHEET_MISSING);
        boxDestroy(&box);
    }
    if (tile.damaged) {
        // Marked by a frame round what there is of it.
        BOX* box = boxCreate(tile.x, tile.y, width, height);
        pixRenderBoxArb(sheet, box, 3, 0xe0, 0, 0);
        boxDestroy(&box);
    }
}

// The refusal of a sheet of width x height that the output's format, the
// image library or this machine's memory cannot take; empty when it fits.
std::string sheetSizeProblem(const std::string& out, int64_t width, int64_t height) {
    const std::string size = "the sheet would be " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    const std::string smaller = "; give fewer --columns, a smaller --tile or fewer pages";
    const int32_t format = imageFormatFor(out);
    const FileFormat* named = fileFormatOf(out);
    for (const SideLimit& limit : SIDE_LIMITS)
        if (limit.format == format && std::max(width, height) > limit.side)
            return size + ", and a " + (named != nullptr ? named->name : fileFormats().front().name) +
                   " image is at most " + std::to_string(limit.side) + " pixels a side" + smaller;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * SHEET_BYTES_PER_PIXEL;
    if (bytes >= SHEET_BYTES_LIMIT)
        return size + ", more than one image can hold (" + std::to_string(SHEET_BYTES_LIMIT >> 20) +
               " MiB at 32 bits per pixel)" + smaller;
    // The machine's memory, or less where this process may address less.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : UINT64_MAX;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        memory = std::min<uint64_t>(memory, limit.rlim_cur);
    if (bytes * SHEET_COPIES > memory)
        return size + ", " + std::to_string((bytes * SHEET_COPIES) >> 20) +
               " MiB to draw and write, more than the memory at hand (" + std::to_string(memory >> 20) + " MiB)" +
               smaller;
    return "";
}

int runContact(const ContactOptions& options) {
    const std::string& out = options.output;
    if (imageFormatFor(out) == 0) return usage("contact", "OUT's extension is no image format written here");
    int checked = checkOutputs("contact", {out});
    if (checked != EXIT_OK || (checked = refuseClashes("contact", {{out, "the sheet"}}, options.files)) != EXIT_OK)
        return checked;
    std::string problem;
    // The files are looked at in turn; their pages are then inspected side
    // by side, each item (a page, or a file that could not be read)
    // reporting in order, and drawn side by side once the sheet is laid out.
    struct Item {
        const Input* input;
        int32_t page;  // 0: the file failed, with this reason
        std::string problem;
        int32_t result;
        size_t first;  // the item of the page's first listing: a page listed many times is loaded once
    };
    std::vector<std::unique_ptr<Input>> inputs;
    std::vector<Item> items;
    std::map<const Input*, PageDescription> firstPages;  // page 1's, described as the pages are counted
    for (const std::string& name : options.files) {
        inputs.push_back(std::make_unique<Input>(name));
        Input& input = *inputs.back();
        int32_t total = 0, result = FLT_SUCCESS;
        if (!input.open(&problem)) {
            items.push_back({&input, 0, problem, FLT_SUCCESS, items.size()});
            continue;
        }
        std::string none;
        if (!(none = fileSizeProblem(input.path())).empty() ||
            (result = countPages(input.path(), &total, &firstPages[&input])) != FLT_SUCCESS ||
            !(none = noPagesProblem(readFileStart(input.path()))).empty()) {
            items.push_back({&input, 0, none, result, items.size()});
            continue;
        }
        const std::vector<int32_t> first = firstListings(input.path());
        const size_t before = items.size();
        for (int32_t page = 1; page <= total; ++page) {
            const int32_t listed = firstListingOf(first, page);
            items.push_back({&input, page, "", FLT_SUCCESS, before + size_t(listed - 1)});
        }
    }
    // Each distinct page is inspected once, side by side; then every item
    // reports in order, a listing again by the findings of its first.
    std::vector<Tile> judging(items.size());
    pagesWorkedOnAtOnce(options.jobs);
    std::vector<size_t> distinct;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].page != 0 && items[i].first == i) distinct.push_back(i);
    pagesSideBySide(distinct.size(), [&](size_t k) {
        const Item& item = items[distinct[k]];
        judging[distinct[k]].inspection =
            inspectPage(item.input->path(), item.page, options.maxPixels, &firstPages.at(item.input));
    });
    int failures = forEachPage(items.size(), [&](size_t i) -> int {
        const Item& item = items[i];
        if (item.page == 0)
            return item.problem.empty() ? failed("contact", item.input->shown(), item.result)
                                        : failedWith("contact", item.input->shown(), item.problem);
        Tile& tile = judging[i];
        tile.input = item.input;
        tile.page = item.page;
        if (item.first != i) tile.inspection = listedAgain(judging[item.first].inspection, item.page);
        return judged(&tile);
    });
    std::vector<Tile> tiles;
    std::vector<size_t> tileOf(items.size());  // an item's place among the tiles
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].page == 0) continue;
        tileOf[i] = tiles.size();
        tiles.push_back(std::move(judging[i]));
        tiles.back().first = tileOf[items[i].first];
    }
    // Each input without a page has said why; the sheet's own line only when none did.
    if (tiles.empty()) return failures != 0 ? EXIT_FAILED : failedWith("contact", out, "there is no page to draw");
    // The labels, the legend and so the sheet's size, before anything is drawn.
    std::unique_ptr<L_BMF, void (*)(L_BMF*)> font(bmfCreate(nullptr, SHEET_FONT_SIZE),
                                                  [](L_BMF* f) { bmfDestroy(&f); });
    if (!font) return failedWith("contact", out, "the font for the labels could not be made");
    std::map<std::string, size_t> legend;
    size_t labelLines = 0;
    for (Tile& tile : tiles) {
        label(options, font.get(), &legend, &tile);
        labelLines = std::max(labelLines, tile.label.size());
    }
    const int32_t columns = std::min<int32_t>(options.columns, int32_t(tiles.size()));
    const int32_t rows = (int32_t(tiles.size()) + columns - 1) / columns;
    const int32_t cellWidth = options.tile + SHEET_SPACING;
    const int64_t cellHeight = int64_t(options.tile) + textHeight(labelLines, font.get()) + SHEET_SPACING;
    const int32_t width = SHEET_SPACING + columns * cellWidth, legendWidth = width - 2 * SHEET_SPACING;
    std::vector<std::string> legendLines(legend.size());
    for (const auto& [name, mark] : legend) legendLines[mark - 1] = "[" + std::to_string(mark) + "] " + name;
    std::vector<std::string> legendText;
    for (const std::string& line : legendLines) {
        std::vector<std::string> lines = fitted(line, legendWidth, font.get());
        legendText.insert(legendText.end(), lines.begin(), lines.end());
    }
    const int64_t gridHeight = SHEET_SPACING + rows * cellHeight;
    const int64_t height =
        gridHeight + (legend.empty() ? 0 : textHeight(legendText.size(), font.get()) + SHEET_SPACING);
    std::string tooLarge = sheetSizeProblem(out, width, height);
    if (!tooLarge.empty()) return failedWith("contact", outputShown(out), tooLarge);
    PixPtr sheet(pixCreate(width, int32_t(height), 32));
    if (!sheet) return failedWith("contact", outputShown(out), "the sheet does not fit in memory");
    pixSetAllArbitrary(sheet.get(), DRAWN_WHITE);
    for (size_t i = 0; i < tiles.size(); ++i) {
        Tile& tile = tiles[i];
        tile.x = SHEET_SPACING + int32_t(i) % columns * cellWidth;
        tile.y = SHEET_SPACING + int32_t(int64_t(i) / columns * cellHeight);
        PixPtr text = textBlock(tile.label, options.tile, font.get());
        if (!text) return failedWith("contact", outputShown(out), "the sheet does not fit in memory");
        pasteAt(sheet.get(), text.get(), tile.x, tile.y + options.tile);
    }
    if (!legend.empty()) {
        PixPtr text = textBlock(legendText, legendWidth, font.get());
        if (!text) return failedWith("contact", outputShown(out), "the sheet does not fit in memory");
        pasteAt(sheet.get(), text.get(), SHEET_SPACING, int32_t(gridHeight));
    }
    // Each tile its own square of the sheet's words, so that they are drawn
    // side by side: each distinct page loaded and drawn once, then a listing
    // again given a copy of its first's square, and each tile's failure said
    // in order.
    std::vector<std::string> drawProblems(tiles.size());
    std::vector<size_t> drawnOnce;
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].first == i) drawnOnce.push_back(i);
    pagesSideBySide(drawnOnce.size(), [&](size_t k) {
        const size_t i = drawnOnce[k];
        drawTile(options, tiles[i], sheet.get(), &drawProblems[i]);
    });
    failures += forEachPage(tiles.size(), [&](size_t i) {
        const Tile& tile = tiles[i];
        if (tile.first != i) {
            const Tile& first = tiles[tile.first];
            pixRasterop(sheet.get(), tile.x, tile.y, options.tile, options.tile, PIX_SRC, sheet.get(), first.x,
                        first.y);
        }
        const std::string& problem = drawProblems[tile.first];
        return problem.empty() ? EXIT_OK : failedWith("contact", pageSubject(tile.input->shown(), tile.page), problem);
    });
    Bitmap image = bitmapFromPix(sheet.get());
    sheet.reset();
    Target target;
    if (!image || !findOutput(out, options.files, "an input", options.force, &target, &problem) ||
        !writeImage(*image, target.path, imageFormatFor(out), &problem))
        return failedWith("contact", outputShown(out), problem.empty() ? "the sheet could not be made" : problem);
    status(options, "%s -> %s\n", counted(tiles.size(), "page").c_str(), outputShown(out).c_str());
    return failures == 0 ? EXIT_OK : EXIT_FAILED;
}

CLI::App* addContactOptions(CLI::App* app) {
    CLI::App* command =
        app->add_subcommand("contact",
                            "Draws every page of the files as a thumbnail in a grid, left to right and top to\n"
                            "bottom, each scaled to fit a square tile (at least 4 pixels a side) and labelled\n"
                            "with its file, page number, size and depth; a name too long for the tile is\n"
                            "shortened and written whole in a legend. A damaged page is framed in red and\n"
                            "labelled damaged; a page not drawn is a grey square labelled with the reason.\n");
    command->add_option("FILE", given.files, "the PCX or DCX files, or - for stdin")->required();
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
