// The program's entry point: reads the command line, then starts the application shell.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "app/commandLine.h"
#include "app/shell.h"

namespace {

int print(std::FILE* stream, const std::string& text, int exitCode) {
    std::fputs(text.c_str(), stream);
    return exitCode;
}

// What the toolkit says while the application object is being made, held back: when no display
// can be opened, the toolkit would print its own lines and abort, so one line of ours and exit
// code 1 take their place. Once the application exists, the held lines go out as they would have.
std::vector<QString> heldMessages;

void holdStartUpMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(noDisplayText().c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(NO_DISPLAY_EXIT_CODE);
    }
    heldMessages.push_back(qFormatLogMessage(type, context, text));
}

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv) {
    const QtMessageHandler previous = qInstallMessageHandler(holdStartUpMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& message : std::exchange(heldMessages, {})) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
    return application;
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
            return print(stderr, usageErrorText(commandLine), USAGE_ERROR_EXIT_CODE);
        case CommandLine::Action::Run:
            break;
    }
    const size_t shown = std::min(commandLine.files.size(), gifPaths().size());
    for (size_t i = 0; i < shown; ++i) *gifPaths()[i] = commandLine.files[i];
    filesNamed = shown;
    filesNotShown = commandLine.files.size() - shown;
    playMode = commandLine.play;
    // The command line is the program's own: Qt is given none of it.
    int qtArgc = 1;
    const std::unique_ptr<QApplication> application = makeApplication(qtArgc, argv);
    return runTessaview();
}
