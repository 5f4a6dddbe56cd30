// pcxtool: PCX and DCX files for a person, through the filter's exports.
// Exit status 0 on success, 1 on a failure (one line on stderr naming the
// operation and what failed), 2 on a usage error.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "depth.h"
#include "filter_host.h"
#include "image_io.h"
#include "layout.h"
#include "pending_file.h"

namespace fs = std::filesystem;
using namespace pcxhost;

namespace {

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

const char* const OVERVIEW =
    "usage: pcxtool COMMAND ARGUMENTS\n"
    "\n"
    "  info FILE [--page N | --all] [--json]   describe pages of a PCX or DCX file\n"
    "  extract FILE [--page N | --all] -o OUT  write pages as PNG (or by OUT's extension)\n"
    "  save IN OUT [--bpp 1|4|8|24] [--page N] [--append | --insert | --replace] [--dither METHOD]\n"
    "                                          save an image as a PCX file or into a DCX file\n"
    "  delete FILE PAGE                        remove a page from a DCX file ('last' for the last)\n"
    "  check FILE                              check the directory and every page\n"
    "  compact FILE [-o OUT]                   drop the bytes no page uses any more\n"
    "\n"
    "'pcxtool COMMAND --help' describes a command. Exit status: 0 success, 1 failure, 2 usage error.\n";

struct Command {
    const char* name;
    const char* help;
    std::vector<std::pair<std::string, bool>> options;  // name, takes a value
    size_t positionals;
    int (*run)(const std::vector<std::string>&, const std::map<std::string, std::string>&);
};

int failed(const std::string& operation, const std::string& subject, int32_t code) {
    fprintf(stderr, "pcxtool %s: %s: %s (%s)\n", operation.c_str(), subject.c_str(), fltResultText(code),
            fltResultName(code));
    return EXIT_FAILED;
}

int failedWith(const std::string& operation, const std::string& subject, const std::string& text) {
    fprintf(stderr, "pcxtool %s: %s: %s\n", operation.c_str(), subject.c_str(), text.c_str());
    return EXIT_FAILED;
}

int usage(const std::string& command, const std::string& text) {
    fprintf(stderr, "pcxtool %s: %s (see 'pcxtool %s --help')\n", command.c_str(), text.c_str(), command.c_str());
    return EXIT_USAGE;
}

std::string pageSubject(const std::string& file, int32_t page) { return file + " page " + std::to_string(page); }

// A page number from 1 to 1023, the most a DCX directory lists.
bool parsePage(const std::string& text, int32_t* page) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *page = std::stoi(text);
    return *page >= 1 && *page <= 1023;
}

// The pages asked for by --page N or --all (default page 1); 0 when every
// page is meant and the count is not known yet.
bool pagesAsked(const std::string& command, const std::map<std::string, std::string>& options, int32_t* page,
                int* status) {
    *page = 1;
    if (options.count("--all") && options.count("--page")) {
        *status = usage(command, "--page and --all exclude each other");
        return false;
    }
    if (options.count("--all")) *page = 0;
    if (options.count("--page") && !parsePage(options.at("--page"), page)) {
        *status = usage(command, "--page takes a page number from 1 to 1023");
        return false;
    }
    return true;
}

