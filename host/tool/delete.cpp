// pcxtool delete: a page removed from a DCX file in place.
#include "command.h"
#include "dcx/dcx_format.h"
#include "host/edit/edit.h"

namespace pcxtool {

namespace {

// Implements the delete command: it takes a file and a page from the command line, has the page
// removed in place and reports how many remain. Option parsing fills one static set of options,
// and the run function then works from it, so parsing must come first. Page -1 stands for the last
// page throughout, both in the edit call and in the messages.
struct DeleteOptions : CommonOptions {
    std::string file;
    int32_t page = 0;  // -1: the last page
    bool force = false;
    bool damaged = false;  // keep what a cut file has
};

// What the command line gave.
DeleteOptions given;

int runDelete(const DeleteOptions& options) {
    const std::string& file = options.file;
    int32_t page = options.page;
    // Refused before anything is read, since the result has to go back into the same file.
    if (file == "-")
        return usage("delete",
                     "delete changes FILE in place, and stdin is no file to change; to keep the other pages "
                     "of stdin, use `pcxtool save - OUT --pages PAGES`");
    EditOutcome outcome;
    // A file with no pages to offer is reported here, before the edit is tried.
    std::string none = noPagesProblem(readFileStart(file));
    if (!none.empty()) return failedWith("delete", file, none);
    if (!editDelete(file, page, options.force, &outcome, options.damaged)) {
        // A damaged file's refusal names its own page.
        const bool ofPage = outcome.result != FLT_SUCCESS && outcome.result != FLT_ERR_FORMAT && page != -1;
        // The hint about --damaged is added only if that option was not already given.
        const bool damaged = outcome.kind == HostResult::Format;
        // The page is named only for a result code other than success or FLT_ERR_FORMAT, and only
        // if it was given by number; for 'last' the file alone is named.
        return failedWith(
            "delete", ofPage ? pageSubject(file, page) : file,
            failureText(outcome) + (damaged && !options.damaged ? " (--damaged keeps the pages it has)" : ""));
    }
    sayLostPages("delete", file, outcome.compaction.lost);
    int32_t pages = outcome.pages;
    status(options, "deleted %s of %s; %d page%s left\n",
           page == -1 ? "the last page" : ("page " + std::to_string(page)).c_str(), file.c_str(), pages,
           pages == 1 ? "" : "s");
    return EXIT_OK;
}

// The options are bound to the static given, which must outlive this function because CLI11 writes
// to it later, while parsing.
CLI::App* addDeleteOptions(CLI::App* app) {
    CLI::App* command =
        app->add_subcommand("delete",
                            "Removes page PAGE (from 1, or 'last') from a DCX file of at least two pages. The\n"
                            "file is compacted in the same step, so that every other page loads as before.\n"
                            "A file that lists a page it does not hold (a cut file) is refused unless\n"
                            "--damaged. A file with other hard links is refused unless --force.\n");
    command->add_option("FILE", given.file, "the DCX file")->required();
    parsedOption(
        command, "PAGE",
        [](const std::string& text) {
            // Tested ahead of the number parser, so 'last' becomes -1 while "3" goes on to
            // parsePageNumber.
            if (text == "last") {
                given.page = -1;
                return true;
            }
            return parsePageNumber(text, &given.page);
        },
        "is a page number from 1 to " + std::to_string(DCX_MAX_PAGES) + ", or last", "the page, from 1, or last")
        ->required();
    keepDamagedOption(command, &given.damaged);
    forceOption(command, &given.force);
    return command;
}

int runDeleteCommand(bool quiet) {
    setStatusLines(&given, quiet);
    return runDelete(given);
}

}  // namespace

const Command deleteCommand = {"delete", "FILE PAGE [--damaged] [--force]",
                               "remove a page from a DCX file ('last' for the last)", addDeleteOptions,
                               runDeleteCommand};

}  // namespace pcxtool
