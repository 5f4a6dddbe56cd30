// pcxtool's commands as main.cpp runs them from one table: each command's
// file holds its entry, which adds its subcommand, with its arguments and
// options bound to options of its own, and runs the command on them once the
// line is parsed.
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

// Every command, in the order the overview lists them: a new command is its
// file (among pcxtool's sources in host/CMakeLists.txt), defining its entry
// `const Command nameCommand` (its name, synopsis, summary and its own add and
// run functions), and one line here. The list is a
// macro so that this one line both declares the entry, below, and puts it in
// main.cpp's table, in this order (entries that registered themselves as the
// program starts would come in the linker's order); save.cpp holds save,
// merge and split.
#define PCXTOOL_COMMANDS(X) \
    X(info)                 \
    X(extract)              \
    X(save)                 \
    X(merge)                \
    X(split)                \
    X(delete)               \
    X(check)                \
    X(compact)              \
    X(contact)

#define PCXTOOL_DECLARE_COMMAND(name) extern const Command name##Command;
PCXTOOL_COMMANDS(PCXTOOL_DECLARE_COMMAND)
#undef PCXTOOL_DECLARE_COMMAND

// options.cpp: the options several commands declare alike.

// The global --quiet, and status lines on stderr when `output` is stdout.
void setStatusLines(CommonOptions* options, bool quiet, const std::string& output = "");
CLI::Option* forceOption(CLI::App* command, bool* force);
// --damaged of the commands that rewrite a file: a cut file's pages kept, the lost ones said.
CLI::Option* keepDamagedOption(CLI::App* command, bool* damaged);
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
