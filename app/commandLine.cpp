#include "app/commandLine.h"

#include <string_view>

namespace {

constexpr std::string_view USAGE = "usage: tessaview [FILE1 [FILE2 [FILE3]]]\n";

CommandLine withAction(CommandLine::Action action, std::string problem = {}) {
    return {action, {}, std::move(problem)};
}

}  // namespace

CommandLine parseCommandLine(std::span<const char* const> arguments) {
    CommandLine commandLine;
    for (const std::string_view argument : arguments) {
        if (argument == "--help") return withAction(CommandLine::Action::Help);
        if (argument == "--version") return withAction(CommandLine::Action::Version);
        if (argument.size() > 1 && argument.front() == '-') {
            return withAction(CommandLine::Action::UsageError,
                              "unknown option '" + std::string(argument) + "'");
        }
        commandLine.files.emplace_back(argument);
    }
    if (commandLine.files.size() > MAX_FILES)
        return withAction(CommandLine::Action::UsageError, "more than three files");
    return commandLine;
}

std::string helpText() {
    return std::string(USAGE) +
           "Plays three animated GIF images in one window, over three squares: FILE1 at\n"
           "(50, 100), FILE2 at (150, 200) and FILE3 at (300, 100), twice its size. Each image\n"
           "not named is a sample that comes with the program.\n"
           "\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n";
}

std::string versionText() {
    return "tessaview " TESSAVIEW_VERSION "\n";
}

std::string usageErrorText(const CommandLine& commandLine) {
    return "tessaview: " + commandLine.problem + "\n" + std::string(USAGE) +
           "Try 'tessaview --help' for more.\n";
}
