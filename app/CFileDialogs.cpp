/*
 * Implements the Open and Save As prompts. Each uses a wx file dialog, or the next scripted path
 * when file-dialog answers are scripted. Open makes the chosen path absolute and moves the current
 * directory to its folder. Save As hands back the chosen path as it is.
 */
#include "CFileDialogs.h"

#include "ApplicationCore.h"
#include "Automation.h"
#include "DocumentCommands.h"

#include <wx/filedlg.h>

namespace {

// Each filter pairs a description with its patterns. The three spellings of the extension help on
// case-sensitive file systems.
constexpr const char* kWaveFilter = "Wave files (*.wav)|*.wav;*.WAV;*.Wav|All Files (*.*)|*";

} // namespace

bool CFileDialogs::PromptOpenFileName(std::string& path)
{
    std::string chosen;
    if (AutomationScripted(kFileDialogAnswersVariable)) {
        // Scripting with no answer left reports a cancel, just as a closed dialog would.
        if (!NextScriptedPath(kFileDialogAnswersVariable, chosen))
            return false;
    } else {
        wxFileDialog dialog(m_parent, "Open", wxString::FromUTF8(CurrentDirectory()), "", kWaveFilter,
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        chosen = dialog.GetPath().utf8_string();
    }
    path = FullPathOf(chosen);
    ChangeToFolderOf(path);
    return true;
}

bool CFileDialogs::PromptSaveFileName(std::string& path)
{
    std::string chosen;
    if (AutomationScripted(kFileDialogAnswersVariable)) {
        if (!NextScriptedPath(kFileDialogAnswersVariable, chosen))
            return false;
    } else {
        // The document commands ask before an existing file is replaced (after adding ".WAV"),
        // and show this dialog again when the answer is No.
        std::string folder = FolderOfPath(path);
        // The separator after the folder is skipped: /a/b.wav starts in /a with the name b.wav. A
        // path without a folder becomes the name, and the dialog starts in the current directory.
        std::string name = path.substr(folder.empty() ? 0 : folder.size() + 1);
        if (folder.empty())
            folder = CurrentDirectory();
        wxFileDialog dialog(m_parent, "Save As", wxString::FromUTF8(folder), wxString::FromUTF8(name), kWaveFilter,
                            wxFD_SAVE);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        chosen = dialog.GetPath().utf8_string();
    }
    path = chosen;
    return true;
}
