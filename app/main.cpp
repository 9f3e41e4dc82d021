// The program's entry point: reads the command line, then starts the application shell.
#include <QApplication>
#include <cstdio>
#include <span>

#include "app/commandLine.h"
#include "app/shell.h"

namespace {

int print(std::FILE* stream, const std::string& text, int exitCode) {
    std::fputs(text.c_str(), stream);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine commandLine =
        parseCommandLine(std::span<const char* const>(argv + 1, static_cast<size_t>(argc - 1)));
    switch (commandLine.action) {
        case CommandLine::Action::Help:
            return print(stdout, helpText(), 0);
        case CommandLine::Action::Version:
            return print(stdout, versionText(), 0);
        case CommandLine::Action::UsageError:
            return print(stderr, usageErrorText(commandLine), 2);
        case CommandLine::Action::Run:
            break;
    }
    for (size_t i = 0; i < commandLine.files.size(); ++i) *gifPaths()[i] = commandLine.files[i];
    // The command line is the program's own: Qt is given none of it.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    return runTessaview();
}
