// pcxtool's commands as main.cpp runs them from one table: each command's
// file adds its subcommand, with its arguments and options bound to options
// of its own, and runs the command on them once the line is parsed.
#pragma once

#include <stdint.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "tool.h"

namespace pcxtool {

struct Command {
    const char* name;
    const char* synopsis;  // for the overview and the command's help
    const char* summary;
    // Adds the subcommand to the program's line.
    CLI::App* (*addOptions)(CLI::App* app);
    // The command run on its parsed options, given the global --quiet; the exit status.
    int (*run)(bool quiet);
};

// Each command's file (save.cpp holds save, merge and split).
CLI::App* addInfoOptions(CLI::App* app);
int runInfoCommand(bool quiet);
CLI::App* addExtractOptions(CLI::App* app);
int runExtractCommand(bool quiet);
CLI::App* addSaveOptions(CLI::App* app);
int runSaveCommand(bool quiet);
CLI::App* addMergeOptions(CLI::App* app);
int runMergeCommand(bool quiet);
CLI::App* addSplitOptions(CLI::App* app);
int runSplitCommand(bool quiet);
CLI::App* addDeleteOptions(CLI::App* app);
int runDeleteCommand(bool quiet);
CLI::App* addCheckOptions(CLI::App* app);
int runCheckCommand(bool quiet);
CLI::App* addCompactOptions(CLI::App* app);
int runCompactCommand(bool quiet);
CLI::App* addContactOptions(CLI::App* app);
int runContactCommand(bool quiet);

// options.cpp: the options several commands declare alike.

// The global --quiet, and status lines on stderr when `output` is stdout.
void setStatusLines(CommonOptions* options, bool quiet, const std::string& output = "");
CLI::Option* forceOption(CLI::App* command, bool* force);
// An option or argument whose text `take` parses into its destination; text
// it does not take is a usage error saying `refusal`.
CLI::Option* parsedOption(CLI::App* command, const std::string& name, std::function<bool(const std::string&)> take,
                          const std::string& refusal, const std::string& description);
// --page or --pages as a range list such as 2-4,7.
CLI::Option* pageListOption(CLI::App* command, const std::string& name, std::string* list, const std::string& text);
CLI::Option* maxPixelsOption(CLI::App* command, uint64_t* maxPixels);
void filesOptions(CLI::App* command, FilesOptions* options);
void selectionOptions(CLI::App* command, PageSelection* selection, const char* pageText, const char* allText);

}  // namespace pcxtool
