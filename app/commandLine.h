// The command line: tessaview [--as-stored] [--] [FILE1 [FILE2 [FILE3 ...]]], -h (--help) or
// --version. An unknown option is a usage error; after "--" every argument is a file. Files past
// the third are kept, for the player to say it does not show them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "display/playMode.h"

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    std::vector<std::string> files;  // every file given, the first, second and third image's first
    std::string problem;             // for a usage error
    PlayMode play;                   // how every image is played: --as-stored
};

// `arguments` without the program's name.
CommandLine parseCommandLine(std::span<const char* const> arguments);

inline constexpr int MAX_FILES = 3;

// The exit codes besides 0: no display could be opened (or it went away), and a usage error.
inline constexpr int NO_DISPLAY_EXIT_CODE = 1;
inline constexpr int USAGE_ERROR_EXIT_CODE = 2;

std::string helpText();
std::string versionText();
// The problem, the usage line and where to find help.
std::string usageErrorText(const CommandLine& commandLine);
// One line: no display could be opened, and how to run the program without one.
std::string noDisplayText();
