/*
 * Turns the arguments after the program's name into a CommandLine in a single pass. Help, version
 * and every refusal return at once through Finished, which clears startWindow; UsageError adds the
 * program's name and the usage text and exits with kUsageExitCode. Plain arguments fill the single
 * file slot. Options are looked up in kToolkitOptions, and their value may come after "=" or as
 * the next argument. Each accepted toolkit option is passed on as one "name=value" argument, or as
 * the bare name for a flag.
 */
#include "CommandLine.h"

#include <iterator>

namespace {

constexpr const char* kProgramName = "WaveHarvester";

// GTK's and GDK's standard options, which the toolkit takes out of the command line itself.
struct ToolkitOption {
    const char* name;
    bool takesValue;
};
// Only these names are accepted as options besides -h, --help, --version and "--"; takesValue says
// whether a value must follow.
constexpr ToolkitOption kToolkitOptions[] = {
    {"--display", true}, {"--class", true}, {"--name", true}, {"--gtk-module", true},
    {"--g-fatal-warnings", false}, {"--gdk-debug", true}, {"--gdk-no-debug", true},
    {"--gtk-debug", true}, {"--gtk-no-debug", true},
};

// A CommandLine that ends the program without opening the window, printing output to standard
// output and error to standard error.
CommandLine Finished(int exitCode, std::string output, std::string error)
{
    CommandLine line;
    line.startWindow = false;
    line.exitCode = exitCode;
    line.standardOutput = std::move(output);
    line.standardError = std::move(error);
    return line;
}

CommandLine UsageError(const std::string& problem)
{
    return Finished(kUsageExitCode, "", std::string(kProgramName) + ": " + problem + "\n" + CommandLineUsage());
}

const ToolkitOption* FindToolkitOption(const std::string& name)
{
    for (const ToolkitOption& option : kToolkitOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

} // namespace

std::string CommandLineUsage()
{
    return std::string("Usage: ") + kProgramName +
           " [OPTION]... [FILE]\n"
           "Records the sound that other programs play through \"Playback through WaveHarvester\".\n"
           "FILE, a wave file, is opened at start-up; a relative name means the file in the current folder.\n"
           "\n"
           "  -h, --help             print this help and exit\n"
           "      --version          print the version and exit\n"
           "      --display=DISPLAY  the X display to use (GTK's other standard options are taken too)\n"
           "  --                     end of the options: what follows is a file name\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    bool optionsEnded = false;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        const std::string& text = *argument;
        // "-" alone is a name, as it is for other programs.
        const bool isOption = !optionsEnded && text.size() > 1 && text[0] == '-';
        if (!isOption) {
            if (text.empty())
                return UsageError("an empty file name");
            // For example, "a.wav b.wav" is refused with a message naming b.wav, and nothing is
            // opened.
            if (!line.file.empty())
                return UsageError("only one file can be opened; '" + text + "' is one too many");
            line.file = text;
            continue;
        }
        if (text == "--") {
            optionsEnded = true;
            continue;
        }
        if (text == "-h" || text == "--help")
            return Finished(0, CommandLineUsage(), "");
        if (text == "--version")
            return Finished(0, std::string(kProgramName) + " " + WH_VERSION + "\n", "");

        // With no '=', equals is npos, so name is the whole argument; "--display=:1" gives the
        // name "--display".
        const std::string::size_type equals = text.find('=');
        const std::string name = text.substr(0, equals);
        const ToolkitOption* toolkit = FindToolkitOption(name);
        if (toolkit == nullptr)
            return UsageError("unknown option " + text);
        // A flag given a value, such as "--g-fatal-warnings=1", is refused rather than passed on.
        if (!toolkit->takesValue) {
            if (equals != std::string::npos)
                return UsageError("option " + name + " takes no value");
            line.toolkitArguments.push_back(text);
        } else if (equals != std::string::npos) {
            line.toolkitArguments.push_back(text);
        } else if (std::next(argument) != arguments.end()) {
            ++argument;
            line.toolkitArguments.push_back(name + "=" + *argument);
        } else {
            return UsageError("option " + name + " needs a value");
        }
    }
    return line;
}
