// The program's command line as a Linux user expects it: one wave file to open, --help and
// --version printed to standard output, an unknown option refused with the usage on standard
// error (exit code 2), "--" ending the options, and GTK's standard options (--display=DISPLAY,
// ...) passed on to the toolkit. Decided before the toolkit starts, so none of this needs a
// display. No wx here.
#pragma once

#include <string>
#include <vector>

// The exit code of a command line that cannot be used.
constexpr int kUsageExitCode = 2;

struct CommandLine {
    // False when the program ends at once (help, version, a usage error) with exitCode, after
    // printing standardOutput and standardError.
    bool startWindow = true;
    int exitCode = 0;
    std::string standardOutput;
    std::string standardError;
    // The wave file to open, as given (empty: a new document).
    std::string file;
    // The toolkit's own options, each as one argument ("--display=:1").
    std::vector<std::string> toolkitArguments;
};

// Reads the arguments after the program's name, in order: the first --help, --version or
// unusable argument decides.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text --help prints.
std::string CommandLineUsage();
