#include "CWaveHarvesterApp.h"

#include "CContextHelpProvider.h"
#include "CMainFrame.h"
#include "CMessageBox.h"
#include "CommandLine.h"
#include "CWaveHarvesterView.h"
#include "MessageBox.h"
#include "ResourceIds.h"
#include "StringTable.h"

#include <cstdio>
#include <csignal>
#include <glib-unix.h>
#include <string>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(CWaveHarvesterApp);

namespace {

// A request to end from outside (the session ending, kill) closes the window as the user would:
// an unsaved recording is asked about, and shutdown stores what it stores on a normal exit.
gboolean OnTerminationSignal(gpointer data)
{
    auto* app = static_cast<CWaveHarvesterApp*>(data);
    if (wxWindow* top = app->GetTopWindow())
        top->Close(false);
    wxWakeUpIdle();
    return G_SOURCE_CONTINUE;
}

} // namespace

void CWaveHarvesterApp::OnAssertFailure(const wxChar* file, int line, const wxChar* function,
                                        const wxChar* condition, const wxChar* message)
{
    std::fprintf(stderr, "WaveHarvester: toolkit assertion %s failed in %s (%s:%d): %s\n",
                 wxString(condition).utf8_str().data(), wxString(function).utf8_str().data(),
                 wxString(file).utf8_str().data(), line, wxString(message).utf8_str().data());
}

// The command line's wave file, made absolute before start-up changes the current folder.
static std::string startUpFile;

bool CWaveHarvesterApp::InitInstance()
{
    SetApplication(&m_core);
    SetAppName(LoadResourceString(AFX_IDS_APP_TITLE));
    SetVendorName(kRegistryCompanyName);
    SetMessageBoxPresenter(PresentMessageBox);
    delete wxHelpProvider::Set(new CContextHelpProvider);

    m_core.LoadStdProfileSettings();
    m_core.InitCaptureAndSettings();

    // The single document with its frame and view.
    m_document.SetCaptureFileSource([this] { return m_core.tempFile.get(); });
    m_document.SetRecentFileList(&m_core.recentFiles);
    m_frame = new CMainFrame(m_core, m_document);
    SetTopWindow(m_frame);

    // The command line: one wave file to open, otherwise a new document.
    bool processed;
    if (!startUpFile.empty())
        processed = m_frame->Commands().OpenDocumentFile(startUpFile) == DocumentCommands::OpenResult::opened;
    else
        processed = m_frame->Commands().NewDocument();
    if (!processed) {
        // The program ends; its start-up work is undone all the same.
        m_frame->Destroy();
        m_frame = nullptr;
        m_core.Shutdown();
        return false;
    }

    m_frame->RefreshFrame();
    m_frame->Show(true);
    // The keyboard starts in the form (its first enabled control, else the form itself), so
    // that the accelerators no menu item carries (F1, Shift+F1) work before the first click.
    m_frame->View().SetFocus();
    m_frame->Update();

    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        m_signalSources.push_back(g_unix_signal_add(signalNumber, OnTerminationSignal, this));

    if (m_core.NeedsSettingsAtStartUp()) {
        wxCommandEvent settings(wxEVT_MENU, WxCommandId(ID_SETTINGS));
        wxQueueEvent(m_frame, settings.Clone());
    }
    return true;
}

int CWaveHarvesterApp::ExitInstance()
{
    for (unsigned source : m_signalSources)
        g_source_remove(source);
    m_signalSources.clear();
    m_core.Shutdown();
    SetMessageBoxPresenter({});
    return wxApp::OnExit();
}

int main(int argc, char** argv)
{
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!line.startWindow) {
        std::fputs(line.standardOutput.c_str(), stdout);
        std::fputs(line.standardError.c_str(), stderr);
        return line.exitCode;
    }
    // A relative name means the file in the folder the program was started from.
    startUpFile = FullPathOf(line.file);

    // The toolkit sees only its own options.
    std::vector<std::string> toolkitArguments{argc > 0 ? argv[0] : "WaveHarvester"};
    toolkitArguments.insert(toolkitArguments.end(), line.toolkitArguments.begin(), line.toolkitArguments.end());
    std::vector<char*> toolkitArgv;
    for (std::string& argument : toolkitArguments)
        toolkitArgv.push_back(argument.data());
    toolkitArgv.push_back(nullptr);
    int toolkitArgc = static_cast<int>(toolkitArguments.size());
    // A start that failed (the command line's file, no display) ends with 1.
    const int exitCode = wxEntry(toolkitArgc, toolkitArgv.data());
    return exitCode < 0 ? 1 : exitCode;
}
