// pcxtool: PCX and DCX files for a person, through the filter's exports.
// Exit status 0 on success, 1 on a failure (one line on stderr naming the
// operation and what failed), 2 on a usage error.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "command.h"
#include "host/base/filter_library.h"
#include "host/io/file_io.h"

using namespace pcxtool;

namespace fs = std::filesystem;

namespace {

// Every command, in the overview's order, made from command.h's list.
#define PCXTOOL_TABLE_ENTRY(name) &name##Command,
const Command* const COMMANDS[] = {PCXTOOL_COMMANDS(PCXTOOL_TABLE_ENTRY)};
#undef PCXTOOL_TABLE_ENTRY

const char* const FOOTER =
    "Global options, before or after the command: -q or --quiet drops the status\n"
    "lines; -V or --version prints the version. 'pcxtool help COMMAND' or\n"
    "'pcxtool COMMAND --help' describes a command. Exit status: 0 success,\n"
    "1 failure, 2 usage error.\n";

const Command* findCommand(const std::string& name) {
    for (const Command* command : COMMANDS)
        if (name == command->name) return command;
    return nullptr;
}

std::string overview() {
    std::string text = "usage: pcxtool [--quiet] [--version] COMMAND ARGUMENTS\n\n";
    for (const Command* command : COMMANDS)
        text += std::string("  ") + command->name + " " + command->synopsis + "\n      " + command->summary + "\n";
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
        const Command* command = findCommand(app->get_name());
        std::string description = app->get_description();
        std::replace(description.begin(), description.end(), '\n', ' ');
        return std::string("usage: pcxtool ") + command->name + " " + command->synopsis + "\n" +
               filled(description, 0) + "\n" + make_positionals(app) + make_groups(app, CLI::AppFormatMode::Normal) +
               "\n" + FOOTER;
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

// What went to stdout is output too: a full disk or a closed pipe there is
// a failure, said by the command that wrote it ("" for the help).
int finished(int status, const std::string& command = "") {
    if (fflush(stdout) == 0 && !ferror(stdout)) return status;
    fprintf(stderr, "pcxtool%s%s: stdout could not be written: %s\n", command.empty() ? "" : " ", command.c_str(),
            systemReason().c_str());
    return EXIT_FAILED;
}

// A word as a shell takes it, quoted where it holds anything but plain characters.
std::string shellWord(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./%:=,+@-") ==
            std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The parser would take a word in the command's place that names no command
// for an argument of a command after it, and then miss an argument of that
// command: such a word is refused first. A file there was most likely meant
// as the command's first argument, and is said so with the line meant.
// EXIT_OK when the command comes first (or there is none, which the parser
// refuses itself).
int misplacedWord(const CLI::App& app, int argc, char** argv) {
    // Past the global options, of which --help and --version are answered
    // whatever follows; a value given to one, and short ones run together
    // (-qV), are the parser's to judge.
    int at = 1;
    for (; at < argc && argv[at][0] == '-' && argv[at][1] != 0; ++at) {
        const std::string given = argv[at], option = given.substr(0, given.find('='));
        if (given[1] != '-' && given.size() > 2) return EXIT_OK;
        const CLI::Option* global = app.get_option_no_throw(option);
        if (global == nullptr) {
            fprintf(stderr, "pcxtool: unknown option '%s' (see 'pcxtool --help')\n", option.c_str());
            return EXIT_USAGE;
        }
        if (option != given || global == app.get_help_ptr() || global == app.get_version_ptr()) return EXIT_OK;
    }
    if (at == argc || std::string(argv[at]) == "help" || findCommand(argv[at]) != nullptr) return EXIT_OK;
    const std::string word = argv[at];
    int command = at + 1;
    while (command < argc && findCommand(argv[command]) == nullptr) ++command;
    struct stat about {};
    if (stat(word.c_str(), &about) != 0 || S_ISDIR(about.st_mode)) {
        if (command == argc) return EXIT_OK;  // the parser names it
        fprintf(stderr, "pcxtool: unknown command '%s' (see 'pcxtool --help')\n", word.c_str());
        return EXIT_USAGE;
    }
    std::vector<std::string> meant(argv, argv + argc);
    meant[0] = "pcxtool";
    if (command < argc) {
        meant.erase(meant.begin() + at);
        meant.insert(meant.begin() + command, word);
    } else {
        // No command: the one that takes such a file, and what follows it:
        // an image is saved, a PCX or DCX file described or extracted.
        const bool pages = readFileStart(word).kind != FileKind::Foreign;
        const bool image = argc == at + 2 && !extensionOf(argv[at + 1]).empty() && imageFormatFor(argv[at + 1]) != 0;
        meant.insert(meant.begin() + at, !pages ? "save" : image ? "extract" : "info");
        if (pages && image) meant.insert(meant.end() - 1, "-o");
        if (!pages && argc == at + 1) meant.push_back(fs::path(word).stem().string() + ".pcx");
    }
    std::string line;
    for (const std::string& part : meant) line += (line.empty() ? "" : " ") + shellWord(part);
    const std::string said = word + " is a file, and the command comes first: did you mean `" + line + "`?";
    if (command < argc) return usage(argv[command], said);
    fprintf(stderr, "pcxtool: %s (see 'pcxtool --help')\n", said.c_str());
    return EXIT_USAGE;
}

// Stdin can be read only once: '-' named twice among a command's files is a
// usage error, before anything is read. EXIT_OK when it is not.
int stdinTwice(const CLI::App* command) {
    for (const CLI::Option* option : command->get_options()) {
        if (!option->get_positional()) continue;
        const std::vector<std::string>& given = option->results();
        if (std::count(given.begin(), given.end(), "-") > 1)
            return usage(command->get_name(), "- (stdin) is named more than once, but stdin can be read only once");
    }
    return EXIT_OK;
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

    for (const Command* command : COMMANDS) command->addOptions(&app);
    // An option given twice is a usage error, flags too (CLI11 lets flags repeat unless told), and so is a
    // flag given a value (CLI11 would take --all=3 for --all).
    std::vector<CLI::App*> apps = app.get_subcommands(std::function<bool(CLI::App*)>());
    apps.push_back(&app);
    for (CLI::App* command : apps)
        for (CLI::Option* option : command->get_options())
            option->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
    int misplaced = misplacedWord(app, argc, argv);
    if (misplaced != EXIT_OK) return misplaced;
    // 'pcxtool help' is the overview, 'pcxtool help COMMAND' that command's help.
    if (std::string(argv[1]) == "help") {
        if (argc == 2) {
            fputs(overview().c_str(), stdout);
            return finished(EXIT_OK);
        }
        if (argc == 3 && findCommand(argv[2]) != nullptr) {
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
    const std::string name = app.get_subcommands()[0]->get_name();
    int twice = stdinTwice(app.get_subcommands()[0]);
    if (twice != EXIT_OK) return twice;
    // Every command works through the filter: a library that is missing or
    // lacks an export is one clear failure before the command starts.
    std::string problem;
    if (openFilter(&problem) == nullptr) {
        fprintf(stderr, "pcxtool %s: %s\n", name.c_str(), problem.c_str());
        return EXIT_FAILED;
    }
    return finished(findCommand(name)->run(quiet), name);
}
