// The command line: tessaview [FILE1 [FILE2 [FILE3]]], --help or --version.
#pragma once

#include <span>
#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    std::vector<std::string> files;  // the first, second and third image's files, as many as given
    std::string problem;             // for a usage error
};

// `arguments` without the program's name.
CommandLine parseCommandLine(std::span<const char* const> arguments);

inline constexpr int MAX_FILES = 3;

std::string helpText();
std::string versionText();
// The problem, the usage line and where to find help.
std::string usageErrorText(const CommandLine& commandLine);
