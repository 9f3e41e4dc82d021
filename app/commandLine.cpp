/*
 * Turns the program's arguments into a CommandLine and composes the texts that answer them.
 * Parsing gathers files and options from left to right, but the first help, version or unknown
 * option ends it at once with a result of its own. The text functions only return strings; the
 * caller picks the stream and the exit code.
 */
#include "app/commandLine.h"

#include <string_view>

namespace {

// Ends in a newline because helpText and usageErrorText both append their next line straight after
// it.
constexpr std::string_view USAGE =
    "usage: tessaview [--as-stored] [--] [FILE1 [FILE2 [FILE3 ...]]]\n";
// Has no newline, since both of its users put it in the middle of a sentence.
constexpr std::string_view RUN_WITHOUT_DISPLAY = "xvfb-run tessaview [FILE...]";

// Starts from a default CommandLine, so files and options read before the deciding argument are
// dropped.
CommandLine withAction(CommandLine::Action action, std::string problem = {}) {
    CommandLine commandLine;
    commandLine.action = action;
    commandLine.problem = std::move(problem);
    return commandLine;
}

}  // namespace

CommandLine parseCommandLine(std::span<const char* const> arguments) {
    CommandLine commandLine;
    bool optionsEnded = false;
    for (const std::string_view argument : arguments) {
        // Tested before anything else, so that later arguments are never read as options: "-- --
        // -h" names two files, "--" and "-h".
        if (optionsEnded) {
            commandLine.files.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // The first deciding argument wins: "--help --bogus" shows the help, while "--bogus
        // --help" is a usage error.
        if (argument == "--help" || argument == "-h") return withAction(CommandLine::Action::Help);
        if (argument == "--version") return withAction(CommandLine::Action::Version);
        // Holds for every file, whether named before or after it, and giving it twice changes
        // nothing.
        if (argument == "--as-stored") {
            commandLine.play.asStored = true;
            continue;
        }
        // The size test lets a lone "-" through as a file name and keeps front() from being called
        // on an empty argument, which is also kept as a file.
        if (argument.size() > 1 && argument.front() == '-') {
            return withAction(CommandLine::Action::UsageError,
                              "unknown option '" + std::string(argument) + "'");
        }
        commandLine.files.emplace_back(argument);
    }
    // No arguments at all give the Run action with an empty file list, which is not an error.
    return commandLine;
}

std::string helpText() {
    // The places, the number of files and the exit codes are written out in this text, so a change
    // to IMAGE_PLACES, MAX_FILES or the exit code constants needs one here too.
    return std::string(USAGE) +
           "Plays three animated GIF images in one window, over three squares: FILE1 at\n"
           "(50, 100), FILE2 at (150, 200) and FILE3 at (300, 100), twice its size. Each image\n"
           "not named is a sample that comes with the program. Of more than three files,\n"
           "the first three play and a notice says that the others are not shown.\n"
           "\n"
           "A file that does not load gives the notice \"Could not load gif.\", and a line\n"
           "on standard error says which file and why.\n"
           "\n"
           "Keys:\n"
           "  Space           pause every image, or play them on from the frames they show\n"
           "                  (once, however long it is held); the title says \"paused\"\n"
           "  Right, .        while paused, move every image on by one frame\n"
           "  Left, ,         while paused, move every image back by one frame\n"
           "  Ctrl+Q, Ctrl+W  end the program, as File > Exit does\n"
           "  Alt+?, Alt+/    show the About box\n"
           "\n"
           "Options:\n"
           "      --as-stored  play the files as stored, as browsers do: every frame, each\n"
           "                   for its stored delay (100 ms below 20 ms), as many times as\n"
           "                   the file's loop count says (once without one), stopping on\n"
           "                   the last frame; GIF87a files play too. Without it, a file\n"
           "                   plays the images of its first 128 blocks, each delay on a\n"
           "                   100 ms tick, for ever, and a GIF87a file is refused\n"
           "  -h, --help       show this help and exit\n"
           "      --version    show the version and exit\n"
           "      --           end the options: every argument after it is a file, even one\n"
           "                   that begins with '-'\n"
           "\n"
           "Exit status:\n"
           "  0  the window was closed, or --help or --version was given\n"
           "  1  no display could be opened (without one, run it on a virtual X server:\n"
           "     " +
           std::string(RUN_WITHOUT_DISPLAY) +
           "), or the display went away\n"
           "  2  usage error: an unknown option\n";
}

std::string versionText() {
    // TESSAVIEW_VERSION must be a macro for a string literal, because the three pieces are joined
    // by the compiler.
    return "tessaview " TESSAVIEW_VERSION "\n";
}

std::string usageErrorText(const CommandLine& commandLine) {
    // The problem comes without a prefix or newline: for "-x" the first line reads "tessaview:
    // unknown option '-x'".
    return "tessaview: " + commandLine.problem + "\n" + std::string(USAGE) +
           "Try 'tessaview --help' for more.\n";
}

std::string noDisplayText() {
    return "tessaview: no display could be opened; run it on a desktop, or on a virtual X server "
           "with '" +
           std::string(RUN_WITHOUT_DISPLAY) + "'\n";
}
