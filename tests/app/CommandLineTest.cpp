/*
 * Runs ParseCommandLine over a table of argument lists and checks every field of the CommandLine
 * it returns: whether the window starts, the exit code, the text for standard output and standard
 * error, the single file to open, and the arguments passed on to the toolkit. Help and version
 * print to standard output and exit with 0. Refusals exit with 2 and print their message to
 * standard error.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLineTest, EachCommandLineStartsTheWindowOrEndsWithItsOutput)
{
    const std::string usage = CommandLineUsage();
    // Every refusal's error text is its own message, then a line break, then the whole usage text,
    // so each expected error is built by appending this string.
    const std::string refused = "\n" + usage;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool startWindow;
        int exitCode;
        std::string output;
        std::string error;
        std::string file;
        std::vector<std::string> toolkit;
    };
    // Order decides several cases. After "--" every later word is a file name. The first decisive
    // option wins, so --version ignores a later unknown option, while -x before --help is refused.
    // "--display :7" is joined into "--display=:7", and "--class=Recorder" is kept as given.
    const Case cases[] = {
        {"nothing: a new document", {}, true, 0, "", "", "", {}},
        {"a file", {"take1.wav"}, true, 0, "", "", "take1.wav", {}},
        {"a file named like an option after --", {"--", "--help"}, true, 0, "", "", "--help", {}},
        {"- is a name", {"-"}, true, 0, "", "", "-", {}},
        {"--help", {"--help"}, false, 0, usage, "", "", {}},
        {"-h", {"-h"}, false, 0, usage, "", "", {}},
        {"--help after a file", {"take1.wav", "--help"}, false, 0, usage, "", "", {}},
        {"--version", {"--version"}, false, 0, "WaveHarvester 1.0\n", "", "", {}},
        {"the first decisive option wins", {"--version", "--bogus"}, false, 0, "WaveHarvester 1.0\n", "", "", {}},
        {"an unknown option", {"--bogus"}, false, 2, "", "WaveHarvester: unknown option --bogus" + refused, "", {}},
        {"an unknown short option", {"-x", "--help"}, false, 2, "", "WaveHarvester: unknown option -x" + refused, "",
         {}},
        {"--help with a value", {"--help=yes"}, false, 2, "", "WaveHarvester: unknown option --help=yes" + refused,
         "", {}},
        {"two files", {"a.wav", "b.wav"}, false, 2, "",
         "WaveHarvester: only one file can be opened; 'b.wav' is one too many" + refused, "", {}},
        {"an empty name", {""}, false, 2, "", "WaveHarvester: an empty file name" + refused, "", {}},
        {"the toolkit's display, both forms", {"--display", ":7", "take.wav", "--class=Recorder"}, true, 0, "", "",
         "take.wav", {"--display=:7", "--class=Recorder"}},
        {"a toolkit flag", {"--g-fatal-warnings"}, true, 0, "", "", "", {"--g-fatal-warnings"}},
        {"a toolkit flag with a value", {"--g-fatal-warnings=1"}, false, 2, "",
         "WaveHarvester: option --g-fatal-warnings takes no value" + refused, "", {}},
        {"a toolkit option without its value", {"--display"}, false, 2, "",
         "WaveHarvester: option --display needs a value" + refused, "", {}},
        {"toolkit options end with --", {"--", "--display=:7"}, true, 0, "", "", "--display=:7", {}},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to any failure inside the loop, because the expectations
        // themselves do not carry it.
        SCOPED_TRACE(c.name);
        const CommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.startWindow, c.startWindow);
        EXPECT_EQ(line.exitCode, c.exitCode);
        EXPECT_EQ(line.standardOutput, c.output);
        EXPECT_EQ(line.standardError, c.error);
        EXPECT_EQ(line.file, c.file);
        EXPECT_EQ(line.toolkitArguments, c.toolkit);
    }
    // rfind from position 0 matches only at the start, so this checks that the usage text begins
    // with its Usage line.
    EXPECT_EQ(usage.rfind("Usage: WaveHarvester [OPTION]... [FILE]\n", 0), 0u) << usage;
}

} // namespace