std::string compressionText(const FileInfo& info) {
    std::string text;
    for (uint16_t unit : info.compression) {
        if (unit == 0) break;
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int runInfo(const std::vector<std::string>& args, const std::map<std::string, std::string>& options) {
    const std::string& file = args[0];
    int32_t first = 1;
    int status = EXIT_OK;
    if (!pagesAsked("info", options, &first, &status)) return status;
    int32_t total = 0;
    int32_t result = countPages(file, &total);
    if (result != FLT_SUCCESS) return failed("info", file, result);
    int32_t last = first == 0 ? total : first;
    if (first == 0) first = 1;
    bool json = options.count("--json") != 0;
    if (json) printf("{\"file\": %s, \"totalPages\": %d, \"pages\": [", jsonString(file).c_str(), total);
    int32_t firstFailure = FLT_SUCCESS, failedPage = 0;
    for (int32_t page = first; page <= last; ++page) {
        FileInfo info{};
        info.structSize = FILE_INFO_SIZE;
        result = describePage(file, page, &info);
        if (result == FLT_SUCCESS && info.pageNumber != page) result = FLT_ERR_PAGE_RANGE;
        if (result != FLT_SUCCESS && firstFailure == FLT_SUCCESS) {
            firstFailure = result;
            failedPage = page;
        }
        if (json) {
            printf("%s\n  {\"page\": %d, ", page == first ? "" : ",", page);
            if (result == FLT_SUCCESS) {
                printf("\"width\": %d, \"height\": %d, \"bitsPerPixel\": %d, \"imageSize\": %u, "
                       "\"xResolution\": %d, \"yResolution\": %d, \"compression\": %s}",
                       info.width, info.height, info.bitsPerPixel, info.imageSize, info.xResolution,
                       info.yResolution, jsonString(compressionText(info)).c_str());
            } else {
                printf("\"error\": %s}", jsonString(fltResultText(result)).c_str());
            }
        } else if (result == FLT_SUCCESS) {
            printf("page %d of %d: %d x %d, %d bit%s per pixel, %d x %d dpi, image %u bytes, %s\n", page, total,
                   info.width, info.height, info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s", info.xResolution,
                   info.yResolution, info.imageSize, compressionText(info).c_str());
        } else {
            printf("page %d of %d: %s\n", page, total, fltResultText(result));
        }
    }
    if (json) printf("\n]}\n");
    fflush(stdout);
    return firstFailure == FLT_SUCCESS ? EXIT_OK : failed("info", pageSubject(file, failedPage), firstFailure);
}

// OUT for one page: a pattern's %d replaced by the page number.
std::string outputName(const std::string& pattern, int32_t page, bool all) {
    if (!all) return pattern;
    size_t at = pattern.find("%d");
    return pattern.substr(0, at) + std::to_string(page) + pattern.substr(at + 2);
}

int runExtract(const std::vector<std::string>& args, const std::map<std::string, std::string>& options) {
    const std::string& file = args[0];
    int32_t first = 1;
    int status = EXIT_OK;
    if (!pagesAsked("extract", options, &first, &status)) return status;
    if (!options.count("-o")) return usage("extract", "-o OUT is required");
    const std::string& pattern = options.at("-o");
    bool all = first == 0;
    if (all && (pattern.find("%d") == std::string::npos || pattern.find('%') != pattern.find("%d") ||
                pattern.find('%', pattern.find("%d") + 1) != std::string::npos)) {
        return usage("extract", "with --all, OUT is a pattern with one %d for the page number");
    }
    int32_t format = imageFormatFor(pattern);
    if (format == 0) return usage("extract", "OUT's extension is none of png, jpg, jpeg, tif, tiff, bmp, pnm, pbm, pgm, ppm");
    int32_t last = first;
    if (all) {
        int32_t result = countPages(file, &last);
        if (result != FLT_SUCCESS) return failed("extract", file, result);
        first = 1;
    }
    for (int32_t page = first; page <= last; ++page) {
        Bitmap bitmap;
        FileInfo info{};
        int32_t result = loadPage(file, page, &bitmap, &info);
        if (result != FLT_SUCCESS) return failed("extract", pageSubject(file, page), result);
        std::string out = outputName(pattern, page, all);
        PendingFile pending(out, false);
        if (!pending.ok() || !writeImage(*bitmap, pending.path(), format) || !pending.commit())
            return failedWith("extract", out, "the image could not be written");
        printf("page %d of %s: %d x %d, %d bpp -> %s\n", page, file.c_str(), info.width, info.height,
               info.bitsPerPixel, out.c_str());
    }
    return EXIT_OK;
}

// A replaced or deleted page leaves its bytes behind; an 8-bit page stored
// just before them then has its palette looked for at their end, and loads
// with the wrong colours until the file is compacted.
void notePalettes(const std::string& file) {
    FileLayout layout;
    Bytes bytes;
    if (!examineFile(file, &layout, &bytes)) return;
    for (const PageLayout& page : layout.pages)
        if (page.paletteElsewhere)
            printf("note: page %d now takes its palette from bytes no page uses; 'pcxtool compact %s' mends it\n",
                   page.number, file.c_str());
}

int runSave(const std::vector<std::string>& args, const std::map<std::string, std::string>& options) {
    const std::string& in = args[0];
    const std::string& out = args[1];
    SaveOptions save;
    int modes = 0;
    for (auto [flag, placement] : {std::pair{"--append", Placement::Append}, std::pair{"--insert", Placement::Insert},
                                   std::pair{"--replace", Placement::Replace}}) {
        if (options.count(flag)) {
            save.placement = placement;
            ++modes;
        }
    }
    if (modes > 1) return usage("save", "--append, --insert and --replace exclude each other");
    bool placed = save.placement == Placement::Insert || save.placement == Placement::Replace;
    if (options.count("--page") && !placed) return usage("save", "--page goes with --insert or --replace");
    if (placed && !options.count("--page")) return usage("save", "--insert and --replace need --page N");
    if (placed && !parsePage(options.at("--page"), &save.page))
        return usage("save", "--page takes a page number from 1 to 1023");
    if (options.count("--dither") && !parseReduction(options.at("--dither"), &save.reduction))
        return usage("save", "--dither takes error-diffusion or threshold");
    if (options.count("--bpp")) {
        const std::string& bpp = options.at("--bpp");
        if (bpp != "1" && bpp != "4" && bpp != "8" && bpp != "24") return usage("save", "--bpp takes 1, 4, 8 or 24");
        save.bitsPerPixel = std::stoi(bpp);
    }
    std::error_code error;
    if (!fs::exists(in, error)) return failed("save", in, FLT_ERR_OPEN);
    Bitmap image = readImage(in);
    if (!image) return failedWith("save", in, "not an image this tool reads (PNG, JPEG, TIFF, BMP, PNM, GIF, WebP)");
    if (!options.count("--bpp")) save.bitsPerPixel = defaultSaveDepth(*image);

    bool exists = fs::exists(out, error);
    if (save.placement != Placement::NewFile) {
        // Adding to a file that is not ours would start it afresh: refused.
        FileStart start = readFileStart(out);
        if (exists && start.kind == FileKind::Foreign) return failed("save", out, FLT_ERR_FORMAT);
        if (placed && !exists) return failed("save", out, FLT_ERR_OPEN);
        int32_t limit = save.placement == Placement::Insert ? start.pageCount + 1 : start.pageCount;
        if (placed && save.page > limit) return failed("save", pageSubject(out, save.page), FLT_ERR_PAGE_RANGE);
    }
    PendingFile pending(out, exists && save.placement != Placement::NewFile);
    if (!pending.ok()) return failed("save", out, FLT_ERR_CREATE);
    int32_t result = savePage(pending.path(), *image, save);
    if (result != FLT_SUCCESS) return failed("save", out, result);
    if (!pending.commit()) return failed("save", out, FLT_ERR_CREATE);
    int32_t pages = 1;
    countPages(out, &pages);
    int32_t page = placed ? save.page : save.placement == Placement::Append ? pages : 1;
    printf("%s -> %s page %d of %d, %d bpp\n", in.c_str(), out.c_str(), page, pages, save.bitsPerPixel);
    if (save.placement == Placement::Replace) notePalettes(out);
    return EXIT_OK;
}

int runDelete(const std::vector<std::string>& args, const std::map<std::string, std::string>&) {
    const std::string& file = args[0];
    int32_t page = -1;
    if (args[1] != "last" && !parsePage(args[1], &page))
        return usage("delete", "PAGE is a page number from 1 to 1023, or last");
    std::error_code error;
    if (!fs::exists(file, error)) return failed("delete", file, FLT_ERR_OPEN);
    PendingFile pending(file, true);
    if (!pending.ok()) return failed("delete", file, FLT_ERR_CREATE);
    int32_t result = deletePage(pending.path(), page);
    if (result != FLT_SUCCESS) return failed("delete", page == -1 ? file : pageSubject(file, page), result);
    if (!pending.commit()) return failed("delete", file, FLT_ERR_CREATE);
    int32_t pages = 0;
    countPages(file, &pages);
    printf("deleted %s of %s; %d page%s left\n", page == -1 ? "the last page" : ("page " + std::to_string(page)).c_str(),
           file.c_str(), pages, pages == 1 ? "" : "s");
    notePalettes(file);
    return EXIT_OK;
}

const char* kindName(FileKind kind) {
    return kind == FileKind::Dcx ? "DCX file" : kind == FileKind::Pcx ? "PCX file" : "file of no known kind";
}

int runCheck(const std::vector<std::string>& args, const std::map<std::string, std::string>&) {
    const std::string& file = args[0];
    FileLayout layout;
    Bytes bytes;
    if (!examineFile(file, &layout, &bytes)) return failedWith("check", file, layout.problem);
    printf("%s: %s, %u bytes, %zu page%s", file.c_str(), kindName(layout.kind), layout.size, layout.pages.size(),
           layout.pages.size() == 1 ? "" : "s");
    if (layout.kind == FileKind::Dcx) printf(", directory area 0-%u", layout.directoryEnd);
    printf("\n");
    size_t damaged = 0;
    std::string firstProblem;
    for (const PageLayout& page : layout.pages) {
        printf("page %d: bytes %u-%u", page.number, page.range.begin, page.range.end);
        if (page.problem.empty() && page.usedEnd != page.range.end) printf(", uses %u-%u", page.range.begin, page.usedEnd);
        printf(": %s\n", page.problem.empty() ? "ok" : page.problem.c_str());
        if (page.paletteElsewhere)
            printf("  its own palette ends at %u, but the filter reads the one ending at %u; compact mends this\n",
                   page.usedEnd, page.range.end);
        if (!page.problem.empty() && damaged++ == 0) firstProblem = "page " + std::to_string(page.number) + ": " + page.problem;
    }
    uint64_t unusedBytes = 0;
    for (const ByteRange& range : layout.unused) {
        printf("unused: bytes %u-%u (%u bytes)\n", range.begin, range.end, range.end - range.begin);
        unusedBytes += range.end - range.begin;
    }
    printf("%zu of %zu pages damaged, %llu bytes unused\n", damaged, layout.pages.size(),
           static_cast<unsigned long long>(unusedBytes));
    fflush(stdout);
    if (!layout.problem.empty()) return failedWith("check", file, layout.problem);
    if (damaged > 0) return failedWith("check", file, std::to_string(damaged) + " damaged, first " + firstProblem);
    return EXIT_OK;
}

int runCompact(const std::vector<std::string>& args, const std::map<std::string, std::string>& options) {
    const std::string& file = args[0];
    std::string target = options.count("-o") ? options.at("-o") : file;
    FileLayout layout;
    Bytes bytes, compacted;
    if (!examineFile(file, &layout, &bytes)) return failedWith("compact", file, layout.problem);
    if (layout.kind == FileKind::Foreign) return failed("compact", file, FLT_ERR_FORMAT);
    if (!compactBytes(layout, bytes, &compacted))
        return failedWith("compact", file, "a page starts outside the file's page data (see pcxtool check)");
    PendingFile pending(target, false);
    if (!pending.ok()) return failed("compact", target, FLT_ERR_CREATE);
    {
        std::ofstream out(pending.path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(compacted.data()), static_cast<std::streamsize>(compacted.size()));
        out.close();
        if (!out) return failedWith("compact", target, "the copy could not be written");
    }
    if (!pending.commit()) return failed("compact", target, FLT_ERR_CREATE);
    for (const PageLayout& page : layout.pages)
        if (!page.problem.empty())
            printf("page %d is damaged (%s): its bytes are copied as they stand\n", page.number, page.problem.c_str());
    printf("%s -> %s: %zu pages, %zu -> %zu bytes\n", file.c_str(), target.c_str(), layout.pages.size(), bytes.size(),
           compacted.size());
    return EXIT_OK;
}

const Command COMMANDS[] = {
    {"info",
     "usage: pcxtool info FILE [--page N | --all] [--json]\n"
     "Describes page N (default 1) or every page of a PCX or DCX file: size, depth,\n"
     "resolution, image size and compression, as the filter reports them.\n"
     "  --page N  the page, from 1; a page the file does not have is a failure\n"
     "  --all     every page; a damaged page is listed and makes the exit status 1\n"
     "  --json    one JSON object: file, totalPages and the pages\n",
     {{"--page", true}, {"--all", false}, {"--json", false}},
     1,
     runInfo},
    {"extract",
     "usage: pcxtool extract FILE [--page N | --all] -o OUT\n"
     "Writes page N (default 1) or every page as an image. OUT's extension picks the\n"
     "format: png (also for no extension), jpg, jpeg, tif, tiff, bmp, pnm, pbm, pgm, ppm.\n"
     "  --page N  the page, from 1\n"
     "  --all     every page; OUT is then a pattern with one %d, e.g. page-%d.png\n"
     "  -o OUT    the image to write; an existing one is replaced only once it is complete\n",
     {{"--page", true}, {"--all", false}, {"-o", true}},
     1,
     runExtract},
    {"save",
     "usage: pcxtool save IN OUT [--bpp 1|4|8|24] [--page N] [--append | --insert | --replace] [--dither METHOD]\n"
     "Saves the image IN (PNG, JPEG, TIFF, BMP, PNM, GIF, WebP) as a page of OUT.\n"
     "Without --append, --insert or --replace OUT becomes a PCX file of this one page.\n"
     "  --bpp D       depth of the page; default the image's own (2-bit images at 4).\n"
     "                Indexed and grey images whose colours fit keep their palette\n"
     "                exactly; others are quantised (median cut) or, to 1 bit, dithered\n"
     "  --append      add the page at the end of OUT (made a DCX file; created if missing)\n"
     "  --insert      insert the page before page N (N up to the page count + 1)\n"
     "  --replace     replace page N; a file of one page becomes a plain PCX file\n"
     "  --page N      the page for --insert and --replace\n"
     "  --dither M    error-diffusion (default) or threshold: how colours that do not\n"
     "                fit are reduced (to 4 and 8 bits threshold means nearest colour)\n"
     "OUT is changed only when the whole save succeeded.\n",
     {{"--bpp", true}, {"--page", true}, {"--append", false}, {"--insert", false}, {"--replace", false},
      {"--dither", true}},
     2,
     runSave},
    {"delete",
     "usage: pcxtool delete FILE PAGE\n"
     "Removes page PAGE (from 1, or 'last') from the directory of a DCX file of at least\n"
     "two pages. The page's bytes stay in the file until 'pcxtool compact'.\n",
     {},
     2,
     runDelete},
    {"check",
     "usage: pcxtool check FILE\n"
     "Checks the directory of a DCX file (or the page of a PCX file) and loads every\n"
     "page; lists each page's byte range and the ranges no page uses any more.\n"
     "Exit status 1 when a page is damaged or the directory lists none.\n",
     {},
     1,
     runCheck},
    {"compact",
     "usage: pcxtool compact FILE [-o OUT]\n"
     "Writes a copy of a DCX file without the bytes no page uses any more, each page's\n"
     "bytes copied unchanged, in directory order behind a full directory. A plain PCX\n"
     "file is copied as it is.\n"
     "  -o OUT  where the copy goes; default FILE itself, replaced once the copy is complete\n",
     {{"-o", true}},
     1,
     runCompact},
};

int dispatch(const Command& command, int argc, char** argv) {
    std::vector<std::string> positionals;
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(command.help, stdout);
            return EXIT_OK;
        }
    }
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') {
            positionals.push_back(arg);
            continue;
        }
        bool known = false, takesValue = false;
        for (const auto& option : command.options) {
            if (option.first == arg) {
                known = true;
                takesValue = option.second;
            }
        }
        if (!known) return usage(command.name, "unknown option " + arg);
        if (options.count(arg)) return usage(command.name, arg + " given twice");
        if (takesValue && i + 1 >= argc) return usage(command.name, arg + " needs a value");
        options[arg] = takesValue ? argv[++i] : "";
    }
    if (positionals.size() != command.positionals) {
        return usage(command.name, "expected " + std::to_string(command.positionals) + " argument" +
                                       (command.positionals == 1 ? "" : "s") + ", got " +
                                       std::to_string(positionals.size()));
    }
    // Every command works through the filter: a library that is missing or
    // lacks an export is one clear failure before the command starts.
    std::string problem;
    if (openFilter(&problem) == nullptr) {
        fprintf(stderr, "pcxtool %s: %s\n", command.name, problem.c_str());
        return EXIT_FAILED;
    }
    return command.run(positionals, options);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs(OVERVIEW, stderr);
        return EXIT_USAGE;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        fputs(OVERVIEW, stdout);
        return EXIT_OK;
    }
    if (name == "--version") {
        printf("pcxtool %s\n", PCXFILTER_VERSION);
        return EXIT_OK;
    }
    for (const Command& command : COMMANDS)
        if (name == command.name) return dispatch(command, argc, argv);
    fprintf(stderr, "pcxtool: unknown command '%s' (see 'pcxtool --help')\n", name.c_str());
    return EXIT_USAGE;
}
