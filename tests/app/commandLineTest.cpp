// The command line: files, the two informational options, playing as stored, and usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commandLine.h"

namespace {

using Action = CommandLine::Action;

// Each row is parsed on its own and compared in full, so a row also pins what must stay unset. The
// arguments leave out the program name: an empty list is a plain run without files.
TEST(CommandLine, TakesFilesOrOneOptionUntilDoubleDashAndRefusesUnknownOptions) {
    struct Case {
        std::vector<const char*> arguments;
        Action action;
        // Empty for every action but Run, even when a file came first: "a.gif" then "-h" expects
        // Help and no files.
        std::vector<std::string> files;
        // Rows that leave this out still check it: "--as-stored" followed by "--help" expects Help
        // with the flag false.
        bool asStored = false;
    };
    // The parser sets no limit of three files: the row of four expects all four back. A lone "-"
    // counts as a file, while "-hv" is refused rather than split into two short options.
    const Case cases[] = {
        {{}, Action::Run, {}},
        {{"a.gif"}, Action::Run, {"a.gif"}},
        {{"/x/a.gif", "b.gif", "C:\\c.gif"}, Action::Run, {"/x/a.gif", "b.gif", "C:\\c.gif"}},
        {{"-"}, Action::Run, {"-"}},
        {{"a", "b", "c", "d"}, Action::Run, {"a", "b", "c", "d"}},
        {{"--help"}, Action::Help, {}},
        {{"a.gif", "-h"}, Action::Help, {}},
        {{"a.gif", "--version"}, Action::Version, {}},
        {{"--verbose"}, Action::UsageError, {}},
        {{"-platform", "offscreen"}, Action::UsageError, {}},
        {{"-hv"}, Action::UsageError, {}},
        // "--" ends the options: what follows is a file, whatever it looks like.
        {{"--", "-x.gif"}, Action::Run, {"-x.gif"}},
        {{"a.gif", "--", "--help", "--", "-h"}, Action::Run, {"a.gif", "--help", "--", "-h"}},
        {{"--"}, Action::Run, {}},
        {{"--", "a.gif", "--version"}, Action::Run, {"a.gif", "--version"}},
        {{"--verbose", "--", "a.gif"}, Action::UsageError, {}},
        // --as-stored stands anywhere among the files, before "--".
        {{"--as-stored"}, Action::Run, {}, true},
        {{"a.gif", "--as-stored", "b.gif"}, Action::Run, {"a.gif", "b.gif"}, true},
        {{"--", "--as-stored"}, Action::Run, {"--as-stored"}, false},
        {{"--as-stored=1"}, Action::UsageError, {}},
        {{"--as-stored", "--help"}, Action::Help, {}},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        std::string shown;
        for (const char* argument : c.arguments) shown += std::string(" ") + argument;
        // Names the row in any failure below; the row without arguments would otherwise leave a
        // blank trace.
        SCOPED_TRACE(shown.empty() ? "(none)" : shown);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.files, c.files);
        EXPECT_EQ(line.play.asStored, c.asStored);
        // Checks both directions: a usage error must state a problem, and any other action must
        // leave it empty.
        EXPECT_EQ(line.problem.empty(), c.action != Action::UsageError);
    }
}

TEST(CommandLine, UsageErrorsNameTheProblemAndTheUsage) {
    const char* unknown[] = {"--verbose"};
    const std::string text = usageErrorText(parseCommandLine(unknown));
    // Searches for the phrase instead of comparing the whole text, so wording around it may
    // change; a failure prints the full text.
    EXPECT_NE(text.find("unknown option '--verbose'"), std::string::npos) << text;
    EXPECT_NE(text.find("usage: tessaview [--as-stored] [--] [FILE1 [FILE2 [FILE3 ...]]]"),
              std::string::npos)
        << text;
    // Compared exactly, final newline included, so a new version number has to be changed here
    // too.
    EXPECT_EQ(versionText(), "tessaview 1.0\n");
}

}  // namespace
