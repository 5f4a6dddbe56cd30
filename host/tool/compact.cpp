// pcxtool compact: a copy of a DCX file without the bytes no page uses.
#include "command.h"
#include "host/edit/edit.h"

namespace pcxtool {

namespace {

struct CompactOptions : CommonOptions {
    std::string file;
    std::string output;  // empty: FILE itself
    bool force = false;
    bool damaged = false;  // keep what a cut file has
};

// What the command line gave.
CompactOptions given;

// What --damaged would do for a file refused for a page it does not hold.
std::string damagedHint(const CompactOptions& options, const Compaction& compaction) {
    return listsOutsidePage(compaction.layout) && !options.damaged ? " (--damaged keeps the pages it has)" : "";
}

// The refusal of a name that says another kind of file than the copy, which
// keeps the input's kind (`start`), as save refuses such a name; empty when it
// fits, and for stdout.
int misnamedCopy(const CompactOptions& options, const FileStart& start, const std::string& file) {
    const std::string& out = options.output;
    if (start.kind == FileKind::Foreign || writesStdout(out)) return EXIT_OK;
    const bool dcx = start.kind == FileKind::Dcx;
    std::string problem = imageNameProblem(out, dcx ? "DCX" : "PCX", dcx ? ".dcx" : ".pcx", options.force);
    if (!problem.empty()) return failedWith("compact", out, problem);
    const std::string extension = extensionOf(out);
    if (dcx && extension == "pcx" && start.pageCount > 0)
        problem = start.pageCount > 1 ? onePageNameProblem(out, size_t(start.pageCount))
                                      : "a .pcx file is a plain PCX file, but this copy would be a DCX file of one "
                                        "page; name it .dcx, or write the page as a plain PCX file with `pcxtool "
                                        "split " +
                                            file + " -o " + out + "`";
    if (!dcx && extension == "dcx")
        problem =
            "a .dcx file is a DCX file, but this copy would be a plain PCX file; name it .pcx, or make a DCX "
            "file of it with `pcxtool merge " +
            file + " -o " + out + "`";
    return problem.empty() ? EXIT_OK : usage("compact", out + ": " + problem);
}

int runCompact(const CompactOptions& options) {
    const std::string& file = options.file;
    const std::string& output = options.output.empty() ? file : options.output;
    // The folder that takes the copy, and OUT against FILE, before FILE is read.
    int checked = checkOutputs("compact", {output});
    if (checked == EXIT_OK && !options.output.empty()) checked = refuseClashes("compact", {{output, file}}, {file});
    if (checked != EXIT_OK) return checked;
    std::string problem;
    Compaction compaction;
    PendingFile pending;
    if (options.output.empty()) {
        EditOutcome outcome;
        // A file of no pages is refused, not written as a bare directory.
        if (!(problem = noPagesProblem(readFileStart(file))).empty()) return failedWith("compact", file, problem);
        if (!editCompact(file, options.force, &outcome, options.damaged))
            return failedWith("compact", file, failureText(outcome) + damagedHint(options, outcome.compaction));
        compaction = std::move(outcome.compaction);
        if (outcome.unchanged) {
            status(options, "%s is compact already: %s, %s; nothing written\n", file.c_str(),
                   counted(compaction.layout.pages.size(), "page").c_str(), counted(compaction.before, "byte").c_str());
            return EXIT_OK;
        }
    } else {
        Input input(file);
        Target target;
        if (!input.open(&problem) || !(problem = noPagesProblem(readFileStart(input.path()))).empty())
            return failedWith("compact", input.shown(), problem);
        if (!findOutput(output, {file}, "the input", options.force, &target, &problem))
            return failedWith("compact", outputShown(output), problem);
        problem = replacesManyPages(target, options.force, REPLACES_PAGES);
        if (!problem.empty()) return failedWith("compact", outputShown(output), problem);
        if ((checked = misnamedCopy(options, readFileStart(input.path()), file)) != EXIT_OK) return checked;
        if (!compactInto(input.path(), target, &pending, &compaction, &problem, nullptr, options.damaged))
            return failedWith("compact", input.shown(), problem + damagedHint(options, compaction));
        if (!pending.commit(target, &problem)) return failedWith("compact", outputShown(output), problem);
    }
    const std::string shown = inputShown(file);
    sayLostPages("compact", shown, compaction.lost);
    for (const PageLayout& page : compaction.layout.pages) {
        if (page.damage == PageDamage::OutsidePageData) continue;  // lost, and said so
        if (!page.problem.empty())
            emitf(stderr, "pcxtool compact: %s page %d is damaged (%s): its bytes are copied as they stand\n",
                  shown.c_str(), page.number, page.problem.c_str());
        sayPaletteFinding("compact", shown, page, "they are left out");
    }
    status(options, "%s -> %s: %s, %llu -> %s\n", shown.c_str(), outputShown(output).c_str(),
           counted(compaction.layout.pages.size() - compaction.lost.size(), "page").c_str(),
           static_cast<unsigned long long>(compaction.before), counted(compaction.after, "byte").c_str());
    return EXIT_OK;
}

CLI::App* addCompactOptions(CLI::App* app) {
    CLI::App* command =
        app->add_subcommand("compact",
                            "Writes a copy of a DCX file without the bytes no page uses any more, each page's\n"
                            "bytes copied unchanged, in directory order behind a full directory. A plain PCX\n"
                            "file is copied as it is.\n");
    command->add_option("FILE", given.file, "the PCX or DCX file, or - for stdin (then OUT is stdout unless given)")
        ->required();
    command
        ->add_option("-o", given.output,
                     "where the copy goes, - for stdout; default FILE itself, replaced once the copy "
                     "is complete; a name must fit the copy's kind (.dcx for a DCX file, .pcx for a plain PCX file)")
        ->type_name("OUT");
    keepDamagedOption(command, &given.damaged);
    forceOption(command, &given.force);
    return command;
}

int runCompactCommand(bool quiet) {
    // Stdin is no file to replace: its copy goes to stdout, as a filter's does.
    if (given.file == "-" && given.output.empty()) given.output = "-";
    setStatusLines(&given, quiet, given.output);
    return runCompact(given);
}

}  // namespace

const Command compactCommand = {"compact", "FILE [-o OUT] [--damaged] [--force]",
                                "drop the bytes no page uses any more", addCompactOptions, runCompactCommand};

}  // namespace pcxtool
