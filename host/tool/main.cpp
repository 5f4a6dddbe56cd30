// pcxtool: PCX and DCX files for a person, through the filter's exports.
// Exit status 0 on success, 1 on a failure (one line on stderr naming the
// operation and what failed), 2 on a usage error.
#include <stdio.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dcx/dcx_format.h"
#include "host/base/filter_library.h"
#include "host/io/file_io.h"
#include "tool.h"

using namespace pcxtool;

namespace {

// Each command's synopsis and summary, for the overview and its own help.
struct CommandText {
    const char* name;
    const char* synopsis;
    const char* summary;
};

const CommandText COMMAND_TEXTS[] = {
    {"info", "FILE... [--page PAGES | --all] [--json] [--max-pixels N] [-j N]",
     "describe pages of PCX or DCX files: size, depth, planes, version, palette"},
    {"extract",
     "FILE... [--page PAGES | --all] -o OUT [--jpeg-quality Q] [--damaged] [--max-pixels N] [-j N] [--force]",
     "write pages as images (PNG or by OUT's extension), or as one PDF or multi-page TIFF"},
    {"save",
     "IN OUT [--pages PAGES] [--bpp 1|4|8|24] [--page N] [--append | --insert | --replace] [--dither METHOD] "
     "[--force]",
     "save every page of an image, TIFF, GIF, PCX or DCX file as PCX or into a DCX file"},
    {"merge", "FILE... -o OUT [--force]", "one DCX file of the pages of several, their bytes copied"},
    {"split", "FILE -o OUT [--page PAGES] [--force]", "each page as a plain PCX file, its bytes copied"},
    {"delete", "FILE PAGE [--force]", "remove a page from a DCX file ('last' for the last)"},
    {"check", "FILE... [--json] [--map -o OUT] [--max-pixels N] [-j N] [--force]",
     "check the directory and every page"},
    {"compact", "FILE [-o OUT] [--force]", "drop the bytes no page uses any more"},
    {"contact", "FILE... -o OUT [--columns N] [--tile PIXELS] [--max-pixels N] [-j N] [--force]",
     "draw every page as a labelled thumbnail in a grid"},
};

const char* const FOOTER =
    "Global options, before or after the command: -q or --quiet drops the status\n"
    "lines; -V or --version prints the version. 'pcxtool help COMMAND' or\n"
    "'pcxtool COMMAND --help' describes a command. Exit status: 0 success,\n"
    "1 failure, 2 usage error.\n";

const CommandText* findText(const std::string& name) {
    for (const CommandText& text : COMMAND_TEXTS)
        if (name == text.name) return &text;
    return nullptr;
}

std::string overview() {
    std::string text = "usage: pcxtool [--quiet] [--version] COMMAND ARGUMENTS\n\n";
    for (const CommandText& command : COMMAND_TEXTS)
        text += std::string("  ") + command.name + " " + command.synopsis + "\n      " + command.summary + "\n";
    return text + "\n" + FOOTER;
}

// Text filled to the help's width, each line from column `indent` (where the
// first one is taken to start).
std::string filled(const std::string& text, size_t indent) {
    const size_t WIDTH = 79;
    std::string out;
    size_t column = indent;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        start = end + 1;
        if (column > indent && column + 1 + word.size() > WIDTH) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        }
        if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// The overview for the program, and for a command its synopsis, what it does
// and its arguments and options from their declarations: each with its
// placeholder (FILE... for several), its text filled to the width, and the
// options it cannot be given with, in words.
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter() { label("Positionals", "Arguments"); }

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        if (app->get_parent() == nullptr) return overview();
        const CommandText* text = findText(app->get_name());
        std::string description = app->get_description();
        std::replace(description.begin(), description.end(), '\n', ' ');
        return std::string("usage: pcxtool ") + text->name + " " + text->synopsis + "\n" + filled(description, 0) +
               "\n" + make_positionals(app) + make_groups(app, CLI::AppFormatMode::Normal) + "\n" + FOOTER;
    }

    std::string make_option(const CLI::Option* option, bool positional) const override {
        const size_t COLUMN = 24;
        std::string name = "  " + option->get_name(positional, true);
        for (size_t comma = name.find(','); comma != std::string::npos; comma = name.find(',', comma + 2))
            name.replace(comma, 1, ", ");
        if (positional && option->get_expected_max() > 1) name += "...";
        if (!positional && !option->get_type_name().empty()) name += " " + option->get_type_name();
        std::string description = option->get_description();
        std::vector<std::string> excluded;
        for (const CLI::Option* other : option->get_excludes()) excluded.push_back(other->get_name());
        std::sort(excluded.begin(), excluded.end());
        for (size_t i = 0; i < excluded.size(); ++i)
            description += (i == 0 ? "; not with " : i + 1 == excluded.size() ? " or " : ", ") + excluded[i];
        if (name.size() + 1 >= COLUMN)
            name += "\n" + std::string(COLUMN, ' ');
        else
            name.resize(COLUMN, ' ');
        return name + filled(description, COLUMN) + "\n";
    }
};

