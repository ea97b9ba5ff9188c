/*
 * Stands in for the Windows message box. With a message log set, each box is logged and answered
 * at once, from the script or with the answer that keeps the user's data. Otherwise a scripted
 * answer still wins, then a presenter installed through SetMessageBoxPresenter, then a line on
 * stderr answered with OK.
 */
#include "MessageBox.h"

#include "Automation.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

std::mutex presenterMutex;
MessageBoxPresenter currentPresenter;

// The answer that keeps the user's data for a box without a scripted answer.
int SafeAnswer(UINT type)
{
    // E.g. MB_YESNOCANCEL gives IDCANCEL, MB_YESNO gives IDNO, and MB_OK or any other type gives
    // IDOK.
    switch (type & MB_TYPEMASK) {
    case MB_YESNOCANCEL:
    case MB_OKCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    default: return IDOK;
    }
}

// A scripted answer ("Yes", "No", "Cancel", "OK") for a box with a choice, or 0.
int ScriptedAnswer(UINT type)
{
    // An OK-only box takes no line from the answer file, so scripts list answers only for boxes
    // with a choice.
    if ((type & MB_TYPEMASK) == MB_OK)
        return 0;
    std::optional<std::string> answer = NextScriptedAnswer(kPromptAnswersVariable);
    if (!answer)
        return 0;
    if (*answer == "Yes")
        return IDYES;
    if (*answer == "No")
        return IDNO;
    if (*answer == "OK")
        return IDOK;
    // Any other text, an empty line included, counts as Cancel.
    return IDCANCEL;
}

} // namespace

std::string MessageLogLine(const std::string& text)
{
    std::string line;
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    line += '\n';
    return line;
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter)
{
    std::lock_guard lock(presenterMutex);
    return std::exchange(currentPresenter, std::move(presenter));
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    std::string body = text != nullptr ? text : "";
    std::string title = caption != nullptr ? caption : "";

    if (AutomationScripted(kMessageLogVariable)) {
        if (!AppendToAutomationLog(kMessageLogVariable, MessageLogLine(body)))
            std::fprintf(stderr, "%s: cannot write the message log %s: %s", title.c_str(),
                         std::getenv(kMessageLogVariable), MessageLogLine(body).c_str());
        int scripted = ScriptedAnswer(type);
        return scripted != 0 ? scripted : SafeAnswer(type);
    }
    if (int scripted = ScriptedAnswer(type); scripted != 0)
        return scripted;

    MessageBoxPresenter presenter;
    {
        std::lock_guard lock(presenterMutex);
        // The presenter is copied under the lock and called outside it, so a presenter that shows
        // a box or replaces the presenter does not block on the mutex.
        presenter = currentPresenter;
    }
    if (presenter)
        return presenter(owner, body, title, type);
    std::fprintf(stderr, "%s: %s", title.c_str(), MessageLogLine(body).c_str());
    return IDOK;
}
