/*
 * Handles the wave document's file side. Opening reads a wave file's description into fileSize,
 * dataOffset, dataSize and fileFormat; saving writes the document through a ReplacingFileWriter;
 * new resets everything to an empty document. Opening and saving both stop the view's playback and
 * recording first. A CFileException from either one is shown with the path filled in when it names
 * no file. SetPathName stores paths in the absolute form FullPathOf gives, which the title and the
 * recent-file list then use.
 */
#include "CWaveHarvesterDoc.h"

#include "CFileWaveIo.h"
#include "ErrorReporting.h"
#include "MessageBox.h"
#include "RecentFileList.h"
#include "ReplacingFileWriter.h"
#include "StringTable.h"

#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kTitleMarker = " *";

// Shows the framework's prompt for a file exception met while opening or saving.
void ReportLoadSaveException(const CFileException& exception, bool saving)
{
    ShowMessage(DocumentFileErrorText(exception, saving));
}

} // namespace

// Works on text alone, without following links. Example: in /home/u, "../x/./y.wav" becomes
// "/home/u/../x/./y.wav", its parts reduce to home, x, y.wav, and the result is "/home/x/y.wav".
// An empty path comes back empty. When getcwd fails, the relative path comes back unchanged.
std::string FullPathOf(const std::string& path)
{
    if (path.empty())
        return path;
    std::string absolute = path;
    if (path[0] != '/') {
        char folder[4096];
        if (::getcwd(folder, sizeof folder) == nullptr)
            return path;
        absolute = std::string(folder) + "/" + path;
    }
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    // The `<=` test takes the part after the last slash. A trailing or doubled slash gives an
    // empty part, which is skipped.
    while (start <= absolute.size()) {
        std::string::size_type slash = absolute.find('/', start);
        if (slash == std::string::npos)
            slash = absolute.size();
        std::string part = absolute.substr(start, slash - start);
        // A ".." at the root has nothing left to remove and is dropped.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string result;
    for (const std::string& part : parts)
        result += "/" + part;
    // When every part is gone, for example with "/..", the result is the root "/".
    return result.empty() ? "/" : result;
}

CWaveHarvesterDoc::CWaveHarvesterDoc() = default;
CWaveHarvesterDoc::~CWaveHarvesterDoc() = default;

WaveIo& CWaveHarvesterDoc::CaptureFile() const
{
    // An unset source and a source that returns no file both throw file-not-found.
    CFile* file = m_captureFileSource ? m_captureFileSource() : nullptr;
    if (file == nullptr)
        throw CFileException(CFileException::fileNotFound, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // Each call replaces the previous wrapper, so a reference returned earlier is only valid until
    // the next call.
    m_captureIo = std::make_unique<CFileWaveIo>(*file);
    return *m_captureIo;
}

void CWaveHarvesterDoc::StopEngines()
{
    if (view != nullptr) {
        view->StopPlayback();
        view->StopRecording();
    }
}

BOOL CWaveHarvesterDoc::OnNewDocument()
{
    m_strPathName.clear();
    SetModifiedFlag(FALSE);
    // An empty document has no data: its data starts at offset 44 and the file ends there too.
    fileSize = 44;
    dataOffset = 44;
    dataSize = 0;
    fileFormat = FormatRecord{};
    segments[0] = Segment{};
    segments[1] = Segment{};
    position = 0;
    return TRUE;
}

BOOL CWaveHarvesterDoc::OnOpenDocument(const std::string& pathName)
{
    StopEngines();
    formatValid = FALSE;
    formatUnsupported = FALSE;

    CFile file;
    CFileException openError;
    if (!file.Open(pathName, CFile::modeRead | CFile::shareDenyWrite, &openError)) {
        ReportLoadSaveException(openError, false);
        return FALSE;
    }
    // The framework counts the document dirty while it is read: a read that throws leaves a
    // document that the caller replaces by a new one.
    SetModifiedFlag(TRUE);
    try {
        // An empty file is not read, so formatValid stays FALSE and the invalid-format message
        // follows.
        if (file.GetLength() != 0) {
            WaveFileDescription description;
            // The description starts from the current values, and ReadWaveFile's results are
            // copied back only when the format is valid.
            description.fileSize = fileSize;
            description.dataOffset = dataOffset;
            description.dataSize = dataSize;
            description.fileFormat = fileFormat;
            CFileWaveIo io(file);
            ReadWaveFile(io, description);
            formatValid = description.formatValid;
            formatUnsupported = description.formatUnsupported;
            if (formatValid) {
                fileSize = description.fileSize;
                dataOffset = description.dataOffset;
                dataSize = description.dataSize;
                fileFormat = description.fileFormat;
            }
        }
    } catch (const CFileException& exception) {
        file.Abort();
        CFileException named = exception;
        if (named.m_strFileName.empty())
            named.m_strFileName = pathName;
        ReportLoadSaveException(named, false);
        return FALSE;
    }
    file.Abort();
    // The flag is cleared once the read has not thrown. An invalid format then returns FALSE with
    // the flag clear, which tells the caller the document was left as it was.
    SetModifiedFlag(FALSE);

    if (!formatValid) {
        ShowMessage(FormatResourceString(formatUnsupported ? IDS_UNSUPPORTED_WAVE_FORMAT : IDS_INVALID_WAVE_FORMAT,
                                         pathName.c_str()));
        return FALSE;
    }
    position = 0;
    return TRUE;
}

BOOL CWaveHarvesterDoc::OnSaveDocument(const std::string& pathName)
{
    // The modified state is taken on entry; it decides below both whether to write and whether the
    // description is rebuilt.
    const BOOL wasModified = IsModified();
    StopEngines();
    try {
        // The target is committed only after WriteWaveFile has returned, so nothing is committed
        // when writing throws.
        ReplacingFileWriter target(pathName);
        // An opened file saved onto itself (by any of its names) is already what the copy
        // would make; a copy written straight into it would read what it overwrites.
        if (wasModified || !target.Replaces(GetPathName())) {
            WriteWaveFile(target, *this);
            target.Commit();
        }
    } catch (const CFileException& exception) {
        CFileException named = exception;
        if (named.m_strFileName.empty())
            named.m_strFileName = pathName;
        ReportLoadSaveException(named, true);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    // After a modified document is saved, the description follows segments[0]. Example: a segment
    // of 1000 bytes gives dataSize 1000 and fileSize 1044, with data at offset 44.
    if (wasModified) {
        dataOffset = 44;
        dataSize = segments[0].size;
        fileSize = segments[0].size + 44;
        fileFormat = segments[0].format;
    }
    return TRUE;
}

void CWaveHarvesterDoc::SetPathName(const std::string& pathName, bool addToRecentFiles)
{
    m_strPathName = FullPathOf(pathName);
    if (addToRecentFiles && m_recentFiles != nullptr)
        m_recentFiles->Add(m_strPathName);
    // The title becomes the full path without the modified marker; UpdateTitleMarker adds the
    // marker again when needed.
    m_strTitle = m_strPathName;
}

void CWaveHarvesterDoc::UpdateTitleMarker()
{
    const std::size_t markerLength = std::strlen(kTitleMarker);
    // Example: a modified document titled "/a.wav" becomes "/a.wav *". Once it is saved, the
    // trailing " *" is removed. A second call never adds the marker twice.
    const bool marked = m_strTitle.size() >= markerLength &&
                        m_strTitle.compare(m_strTitle.size() - markerLength, markerLength, kTitleMarker) == 0;
    if (IsModified() && !marked)
        m_strTitle += kTitleMarker;
    else if (!IsModified() && marked)
        m_strTitle.erase(m_strTitle.size() - markerLength);
}
