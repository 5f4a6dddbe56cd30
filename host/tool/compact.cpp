// pcxtool compact: a copy of a DCX file without the bytes no page uses.
#include "command.h"
#include "host/edit/edit.h"

namespace pcxtool {

namespace {

struct CompactOptions : CommonOptions {
    std::string file;
    std::string output;  // empty: FILE itself
    bool force = false;
};

// What the command line gave.
CompactOptions given;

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
        if (!editCompact(file, options.force, &outcome)) return failedWith("compact", file, outcome.problem);
        compaction = std::move(outcome.compaction);
        if (outcome.unchanged) {
            status(options, "%s is compact already: %zu page%s, %llu bytes; nothing written\n", file.c_str(),
                   compaction.layout.pages.size(), compaction.layout.pages.size() == 1 ? "" : "s",
                   static_cast<unsigned long long>(compaction.before));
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
        if (!compactInto(input.path(), target, &pending, &compaction, &problem))
            return failedWith("compact", input.shown(), problem);
        if (!pending.commit(target, &problem)) return failedWith("compact", outputShown(output), problem);
    }
    for (const PageLayout& page : compaction.layout.pages) {
        if (!page.problem.empty())
            emitf(options.statusTo, "page %d is damaged (%s): its bytes are copied as they stand\n", page.number,
                  page.problem.c_str());
        sayPaletteFinding("compact", file, page, "they are left out");
    }
    status(options, "%s -> %s: %zu pages, %llu -> %llu bytes\n", file.c_str(), outputShown(output).c_str(),
           compaction.layout.pages.size(), static_cast<unsigned long long>(compaction.before),
           static_cast<unsigned long long>(compaction.after));
    return EXIT_OK;
}

CLI::App* addCompactOptions(CLI::App* app) {
    CLI::App* command =
        app->add_subcommand("compact",
                            "Writes a copy of a DCX file without the bytes no page uses any more, each page's\n"
                            "bytes copied unchanged, in directory order behind a full directory. A plain PCX\n"
                            "file is copied as it is.\n");
    command->add_option("FILE", given.file, "the PCX or DCX file")->required();
    command
        ->add_option("-o", given.output,
                     "where the copy goes, - for stdout; default FILE itself, replaced once the copy "
                     "is complete")
        ->type_name("OUT");
    forceOption(command, &given.force);
    return command;
}

int runCompactCommand(bool quiet) {
    setStatusLines(&given, quiet, given.output);
    return runCompact(given);
}

}  // namespace

const Command compactCommand = {"compact", "FILE [-o OUT] [--force]", "drop the bytes no page uses any more",
                                addCompactOptions, runCompactCommand};

}  // namespace pcxtool