// A usage error in the tool's own words, from what the parser says. The
// parser's texts, as its version words them, are matched whole; anything else
// is passed on in lower case.
std::string usageText(const CLI::Error& error) {
    std::string said = error.what();
    std::smatch part;
    auto is = [&said, &part](const char* pattern) { return std::regex_match(said, part, std::regex(pattern)); };
    if (is("The following arguments? (?:was|were) not expected: (.*)")) {
        std::string rest = part[1];
        std::string first = rest.substr(0, rest.find(' '));
        return first[0] == '-' && first.size() > 1 ? "unknown option '" + first + "'"
                                                   : "unexpected argument '" + first + "'";
    }
    if (is("A subcommand is required")) return "a command is required";
    if (is("\\S+ is required")) return said;  // an argument's name
    if (is("(\\S+) excludes (\\S+)")) return part.str(1) + " cannot be given with " + part.str(2);
    if (is("(\\S+): \\d+ required (\\S+) missing")) return part.str(1) + " needs a value, " + part.str(2);
    if (is("(\\S+): At Most \\d+ required but received \\d+")) return part.str(1) + " is given more than once";
    if (is("(\\S+): Value (.*) not in range (\\S+) to (\\S+)"))
        return part.str(1) + " takes a number from " + part.str(3) + " to " + part.str(4) + ", not '" + part.str(2) +
               "'";
    if (is("(\\S+): (.*) not in \\{(.*)\\}")) {
        std::string members = part[3];
        size_t last = members.rfind(',');
        if (last != std::string::npos) members.replace(last, 1, " or ");
        return part.str(1) + " takes " + std::regex_replace(members, std::regex(","), ", ") + ", not '" + part.str(2) +
               "'";
    }
    if (is("Could not convert: (\\S+) = (.*)")) return part.str(1) + " cannot take '" + part.str(2) + "'";
    if (is("(\\S+): too many inputs for a flag")) return part.str(1) + " takes no value";
    if (is("(\\S+) was given a disallowed flag override"))  // the flag's name without its dashes
        return (part.length(1) == 1 ? "-" : "--") + part.str(1) + " takes no value";
    if (is("(\\S+): (.*)")) return part.str(1) + " " + part.str(2);  // the tool's own refusals
    if (!said.empty()) said[0] = char(tolower(static_cast<unsigned char>(said[0])));
    return said;
}

void pageOption(CLI::App* command, int32_t* page, const char* description) {
    command->add_option("--page", *page, description)
        ->type_name("N")
        ->check(CLI::Range(1, int(DCX_MAX_PAGES)).description(""));
}

CLI::Option* forceOption(CLI::App* command, bool* force) {
    return command->add_flag("--force", *force, "do it anyway where the command would refuse");
}

