/*
 * Holds the state that lasts for the whole run and performs the start-up and shutdown steps that
 * need no window. InitCaptureAndSettings first gives back leftover event sounds, then loads the
 * settings and fills empty folders with defaults. It then opens the capture objects and detects
 * the driver; only when capture is ready does it create the temporary capture file and switch
 * system sounds off. Shutdown undoes this once. A file-scope pointer, set by SetApplication and
 * cleared by the destructor, is what GetApplication returns.
 */
#include "ApplicationCore.h"

#include "CRegistryKey.h"
#include "Files.h"
#include "HandleTable.h"
#include "StringTable.h"
#include "TempCaptureFile.h"
#include "UserPaths.h"

#include <cstdlib>

namespace {

// Null until SetApplication runs. GetApplication aborts while it is null.
ApplicationCore* theApplication = nullptr;

std::string EnvironmentValue(const char* name)
{
    char value[32768];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // A result of 0 means the variable is unset or empty. A length at or above the buffer size
    // means the value did not fit, and the call then reports the size it needs. Both cases give an
    // empty string, so the caller moves on to the next source.
    if (length == 0 || length >= sizeof value)
        return "";
    return std::string(value, length);
}

} // namespace

std::string DefaultTempFolder(const std::string& currentDirectory)
{
    // The first variable with a non-empty value wins. For example, with TMP unset and TEMP set to
    // /var/tmp, the result is /var/tmp and TMPDIR is never read.
    for (const char* variable : {"TMP", "TEMP", "TMPDIR"}) {
        std::string folder = EnvironmentValue(variable);
        if (!folder.empty())
            return folder;
    }
    const std::string cache = ProgramCacheFolder();
    return cache.empty() ? currentDirectory : cache;
}

ApplicationCore& GetApplication()
{
    // Any call before SetApplication, or after the registered core is destroyed, ends the process
    // instead of returning a reference to nothing.
    if (theApplication == nullptr)
        std::abort();
    return *theApplication;
}

void SetApplication(ApplicationCore* application) { theApplication = application; }

std::string CurrentDirectory()
{
    char folder[kMaxDirectoryLength + 1];
    DWORD length = GetCurrentDirectoryA(kMaxDirectoryLength, folder);
    // The buffer has one extra slot for the terminator. A length of 260 or more means the path did
    // not fit, so it is treated like a failure and yields an empty string.
    if (length == 0 || length >= kMaxDirectoryLength)
        return "";
    return std::string(folder, length);
}

ApplicationCore::~ApplicationCore()
{
    // A second instance being destroyed leaves the registered one in place.
    if (theApplication == this)
        theApplication = nullptr;
}

std::string ApplicationCore::ProgramKeyPath() { return kProgramKeyPath; }

void ApplicationCore::LoadStdProfileSettings() { recentFiles.ReadList(ProgramKeyPath()); }

void ApplicationCore::InitCaptureAndSettings()
{
    // A run that was killed may have left the desktop's event sounds off; they come back before
    // anything else, this run's own switch-off included.
    GiveBackLeftoverEventSounds();

    settings.Load();
    // The copy taken right after loading is what Save receives, while the defaults below are
    // filled in between.
    CRecorderSettings loaded;
    loaded.CopyFrom(settings);

    std::string current = CurrentDirectory();
    // An unreadable current directory becomes ".", so none of the three folders below stays empty.
    if (current.empty())
        current = ".";
    if (settings.TmpDir.empty())
        settings.TmpDir = DefaultTempFolder(current);
    if (settings.DefDir.empty())
        settings.DefDir = current;
    if (settings.LastUsedDir.empty())
        settings.LastUsedDir = current;
    settings.Save(loaded);

    // The Open and Save As dialogs start in the current directory; a folder that cannot be
    // entered leaves it as it is.
    SetCurrentDirectoryA(settings.SaveDirType == 1 ? settings.LastUsedDir.c_str() : settings.DefDir.c_str());

    peakAreaUse = kInitialPeakAreaUse;
    monoText = LoadResourceString(IDS_MONO);
    stereoText = LoadResourceString(IDS_STEREO);
    pauseMenuText = LoadResourceString(IDS_PAUSE_MENU);
    continueMenuText = LoadResourceString(IDS_CONTINUE_MENU);
    unsavedText = LoadResourceString(IDS_UNSAVED_DATA);

    connection.OpenCaptureObjects();
    connection.workWindow = 0;
    connection.driverReply = 0;
    driverFound = connection.DetectCaptureDriver();
    // Capture needs all of the following: a detected driver, a non-null capture area, a non-zero
    // message and a non-null semaphore. Missing any one means no temporary file is made and system
    // sounds stay on.
    captureReady = driverFound && connection.captureArea != nullptr && connection.captureMessage != 0 &&
                   connection.captureSemaphore != nullptr;

    // This stays invalid when capture is not ready or the file could not be made.
    // NeedsSettingsAtStartUp tells these two cases apart.
    tempFileHandle = INVALID_HANDLE_VALUE;
    if (captureReady) {
        // The cache folder may have been cleaned out since it was chosen: it is made again.
        if (settings.TmpDir == ProgramCacheFolder())
            CreateProgramCacheFolder();
        tempFileHandle = CreateTempCaptureFile(settings.TmpDir, &tempFileName);
    }
    if (tempFileHandle != INVALID_HANDLE_VALUE)
        tempFile = std::make_unique<CFile>(tempFileHandle);

    sounds.soundsSuppressed = false;
    // Sounds are switched off only when capture works and the SysSounds setting is 0.
    if (captureReady && settings.SysSounds == 0)
        SuppressSystemSounds(true, sounds);
}

// True only when capture is ready but no temporary file is open, for example when the temporary
// folder cannot be written to.
bool ApplicationCore::NeedsSettingsAtStartUp() const { return captureReady && !TempFileOpen(); }

void ApplicationCore::AdoptTempFile(HANDLE handle, const std::string& name)
{
    tempFileHandle = handle;
    tempFile = std::make_unique<CFile>(handle);
    tempFileName = name;
}

void ApplicationCore::Shutdown()
{
    // Start-up failure and normal exit both call Shutdown, so a second call must do nothing.
    if (m_shutDown)
        return;
    m_shutDown = true;
    CRecorderSettings before;
    before.CopyFrom(settings);
    // The file dialogs move the current directory, so it becomes LastUsedDir unless it cannot be
    // read.
    std::string current = CurrentDirectory();
    if (!current.empty())
        settings.LastUsedDir = current;
    settings.Save(before);

    connection.CloseCaptureObjects();

    // The handle is marked invalid before the wrapper is dropped, so TempFileOpen is false
    // afterwards.
    if (tempFileHandle != INVALID_HANDLE_VALUE)
        CloseHandle(tempFileHandle);
    tempFileHandle = INVALID_HANDLE_VALUE;
    tempFile.reset();

    SuppressSystemSounds(false, sounds);
    recentFiles.WriteList(ProgramKeyPath());
}
