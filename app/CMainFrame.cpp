/*
 * Builds the main window: its icon, menu bar and accelerators from the shared tables, the view
 * that fills it, and the hooks that let the view open settings and ask about unsaved data.
 * OnCommand receives menu and accelerator commands. It drops disabled ones and handles About, Exit
 * and help itself. Other commands go to the document commands, then to the view. Update-UI events
 * take their enabled state from the view. Idle events keep the caption and recent-file entries
 * current, and closing asks about unsaved data first.
 */
#include "CMainFrame.h"

#include "ApplicationCore.h"
#include "Automation.h"
#include "CAboutBox.h"
#include "CHelpWindow.h"
#include "CSettingsDlg.h"
#include "CWaveHarvesterView.h"
#include "MainMenu.h"
#include "ResourceIds.h"
#include "StringTable.h"

#include <glib.h>
#include <wx/accel.h>
#include <wx/cshelp.h>
#include <wx/display.h>
#include <wx/icon.h>
#include <wx/menu.h>

namespace {

// The framework's default frame size before the form shrinks it.
constexpr int kDefaultFrameWidth = 800;
constexpr int kDefaultFrameHeight = 600;

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text); }

} // namespace

// Members are built in declaration order, and m_commands takes m_dialogs. So m_dialogs must be
// declared before m_commands in the class.
CMainFrame::CMainFrame(ApplicationCore& application, CWaveHarvesterDoc& document)
    : wxFrame(nullptr, wxID_ANY, LoadResourceString(AFX_IDS_APP_TITLE), wxDefaultPosition,
              wxSize(kDefaultFrameWidth, kDefaultFrameHeight), kMainFrameStyle),
      m_application(application), m_document(document), m_dialogs(this),
      m_commands(document, m_dialogs, application.recentFiles)
{
    wxIcon icon;
    icon.CopyFromBitmap(LoadProgramBitmap(IDR_MAINFRAME, false));
    SetIcon(icon);
    BuildMenu();

    std::vector<wxAcceleratorEntry> accelerators;
    for (const AcceleratorEntry& entry : MainAccelerators()) {
        int flags = wxACCEL_NORMAL;
        if (entry.modifiers & AcceleratorEntry::control)
            flags |= wxACCEL_CTRL;
        if (entry.modifiers & AcceleratorEntry::shift)
            flags |= wxACCEL_SHIFT;
        // kKeyF1 is the only key code translated; any other key value is passed to wx as it is.
        // For example, Shift with kKeyF1 becomes wxACCEL_SHIFT with WXK_F1.
        accelerators.emplace_back(flags, entry.key == kKeyF1 ? WXK_F1 : entry.key, WxCommandId(entry.command));
    }
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(accelerators.size()), accelerators.data()));

    // The view covers the whole client area and GTK draws the window's own background: an
    // erase of the frame would only build a device context (three look-ups of the desktop's
    // defaults, each through a new GTK window) on every repaint of any control.
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    m_view = new CWaveHarvesterView(this, application);
    m_view->Logic().SetDocument(&document);
    // The view logic and the document point at each other. The destructor clears document.view so
    // the document never keeps a destroyed view.
    document.view = &m_view->Logic();
    // The view's Settings command runs the settings dialog; its result does not matter.
    m_view->Logic().SetSettingsDialog([this] {
        CSettingsDlg settings(this, m_application);
        settings.DoModal();
    });
    // Unsaved-data questions from the view go through the same SaveModified as closing the window.
    m_view->Logic().SetSaveModified([this] { return m_commands.SaveModified(); });

    // Every menu id shares one handler, which maps the id back with CommandOfWxId.
    Bind(wxEVT_MENU, &CMainFrame::OnCommand, this);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateCommand, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
}

CMainFrame::~CMainFrame() { m_document.view = nullptr; }

void CMainFrame::BuildMenu()
{
    auto* menuBar = new wxMenuBar;
    wxMenu* menu = nullptr;
    wxString title;
    // The table is flat. A popup entry starts a menu, and the following items and separators go
    // into it. endPopup then adds the menu to the bar under the title saved at popup. The File
    // menu is found by its exact title text.
    for (const MenuEntry& entry : MainMenu()) {
        switch (entry.kind) {
        case MenuEntry::popup:
            menu = new wxMenu;
            title = entry.text;
            if (title == "&File")
                m_fileMenu = menu;
            break;
        case MenuEntry::item:
            menu->Append(WxCommandId(entry.command), entry.text);
            break;
        case MenuEntry::separator:
            menu->AppendSeparator();
            break;
        case MenuEntry::recentFiles:
            // The recent-files slot starts as a disabled placeholder, and RebuildRecentFiles
            // replaces it on the first idle event.
            menu->Append(WxCommandId(entry.command), entry.text)->Enable(false);
            break;
        case MenuEntry::endPopup:
            menuBar->Append(menu, title);
            menu = nullptr;
            break;
        }
    }
    SetMenuBar(menuBar);
}