// An option or argument whose text `take` parses into its destination; text
// it does not take is a usage error saying `refusal`.
CLI::Option* parsedOption(CLI::App* command, const std::string& name, std::function<bool(const std::string&)> take,
                          const std::string& refusal, const std::string& description) {
    return command->add_option_function<std::string>(
        name,
        [name, take, refusal](const std::string& text) {
            if (!take(text)) throw CLI::ValidationError(name, refusal);
        },
        description);
}

// --page or --pages as a range list such as 2-4,7.
CLI::Option* pageListOption(CLI::App* command, const std::string& name, std::string* list, const std::string& text) {
    return parsedOption(
               command, name,
               [list](const std::string& given) {
                   std::vector<int32_t> pages;
                   *list = given;
                   return parsePageList(given, &pages);
               },
               PAGE_LIST_REFUSAL, text)
        ->type_name("PAGES");
}

CLI::Option* maxPixelsOption(CLI::App* command, uint64_t* maxPixels) {
    // Parsed here: CLI11 would take "-5" for an unsigned number and wrap it.
    return parsedOption(
               command, "--max-pixels",
               [maxPixels](const std::string& text) {
                   const char* end = text.data() + text.size();
                   auto parsed = std::from_chars(text.data(), end, *maxPixels);
                   return !text.empty() && text[0] != '-' && parsed.ec == std::errc() && parsed.ptr == end;
               },
               "takes a number of pixels, 0 for no limit",
               "refuse a page of more pixels than this; 0 for no limit (default " + std::to_string(DEFAULT_MAX_PIXELS) +
                   ")")
        ->type_name("N");
}

