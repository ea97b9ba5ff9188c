// Answers scripted for automation: a file named by an environment variable holds one answer a
// line; each question takes (and removes) the first line. A question with no scripted answer
// gets none (the caller keeps the user's data).
//   WAVEHARVESTER_PROMPT_ANSWERS       Yes / No / Cancel / OK for the framework's prompts
//   WAVEHARVESTER_FILE_DIALOG_ANSWERS  the file an Open or Save As dialog returns; an empty
//                                      line cancels the dialog
// Logs of what the program shows, one text a line (see MessageLogLine):
//   WAVEHARVESTER_MESSAGE_LOG          every box, answered at once instead of shown (MessageBox.h)
//   WAVEHARVESTER_HELP_LOG             every context help text, shown all the same, and the
//                                      line "(context help)" when Shift+F1 has begun the mode
#pragma once

#include <optional>
#include <string>

constexpr const char* kPromptAnswersVariable = "WAVEHARVESTER_PROMPT_ANSWERS";
constexpr const char* kFileDialogAnswersVariable = "WAVEHARVESTER_FILE_DIALOG_ANSWERS";
constexpr const char* kMessageLogVariable = "WAVEHARVESTER_MESSAGE_LOG";
constexpr const char* kHelpLogVariable = "WAVEHARVESTER_HELP_LOG";

// True when the variable names an answer file (scripting is on for that kind of question).
bool AutomationScripted(const char* variable);

// The next answer of the file named by the variable, or nothing when the variable is unset or
// the file holds no more lines.
std::optional<std::string> NextScriptedAnswer(const char* variable);

// The path a scripted file or folder chooser returns: false when the chooser is cancelled (an
// empty line, or no line left).
bool NextScriptedPath(const char* variable, std::string& path);

// Appends a line to the file named by the variable, in one write, so that lines of several
// processes never interleave; false when the variable is unset or the file cannot be written.
bool AppendToAutomationLog(const char* variable, const std::string& line);

// Notes in the help log that context help mode has begun. Called from inside the mode, once the
// mouse is captured, so that a test's next click is the one that asks for help.
void LogContextHelpMode();