void CMainFrame::RebuildRecentFiles()
{
    const std::vector<std::string>& entries = m_application.recentFiles.Entries();
    // This runs on every idle event, so it rebuilds only the first time or when the list has
    // changed since the last rebuild.
    if (m_recentFilesShown && entries == m_shownRecentFiles)
        return;
    m_recentFilesShown = true;
    m_shownRecentFiles = entries;
    // The entries (or the disabled placeholder) stand where the placeholder was.
    size_t position = 0;
    // Removes every recent-file slot present and remembers the index of the first. Entries are
    // inserted back from that index.
    for (size_t i = 0; i < kRecentFileCount; ++i) {
        const int id = WxCommandId(static_cast<UINT>(ID_FILE_MRU_FILE1 + i));
        if (wxMenuItem* item = m_fileMenu->FindItem(id)) {
            if (i == 0)
                m_fileMenu->FindChildItem(id, &position);
            m_fileMenu->Destroy(item);
        }
    }
    if (entries.empty()) {
        // The placeholder keeps the first id, so the next rebuild finds and removes it again.
        m_fileMenu->Insert(position, WxCommandId(ID_FILE_MRU_FILE1), "Recent File")->Enable(false);
        return;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        wxString path = FromUtf8(entries[i]);
        // A literal & is doubled so the menu shows it rather than taking it as a mnemonic, while
        // the leading &N makes the digit the mnemonic. For example, the second entry /a&b.wav
        // becomes "&2 /a&&b.wav".
        path.Replace("&", "&&", true);
        const wxString label = wxString::Format("&%zu ", i + 1) + path;
        m_fileMenu->Insert(position + i, WxCommandId(static_cast<UINT>(ID_FILE_MRU_FILE1 + i)), label);
    }
}

void CMainFrame::RefreshFrame()
{
    // The title is set only when it differs, since this runs on every idle event and after each
    // handled command.
    const wxString caption = FromUtf8(FrameCaption(m_document.GetTitle()));
    if (GetTitle() != caption)
        SetTitle(caption);
    RebuildRecentFiles();
}

void CMainFrame::OnIdle(wxIdleEvent& event)
{
    RefreshFrame();
    event.Skip();
}

void CMainFrame::OnCommand(wxCommandEvent& event)
{
    const UINT command = CommandOfWxId(event.GetId());
    // A disabled command does nothing, also when its accelerator is pressed.
    if (m_view->Logic().CommandEnabled(command) == 0)
        return;
    switch (command) {
    case ID_APP_ABOUT: {
        CAboutBox about(this);
        about.ShowModal();
        break;
    }
    case ID_APP_EXIT:
        Close();
        break;
    case ID_HELP_FINDER:
    case ID_HELP:
    case ID_DEFAULT_HELP: {
        CHelpWindow help(this);
        help.ShowModal();
        break;
    }
    case ID_CONTEXT_HELP: {
        // The help log notes the mode from inside it, once the mouse is captured.
        g_idle_add([](gpointer) -> gboolean { LogContextHelpMode(); return G_SOURCE_REMOVE; }, nullptr);
        wxContextHelp help(this);
        break;
    }
    default:
        // The document commands get the command first. When either handler takes it, the frame
        // refreshes at once rather than waiting for idle. Unhandled commands are skipped so wx can
        // pass them on.
        if (m_commands.OnCommand(command) || m_view->Logic().OnCommand(command)) {
            RefreshFrame();
            break;
        }
        event.Skip();
        break;
    }
}

void CMainFrame::OnUpdateCommand(wxUpdateUIEvent& event)
{
    const UINT command = CommandOfWxId(event.GetId());
    const int enabled = m_view->Logic().CommandEnabled(command);
    // A negative answer leaves the item to wx's default update handling.
    if (enabled < 0) {
        event.Skip();
        return;
    }
    event.Enable(enabled != 0);
    if (command == ID_PAUSE)
        event.SetText(FromUtf8(m_view->Logic().PauseMenuText()));
}

void CMainFrame::OnClose(wxCloseEvent& event)
{
    // Only a close that can be vetoed asks about unsaved data. A forced close destroys the window
    // without asking.
    if (event.CanVeto() && !m_commands.SaveModified()) {
        event.Veto();
        return;
    }
    Destroy();
}
