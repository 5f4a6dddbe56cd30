// The options several of pcxtool's commands declare alike.
#include <CLI/CLI.hpp>
#include <charconv>

#include "command.h"

namespace pcxtool {

void setStatusLines(CommonOptions* options, bool quiet, const std::string& output) {
    options->quiet = quiet;
    // Status lines make way for bytes written to stdout.
    if (!output.empty() && writesStdout(output)) options->statusTo = stderr;
}

CLI::Option* forceOption(CLI::App* command, bool* force) {
    return command->add_flag("--force", *force, "do it anyway where the command would refuse");
}

CLI::Option* keepDamagedOption(CLI::App* command, bool* damaged) {
    return command->add_flag("--damaged", *damaged,
                             "of a file that lists pages it does not hold (a cut file), keep the pages it has, "
                             "and say which are lost");
}

// The lambda given to CLI11 runs while the command line is parsed, after this function has
// returned, so it holds copies of name, take and refusal. Whatever take itself points at must live
// until parsing is done.
CLI::Option* parsedOption(CLI::App* command, const std::string& name, std::function<bool(const std::string&)> take,
                          const std::string& refusal, const std::string& description) {
    return command->add_option_function<std::string>(
        name,
        [name, take, refusal](const std::string& text) {
            // The throw ends the parse, so a value take has half stored on its way to false does
            // not reach a command's run.
            if (!take(text)) throw CLI::ValidationError(name, refusal);
        },
        description);
}

// The text is stored as given, not as numbers: how many pages the file has is known only once it
// is opened, and selectPages then parses the text again.
CLI::Option* pageListOption(CLI::App* command, const std::string& name, std::string* list, const std::string& text) {
    return parsedOption(
               command, name,
               [list](const std::string& given) {
                   // This vector is thrown away; the parse only proves the syntax and that each
                   // number is in range.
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
                   // from_chars reports overflow in ec and stops at the first character that is no
                   // digit, so "12x" leaves ptr short of end and is refused. Neither a leading
                   // blank nor a "+" is skipped.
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
    // The empty description keeps the range out of the help text, where N alone then stands for
    // the value.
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

}  // namespace pcxtool
