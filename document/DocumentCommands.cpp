/*
 * Runs the File menu commands for the single document: new, open, recent files, save and save as,
 * together with their prompts. OnCommand dispatches each command. SaveModified asks about unsaved
 * changes before new and open. Every save goes through DoSave, which asks for a name when it has
 * none and then calls the document's OnSaveDocument and SetPathName. Opening compares full paths
 * and skips a file already open. After a failed open, it reads the document's modified flag to
 * decide between restoring the earlier state and starting a new document.
 */
#include "DocumentCommands.h"

#include "Files.h"
#include "MessageBox.h"
#include "ResourceIds.h"
#include "StringTable.h"

#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SamePathIgnoringCase(const std::string& a, const std::string& b)
{
    // The comparison is byte by byte and ignores case, so "/A.WAV" and "/a.wav" count as the same
    // file.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string FileNameOf(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Asks whether an existing file is to be replaced; false keeps it.
bool ConfirmReplace(const std::string& path)
{
    const std::string text = path + " already exists.\nDo you want to replace it?";
    // Only Yes replaces the file; any other answer keeps it.
    return MessageBoxA(0, text.c_str(), "Save As", MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

// A file that is missing or cannot be written is saved under a new name.
bool WritableFile(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // The file needs some write bit in its mode and must also pass access(W_OK); a failing stat
    // counts as not writable.
    return (info.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

} // namespace

std::string FrameCaption(const std::string& documentTitle)
{
    return LoadResourceString(AFX_IDS_APP_TITLE) + " - " + documentTitle;
}

std::string FolderOfPath(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return "";
    // Examples: "/x" gives "/", "a/b" gives "a", and "b" gives "".
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool DocumentCommands::OnCommand(UINT command)
{
    // New and Open are handled after the document has passed them on, so the view recomputes
    // its controls before they run; Save and Save As are the document's own, after.
    DocumentView* view = m_document.view;
    switch (command) {
    case ID_FILE_NEW:
        if (view != nullptr)
            view->UpdateControls();
        OnFileNew();
        return true;
    case ID_FILE_OPEN:
        if (view != nullptr)
            view->UpdateControls();
        OnFileOpen();
        return true;
    case ID_FILE_SAVE:
        OnFileSave();
        break;
    case ID_FILE_SAVE_AS:
        OnFileSaveAs();
        break;
    default:
        // Recent-file commands map to indexes 0 to kRecentFileCount - 1 from ID_FILE_MRU_FILE1.
        if (command >= ID_FILE_MRU_FILE1 && command < ID_FILE_MRU_FILE1 + kRecentFileCount) {
            OnOpenRecentFile(command - ID_FILE_MRU_FILE1);
            return true;
        }
        return false;
    }
    // Only Save and Save As get here; the other commands have already returned.
    if (m_document.view != nullptr)
        m_document.view->UpdateControls();
    return true;
}

void DocumentCommands::InitialUpdate()
{
    if (m_document.view != nullptr)
        m_document.view->OnInitialUpdate();
}

BOOL DocumentCommands::NewDocument()
{
    // The untitled title is set before OnNewDocument. When that fails, there is no initial update.
    m_document.SetTitle(LoadResourceString(AFX_IDS_UNTITLED));
    if (!m_document.OnNewDocument())
        return FALSE;
    InitialUpdate();
    return TRUE;
}

void DocumentCommands::OnFileNew()
{
    if (!SaveModified())
        return;
    NewDocument();
}

void DocumentCommands::OnFileOpen()
{
    std::string path;
    if (!m_dialogs.PromptOpenFileName(path))
        return;
    OpenDocumentFile(path);
}

void DocumentCommands::OnOpenRecentFile(std::size_t index)
{
    // An index past the current list is ignored.
    if (index >= m_recentFiles.Entries().size())
        return;
    const std::string path = m_recentFiles.Entries()[index];
    // Only a failed open removes the entry; a cancelled open or a file already open keeps it.
    if (OpenDocumentFile(path) == OpenResult::failed)
        m_recentFiles.Remove(index);
}

DocumentCommands::OpenResult DocumentCommands::OpenDocumentFile(const std::string& path)
{
    const std::string fullPath = FullPathOf(path);
    // An untitled document has an empty path and never matches.
    if (!m_document.GetPathName().empty() && SamePathIgnoringCase(fullPath, m_document.GetPathName()))
        return OpenResult::alreadyOpen;
    if (!SaveModified())
        return OpenResult::cancelled;

    const BOOL wasModified = m_document.IsModified();
    // The flag is cleared so that afterwards it shows whether reading began. Example: when the
    // file cannot be opened, the flag stays FALSE and the earlier flag is restored. When a read
    // throws part-way, the flag is TRUE and a new document replaces the old one.
    m_document.SetModifiedFlag(FALSE);
    if (!m_document.OnOpenDocument(fullPath)) {
        if (!m_document.IsModified()) {
            // The document is as it was.
            m_document.SetModifiedFlag(wasModified);
            if (m_document.view != nullptr)
                m_document.view->UpdateControls();
        } else {
            // Reading failed part-way: the document becomes a new, empty one.
            NewDocument();
        }
        return OpenResult::failed;
    }
    m_document.SetPathName(fullPath);
    InitialUpdate();
    return OpenResult::opened;
}

std::string DocumentCommands::SaveChangesPrompt() const
{
    std::string name;
    if (m_document.GetPathName().empty()) {
        name = m_document.GetTitle();
        if (name.empty())
            name = LoadResourceString(AFX_IDS_UNTITLED);
    } else {
        name = FileNameOf(m_document.GetPathName());
    }
    std::string text = LoadResourceString(AFX_IDP_ASK_TO_SAVE);
    // Only the first "%1" is replaced; without one, the text is used as it is.
    std::string::size_type insert = text.find("%1");
    if (insert != std::string::npos)
        text.replace(insert, 2, name);
    return text;
}

BOOL DocumentCommands::SaveModified()
{
    if (!m_document.IsModified())
        return TRUE;
    const std::string prompt = SaveChangesPrompt();
    // Any answer other than Yes or No, including closing the box, returns FALSE and stops the
    // command that asked.
    switch (MessageBoxA(0, prompt.c_str(), LoadResourceString(AFX_IDS_APP_TITLE).c_str(),
                        MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES: return DoFileSave();
    case IDNO: return TRUE;
    default: return FALSE;
    }
}

BOOL DocumentCommands::DoFileSave()
{
    const std::string path = m_document.GetPathName();
    // A missing or unwritable file goes to the Save As prompt instead of being overwritten.
    if (path.empty() || !WritableFile(path))
        return DoSave("");
    return DoSave(path);
}

std::string DocumentCommands::ProposedName(const std::string& title)
{
    std::string name = title;
    // The name is cut at the first space or any of # % ; / \. Example: "My take 2" becomes "My"
    // plus kDefaultExtension.
    std::string::size_type bad = name.find_first_of(" #%;/\\");
    if (bad != std::string::npos)
        name.erase(bad);
    return name + kDefaultExtension;
}

bool DocumentCommands::PromptSaveAsName(std::string& path)
{
    std::string proposed = path;
    for (;;) {
        std::string chosen = proposed;
        if (!m_dialogs.PromptSaveFileName(chosen))
            return false;
        // The extension is added before the existence check, so the check and the question are
        // about the file actually written.
        chosen = FullPathOf(WithDefaultExtension(chosen));
        if (!Exists(chosen) || ConfirmReplace(chosen)) {
            path = chosen;
            // An accepted name also makes its folder the current directory.
            ChangeToFolderOf(path);
            return true;
        }
        // No: the dialog again, proposing the name that was refused.
        proposed = chosen;
    }
}

BOOL DocumentCommands::DoSave(const std::string& pathName)
{
    std::string newName = pathName;
    if (newName.empty()) {
        newName = m_document.GetPathName();
        // An untitled document proposes a name made from its title.
        if (newName.empty())
            newName = ProposedName(m_document.GetTitle());
        if (!PromptSaveAsName(newName))
            return FALSE;
    }
    if (!m_document.OnSaveDocument(newName))
        return FALSE;
    m_document.SetPathName(newName);
    return TRUE;
}

std::string WithDefaultExtension(const std::string& path)
{
    const std::string name = FileNameOf(path);
    // Any dot in the file name, even a leading one, counts as an extension; dots in folder names
    // do not.
    if (name.find('.') != std::string::npos)
        return path;
    return path + kDefaultExtension;
}

void ChangeToFolderOf(const std::string& path)
{
    const std::string folder = FolderOfPath(FullPathOf(path));
    // The current directory changes only when a folder results.
    if (!folder.empty())
        SetCurrentDirectoryA(folder.c_str());
}