void filesOptions(CLI::App* command, FilesOptions* options) {
    command->add_option("FILE", options->files, "the PCX or DCX files, or - for stdin")->required();
    command->add_option("-j", options->jobs, "files worked on at once (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024).description(""));
}

void selectionOptions(CLI::App* command, PageSelection* selection, const char* pageText, const char* allText) {
    filesOptions(command, selection);
    CLI::Option* page = pageListOption(command, "--page", &selection->pages, pageText);
    command->add_flag("--all", selection->all, allText)->excludes(page);
    maxPixelsOption(command, &selection->maxPixels);
}

// What went to stdout is output too: a full disk or a closed pipe there is a failure.
int finished(int status) {
    if (fflush(stdout) == 0 && !ferror(stdout)) return status;
    fprintf(stderr, "pcxtool: stdout could not be written: %s\n", systemReason().c_str());
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs(overview().c_str(), stderr);
        return EXIT_USAGE;
    }
    CLI::App app("pcxtool", "pcxtool");
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "print this help");
    app.require_subcommand(1);
    app.fallthrough();
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "no status lines");
    app.set_version_flag("-V,--version", std::string("pcxtool ") + PCXFILTER_VERSION);

    InfoOptions info;
    CLI::App* infoCommand =
        app.add_subcommand("info",
                           "Describes pages (default page 1) of PCX or DCX files: size, depth, resolution,\n"
                           "image size and compression as the filter reports them, and the header's version,\n"
                           "bits per plane x planes and where the palette comes from (header, trailing block,\n"
                           "fixed or grey). Several files are worked on in parallel and listed in order.\n");
    selectionOptions(infoCommand, &info,
                     "the pages, e.g. 2-4,7 (default 1); a page the file does not have is a failure",
                     "every page; a damaged page is listed, marked, and makes the exit status 1");
    infoCommand->add_flag("--json", info.json,
                          "one JSON object: file (fileNameHex too when the name is not UTF-8), totalPages and the "
                          "pages; an array of them for several files");

    ExtractOptions extract;
    CLI::App* extractCommand =
        app.add_subcommand("extract",
                           "Writes pages (default page 1) as images. OUT's extension picks the format: png\n"
                           "(also for no extension), jpg, jpeg, tif, tiff, bmp, pnm, pbm, pgm, ppm; with several\n"
                           "pages OUT is a pattern: %d or %03d the page number, %f the input's name. A .pdf OUT,\n"
                           "or a .tif OUT without %d, is one document of every page (or those of --page), each\n"
                           "at its resolution. .pbm, .pgm and .ppm are converted to their netpbm type.\n");
    selectionOptions(extractCommand, &extract, "the pages, e.g. 2-4,7 (default 1; a document: all)",
                     "every page, going on past a bad one");
    extractCommand
        ->add_option("--jpeg-quality", extract.jpegQuality,
                     "PDF pages without a palette in JPEG at this quality, not losslessly")
        ->type_name("Q")
        ->check(CLI::Range(1, 100).description(""));
    extractCommand
        ->add_option("-o", extract.output,
                     "the image to write; an existing one is replaced only once it is complete; - for stdout (one "
                     "page, as PNG)")
        ->type_name("OUT")
        ->required();
    extractCommand->add_flag("--damaged", extract.damaged,
                             "write what there is of a page whose data ends early (one whose bytes could not hold "
                             "its rows is never loaded)");
    forceOption(extractCommand, &extract.force);

    SaveCommandOptions save;
    CLI::App* saveCommand =
        app.add_subcommand("save",
                           "Saves every page of IN (PNG, JPEG, TIFF, BMP, PNM, GIF, WebP; each page of a\n"
                           "multi-page TIFF, each frame of an animated GIF; a PCX or DCX file's pages, copied\n"
                           "as their bytes unless --bpp changes their depth) as pages of OUT, in order.\n"
                           "Without --append, --insert or --replace OUT becomes a file of these pages alone;\n"
                           "an existing file of several pages, a name of another image format (out.png), a file\n"
                           "with other hard links and one this user may not write are refused unless --force.\n"
                           "A .dcx OUT is always a DCX file; several pages for a .pcx OUT are refused; an edit\n"
                           "keeps the file's kind. --replace compacts the file.\n"
                           "OUT is changed only when the whole save succeeded.\n");
    saveCommand->add_option("IN", save.in, "the image, PCX or DCX file, or - for stdin")->required();
    pageListOption(saveCommand, "--pages", &save.inputPages, "IN's pages to save, e.g. 2-4,7 (default all)");
    saveCommand->add_option("OUT", save.out, "the PCX or DCX file, or - for stdout (a new file)")->required();
    saveCommand
        ->add_option("--bpp", save.bitsPerPixel,
                     "depth of the page; default the image's own (2-bit images at 4). Indexed and grey images whose "
                     "colours fit keep their palette exactly; others are quantised (median cut) or, to 1 bit, "
                     "dithered")
        ->type_name("1|4|8|24")
        ->check(CLI::IsMember({1, 4, 8, 24}).description(""));
    CLI::Option* append = saveCommand->add_flag_callback(
        "--append", [&save] { save.placement = Placement::Append; },
        "add the page at the end of OUT (made a DCX file; created if missing, as a plain PCX file when named .pcx)");
    CLI::Option* insert = saveCommand->add_flag_callback(
        "--insert", [&save] { save.placement = Placement::Insert; },
        "insert the pages, in order, before page N (N up to the page count + 1)");
    CLI::Option* replace = saveCommand->add_flag_callback(
        "--replace", [&save] { save.placement = Placement::Replace; },
        "replace page N by IN's one page; the file keeps its kind");
    append->excludes(insert)->excludes(replace);
    insert->excludes(replace);
    pageOption(saveCommand, &save.page, "the place in OUT for --insert and --replace");
    parsedOption(
        saveCommand, "--dither", [&save](const std::string& name) { return parseDither(name, &save.dither); },
        "takes error-diffusion or threshold",
        "error-diffusion (default) or threshold: how colours that do not fit are reduced (to 4 and 8 bits "
        "threshold means nearest colour)")
        ->type_name("METHOD");
    forceOption(saveCommand, &save.force);

    DeleteOptions del;
    CLI::App* deleteCommand =
        app.add_subcommand("delete",
                           "Removes page PAGE (from 1, or 'last') from a DCX file of at least two pages. The\n"
                           "file is compacted in the same step, so that every other page loads as before.\n"
                           "A file with other hard links is refused unless --force.\n");
    deleteCommand->add_option("FILE", del.file, "the DCX file")->required();
    parsedOption(
        deleteCommand, "PAGE",
        [&del](const std::string& text) {
            if (text == "last") {
                del.page = -1;
                return true;
            }
            return parsePageNumber(text, &del.page);
        },
        "is a page number from 1 to " + std::to_string(DCX_MAX_PAGES) + ", or last", "the page, from 1, or last")
        ->required();
    forceOption(deleteCommand, &del.force);

    CheckOptions check;
    CLI::App* checkCommand =
        app.add_subcommand("check",
                           "Checks the directory of each DCX file (or the page of a PCX file) and loads every\n"
                           "page (one over --max-pixels is named and not loaded); lists each page's byte range\n"
                           "and the ranges no page uses any more.\n"
                           "Exit status 1 when a page is damaged or the directory lists none.\n");
    filesOptions(checkCommand, &check);
    checkCommand->add_flag("--json", check.json, "the findings as a JSON object; an array of them for several files");
    checkCommand->add_flag("--map", check.map,
                           "draw the layout as a bar: the directory area, each page's bytes, the unused ones");
    checkCommand->add_option("-o", check.output, "the map's image; %f the input's name, for several files")
        ->type_name("OUT");
    maxPixelsOption(checkCommand, &check.maxPixels);
    forceOption(checkCommand, &check.force);

    MergeOptions merge;
    CLI::App* mergeCommand =
        app.add_subcommand("merge",
                           "Builds one DCX file from every page of the PCX and DCX files given, in order, each\n"
                           "page's bytes copied unchanged. OUT is replaced only once it is complete.\n");
    mergeCommand->add_option("FILE", merge.files, "the PCX or DCX files")->required();
    mergeCommand->add_option("-o", merge.output, "the DCX file to write, or - for stdout")
        ->type_name("OUT")
        ->required();
    forceOption(mergeCommand, &merge.force);

    SplitOptions split;
    CLI::App* splitCommand =
        app.add_subcommand("split",
                           "Writes each page (or those of --page) of a PCX or DCX file as a plain PCX file,\n"
                           "its bytes copied unchanged.\n");
    splitCommand->add_option("FILE", split.file, "the PCX or DCX file, or - for stdin")->required();
    splitCommand
        ->add_option("-o", split.output,
                     "a pattern: %d or %03d the page number, %f the input's name; - for stdout (one page)")
        ->type_name("OUT")
        ->required();
    pageListOption(splitCommand, "--page", &split.pages, "the pages, e.g. 2-4,7 (default all)");
    forceOption(splitCommand, &split.force);

    ContactOptions contact;
    CLI::App* contactCommand =
        app.add_subcommand("contact",
                           "Draws every page of the files as a thumbnail in a grid, left to right and top to\n"
                           "bottom, each scaled to fit a square tile and labelled with its file, page number,\n"
                           "size and depth; a damaged page is framed in red and marked DAMAGED.\n");
    contactCommand->add_option("FILE", contact.files, "the PCX or DCX files")->required();
    contactCommand->add_option("-o", contact.output, "the sheet's image, PNG or by its extension; - for stdout (PNG)")
        ->type_name("OUT")
        ->required();
    contactCommand->add_option("--columns", contact.columns, "thumbnails in a row (default 4)")
        ->type_name("N")
        ->check(CLI::Range(1, 64).description(""));
    contactCommand->add_option("--tile", contact.tile, "the side of a thumbnail's square (default 160)")
        ->type_name("PIXELS")
        ->check(CLI::Range(16, 2048).description(""));
    maxPixelsOption(contactCommand, &contact.maxPixels);
    contactCommand->add_option("-j", contact.jobs, "pages loaded at once (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024).description(""));
    forceOption(contactCommand, &contact.force);

    CompactOptions compact;
    CLI::App* compactCommand =
        app.add_subcommand("compact",
                           "Writes a copy of a DCX file without the bytes no page uses any more, each page's\n"
                           "bytes copied unchanged, in directory order behind a full directory. A plain PCX\n"
                           "file is copied as it is.\n");
    compactCommand->add_option("FILE", compact.file, "the PCX or DCX file")->required();
    compactCommand
        ->add_option("-o", compact.output,
                     "where the copy goes, - for stdout; default FILE itself, replaced once the copy "
                     "is complete")
        ->type_name("OUT");
    forceOption(compactCommand, &compact.force);

    // An option given twice is a usage error, flags too (CLI11 lets flags repeat unless told), and so is a
    // flag given a value (CLI11 would take --all=3 for --all).
    std::vector<CLI::App*> apps = app.get_subcommands(std::function<bool(CLI::App*)>());
    apps.push_back(&app);
    for (CLI::App* command : apps)
        for (CLI::Option* option : command->get_options())
            option->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
    // 'pcxtool help' is the overview, 'pcxtool help COMMAND' that command's help.
    if (std::string(argv[1]) == "help") {
        if (argc == 2) {
            fputs(overview().c_str(), stdout);
            return finished(EXIT_OK);
        }
        if (argc == 3 && findText(argv[2]) != nullptr) {
            fputs(app.get_subcommand(argv[2])->help().c_str(), stdout);
            return finished(EXIT_OK);
        }
        fprintf(stderr, "pcxtool help: %s '%s' (see 'pcxtool --help')\n",
                argc == 3 ? "unknown command" : "unexpected argument", argv[argc == 3 ? 2 : 3]);
        return EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        fputs(app.help().c_str(), stdout);
        return finished(EXIT_OK);
    } catch (const CLI::CallForVersion& version) {
        printf("%s\n", version.what());
        return finished(EXIT_OK);
    } catch (const CLI::ParseError& error) {
        std::vector<CLI::App*> chosen = app.get_subcommands();
        if (chosen.empty()) {
            std::vector<std::string> rest = app.remaining();
            if (!rest.empty())
                fprintf(stderr, "pcxtool: unknown %s '%s' (see 'pcxtool --help')\n",
                        rest[0][0] == '-' ? "option" : "command", rest[0].c_str());
            else
                fprintf(stderr, "pcxtool: %s (see 'pcxtool --help')\n", usageText(error).c_str());
            return EXIT_USAGE;
        }
        return usage(chosen[0]->get_name(), usageText(error));
    }
    for (CommonOptions* common : std::initializer_list<CommonOptions*>{&info, &extract, &save, &del, &check, &compact,
                                                                       &merge, &split, &contact})
        common->quiet = quiet;
    // Status lines make way for bytes written to stdout.
    for (auto [common, output] : {std::pair<CommonOptions*, const std::string*>{&extract, &extract.output},
                                  {&save, &save.out},
                                  {&merge, &merge.output},
                                  {&split, &split.output},
                                  {&contact, &contact.output},
                                  {&compact, &compact.output}})
        if (!output->empty() && writesStdout(*output)) common->statusTo = stderr;
    // Every command works through the filter: a library that is missing or
    // lacks an export is one clear failure before the command starts.
    std::string problem;
    if (openFilter(&problem) == nullptr) {
        fprintf(stderr, "pcxtool %s: %s\n", app.get_subcommands()[0]->get_name().c_str(), problem.c_str());
        return EXIT_FAILED;
    }
    int status = infoCommand->parsed()      ? runInfo(info)
                 : extractCommand->parsed() ? runExtract(extract)
                 : saveCommand->parsed()    ? runSave(save)
                 : deleteCommand->parsed()  ? runDelete(del)
                 : checkCommand->parsed()   ? runCheck(check)
                 : mergeCommand->parsed()   ? runMerge(merge)
                 : splitCommand->parsed()   ? runSplit(split)
                 : contactCommand->parsed() ? runContact(contact)
                                            : runCompact(compact);
    return finished(status);
}
