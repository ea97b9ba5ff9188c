/*
 * Tests ApplicationCore's start-up and shutdown in an isolated setting: a fake list of wave-out
 * devices, an optional message window that answers like the driver's work window, a per-test
 * registry file, and a cleared set of folder environment variables with a fresh working directory.
 * The cases cover starting without the driver and how the temporary folder is chosen from the
 * environment and the saved setting. They also cover making that folder and its file, where the
 * file dialogs start, an unwritable temporary folder, and a full run from start-up through
 * shutdown to the next start.
 */
#include "ApplicationCore.h"
#include "CaptureConnection.h"
#include "CRegistryKey.h"
#include "FakeWaveOutDevices.h"
#include "Registry.h"
#include "TestEnvironment.h"
#include "WaveOut.h"
#include "WindowMessages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FakeDevices = FakeWaveOutDevices;

// The message start-up shows when no driver is found.
const std::string k136 = "Driver for this program isn't installed. You must install the driver before running this program.";

// A private world with a settable device list, a driver's work window and the environment
// variables that start-up reads.
class ApplicationCoreTest : public ::testing::Test {
protected:
    ApplicationCoreTest()
    {
        // Saves the working directory and every variable start-up reads, unsets them all, and
        // moves into a fresh work folder, so no case sees the caller's environment.
        char folder[4096];
        m_savedDirectory = ::getcwd(folder, sizeof folder);
        for (const char* name : {"TMP", "TEMP", "TMPDIR", "XDG_CACHE_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            m_savedVariables.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        std::filesystem::create_directory(environment.Path("work"));
        ::chdir(environment.Path("work").c_str());
    }
    ~ApplicationCoreTest() override
    {
        // Undoes the constructor: the work window, the device list, each variable restored or
        // unset as it was, and finally the directory.
        if (m_workWindow != 0)
            DestroyWindow(m_workWindow);
        SetWaveOutDeviceList(nullptr);
        for (const auto& [name, value] : m_savedVariables) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        ::chdir(m_savedDirectory.c_str());
    }

    void InstallDriver()
    {
        // Two devices: a real card and the virtual device under the name and version that start-up
        // checks, so the driver counts as installed.
        SetWaveOutDeviceList(std::make_shared<FakeDevices>(std::vector<WaveOutDevice>{
            {"hw:0", "Real Card", 0x0102}, {"waveharvester", kVirtualDeviceName, kVirtualDeviceVersion}}));
        // The work window answers the greeting wParam with kDriverReply95 and anything else with
        // 0.
        m_workWindow = CreateMessageWindow(kWorkWindowClassName, [](HWND, UINT, WPARAM wParam, LPARAM) {
            return static_cast<LRESULT>(wParam == kGreetingWParam ? kDriverReply95 : 0);
        });
    }
    // An empty device list, so no driver is found.
    void NoDevices() { SetWaveOutDeviceList(std::make_shared<FakeDevices>(std::vector<WaveOutDevice>{})); }

    void StoreSetting(const char* name, const std::string& value)
    {
        HKEY key = nullptr;
        // A failed ASSERT_EQ in a helper returns from the helper only; the test goes on.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kProgramKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the string's terminating zero.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
    void StoreNumber(const char* name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kProgramKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }

    TestEnvironment environment;
    HWND m_workWindow = 0;

private:
    std::string m_savedDirectory;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_savedVariables;
};

TEST_F(ApplicationCoreTest, WithoutTheDriverNothingCanBeRecorded)
{
    NoDevices();
    ::setenv("TMP", environment.Folder().c_str(), 1);
    ApplicationCore application;
    application.InitCaptureAndSettings();
    // Exactly one message and no settings dialog; the menu and label texts are loaded even so.
    EXPECT_EQ(environment.Messages(), std::vector<std::string>{k136});
    EXPECT_FALSE(application.driverFound);
    EXPECT_FALSE(application.captureReady);
    EXPECT_FALSE(application.TempFileOpen());
    EXPECT_FALSE(application.NeedsSettingsAtStartUp()) << "no settings dialog is posted";
    EXPECT_EQ(application.peakAreaUse, 56);
    EXPECT_EQ(application.pauseMenuText, "Pa&use\tCtrl+U");
    EXPECT_EQ(application.continueMenuText, "Contin&ue\tCtrl+U");
    EXPECT_EQ(application.unsavedText, "You have unsaved data!");
    EXPECT_EQ(application.monoText, "Mono");
    EXPECT_EQ(application.stereoText, "Stereo");
    application.Shutdown();
}

TEST_F(ApplicationCoreTest, EmptyFoldersTakeTheirDefaults)
{
    // Variables: nullptr is unset; "@" in a value or result stands for the test's folder.
    struct Case {
        const char* name;
        const char* tmp;
        const char* temp;
        const char* tmpdir;
        const char* xdgCache;
        const char* home;
        const char* saved;    // TmpDir in the registry before the start
        const char* expected; // "work" stands for the current directory
    };
    // The expected results show the order of preference: a non-empty TMP, then TEMP, then TMPDIR,
    // then an absolute XDG_CACHE_HOME with waveharvester added, then HOME's .cache/waveharvester,
    // then the current directory. A TmpDir saved in the registry beats them all.
    const Case cases[] = {
        {"TMP", "/from/tmp", "/from/temp", "/from/tmpdir", nullptr, "@/home", nullptr, "/from/tmp"},
        {"TMP empty, TEMP", "", "/from/temp", "/from/tmpdir", nullptr, "@/home", nullptr, "/from/temp"},
        {"TMPDIR", nullptr, nullptr, "/from/tmpdir", "@/xdg", "@/home", nullptr, "/from/tmpdir"},
        {"TMP and TEMP empty, TMPDIR", "", "", "/from/tmpdir", nullptr, "@/home", nullptr, "/from/tmpdir"},
        {"the cache of XDG_CACHE_HOME", nullptr, nullptr, nullptr, "@/xdg", "@/home", nullptr, "@/xdg/waveharvester"},
        {"the cache in HOME", nullptr, nullptr, "", nullptr, "@/home", nullptr, "@/home/.cache/waveharvester"},
        {"a relative XDG_CACHE_HOME is not used", nullptr, nullptr, nullptr, "cache", "@/home", nullptr,
         "@/home/.cache/waveharvester"},
        {"nothing at all", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "work"},
        {"a saved folder stays", "/from/tmp", nullptr, "/from/tmpdir", nullptr, "@/home", "/saved/folder",
         "/saved/folder"},
    };
    const std::string work = environment.Path("work");
    const auto expand = [this](const char* text) {
        std::string value = text;
        if (!value.empty() && value[0] == '@')
            value.replace(0, 1, environment.Folder());
        return value;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the registry file makes each case a first start.
        std::filesystem::remove(environment.RegistryPath());
        NoDevices();
        const std::pair<const char*, const char*> variables[] = {
            {"TMP", c.tmp}, {"TEMP", c.temp}, {"TMPDIR", c.tmpdir}, {"XDG_CACHE_HOME", c.xdgCache}, {"HOME", c.home}};
        for (const auto& [name, value] : variables)
            value != nullptr ? ::setenv(name, expand(value).c_str(), 1) : ::unsetenv(name);
        if (c.saved != nullptr)
            StoreSetting("TmpDir", c.saved);
        ApplicationCore application;
        application.InitCaptureAndSettings();
        EXPECT_EQ(application.settings.TmpDir, std::string(c.expected) == "work" ? work : expand(c.expected));
        // The dialog folders default to the current directory.
        EXPECT_EQ(application.settings.DefDir, work);
        EXPECT_EQ(application.settings.LastUsedDir, work);
        // The defaults were saved at once.
        CRecorderSettings stored;
        stored.Load();
        EXPECT_EQ(stored.TmpDir, application.settings.TmpDir);
        EXPECT_EQ(stored.DefDir, work);
        // No device means no driver, so these runs never create HOME/.cache.
        EXPECT_FALSE(std::filesystem::exists(environment.Path("home/.cache")))
            << "without the driver no temporary file is made, nor its folder";
    }
}

TEST_F(ApplicationCoreTest, TheCacheFolderIsMadeForTheTemporaryFile)
{
    InstallDriver();
    // With SysSounds 1, the run is meant to leave the desktop event sounds alone, unlike the last
    // test.
    StoreNumber("SysSounds", 1);
    ::setenv("HOME", environment.Path("home").c_str(), 1);
    const std::string folder = environment.Path("home/.cache/waveharvester");
    // The first start chooses the folder; a later one finds it cleaned out and makes it again.
    for (const char* run : {"first start", "after the cache was cleaned"}) {
        SCOPED_TRACE(run);
        // Removing the whole home tree makes each pass create the folder chain anew.
        std::filesystem::remove_all(environment.Path("home"));
        ApplicationCore application;
        application.InitCaptureAndSettings();
        EXPECT_TRUE(environment.Messages().empty());
        ASSERT_TRUE(application.TempFileOpen());
        EXPECT_EQ(application.settings.TmpDir, folder);
        EXPECT_EQ(application.tempFileName, folder + "/~WHcd1.tmp");
        EXPECT_TRUE(FileExists(application.tempFileName));
        // Every folder of the chain, HOME included, is made with mode 0700.
        for (const std::string& made : {environment.Path("home"), environment.Path("home/.cache"), folder}) {
            struct stat info;
            ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << made << " is the user's alone";
        }
        application.Shutdown();
        // Shutdown deletes the temporary file.
        EXPECT_FALSE(FileExists(folder + "/~WHcd1.tmp"));
    }
}

TEST_F(ApplicationCoreTest, TheFileDialogsStartInTheChosenFolder)
{
    struct Case {
        DWORD saveDirType;
        const char* expected; // relative to the test folder
    };
    // SaveDirType 1 starts the dialogs in the last used folder; 0 and 2 both start them in the
    // default folder.
    const Case cases[] = {{1, "last"}, {0, "default"}, {2, "default"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saveDirType);
        for (const char* name : {"last", "default"})
            std::filesystem::create_directories(environment.Path(name));
        ::chdir(environment.Path("work").c_str());
        NoDevices();
        StoreSetting("LastUsedDir", environment.Path("last"));
        StoreSetting("DefDir", environment.Path("default"));
        StoreNumber("SaveDirType", c.saveDirType);
        ApplicationCore application;
        application.InitCaptureAndSettings();
        EXPECT_EQ(CurrentDirectory(), environment.Path(c.expected));
    }
    // A folder that is gone leaves the current directory alone.
    ::chdir(environment.Path("work").c_str());
    // A default folder that does not exist leaves the current directory as it was.
    StoreSetting("DefDir", environment.Path("gone"));
    StoreNumber("SaveDirType", 0);
    ApplicationCore application;
    application.InitCaptureAndSettings();
    EXPECT_EQ(CurrentDirectory(), environment.Path("work"));
}

TEST_F(ApplicationCoreTest, AnUnwritableTemporaryFolderAsksForTheSettings)
{
    InstallDriver();
    // A folder that does not exist, with the driver present, so only the temporary file fails.
    StoreSetting("TmpDir", environment.Path("no-such-folder"));
    StoreNumber("SysSounds", 1);
    ApplicationCore application;
    application.InitCaptureAndSettings();
    EXPECT_TRUE(application.driverFound);
    EXPECT_TRUE(application.captureReady);
    const std::vector<std::string> messages = environment.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The message names the file start-up tried to create and the system error.
    EXPECT_EQ(messages[0], "Folder for the temporary files is invalid. Unable to create file \"" +
                               environment.Path("no-such-folder") +
                               "/~WHcd1.tmp\" - system error 3 (The system cannot find the path specified.)");
    EXPECT_FALSE(application.TempFileOpen());
    // Capture is ready, but without the file nothing can be recorded, so start-up asks for the
    // settings.
    EXPECT_TRUE(application.NeedsSettingsAtStartUp());
    application.Shutdown();
}

TEST_F(ApplicationCoreTest, ARunHoldsItsTemporaryFileAndShutdownUndoesTheStartUp)
{
    InstallDriver();
    StoreSetting("TmpDir", environment.Folder());
    // A sound scheme with one event, switched off while the program runs (SysSounds 0).
    HKEY key = nullptr;
    // One event in the current sound scheme, whose sound shutdown must give back.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "AppEvents\\Schemes\\Apps\\.Default\\Ding\\.Current", 0, nullptr,
                              0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The 9 bytes are ding.wav with its terminating zero.
    RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("ding.wav"), 9);
    RegCloseKey(key);

    ApplicationCore application;
    // Loads the recent-file list before start-up, as the next start does below.
    application.LoadStdProfileSettings();
    application.InitCaptureAndSettings();
    EXPECT_TRUE(environment.Messages().empty());
    ASSERT_TRUE(application.TempFileOpen());
    EXPECT_EQ(application.tempFileName, environment.Path("~WHcd1.tmp"));
    EXPECT_TRUE(FileExists(application.tempFileName));
    EXPECT_NE(application.tempFile, nullptr);
    // SysSounds is not stored here, and start-up switches the event sounds off.
    EXPECT_TRUE(application.sounds.soundsSuppressed);
    EXPECT_FALSE(application.NeedsSettingsAtStartUp());

    // The last folder a dialog chose becomes the current directory, which shutdown stores.
    std::filesystem::create_directory(environment.Path("chosen"));
    ::chdir(environment.Path("chosen").c_str());
    // The chosen folder is current at shutdown, so shutdown stores it as LastUsedDir.
    application.recentFiles.Add("/music/a.wav");
    application.Shutdown();
    EXPECT_FALSE(FileExists(environment.Path("~WHcd1.tmp")));
    EXPECT_FALSE(application.sounds.soundsSuppressed);
    CRecorderSettings stored;
    stored.Load();
    EXPECT_EQ(stored.LastUsedDir, environment.Path("chosen"));
    // The registry file's text holds the recent file as File1 and the event's default value again.
    const std::string registry = ReadWholeFile(environment.RegistryPath());
    EXPECT_NE(registry.find("\"File1\"=\"/music/a.wav\""), std::string::npos);
    EXPECT_NE(registry.find("@=\"ding.wav\""), std::string::npos) << "the event's sound is back";

    // The next start reads the list back.
    ApplicationCore next;
    // A new ApplicationCore reads the list back from the stored registry.
    next.LoadStdProfileSettings();
    EXPECT_EQ(next.recentFiles.Entries(), std::vector<std::string>{"/music/a.wav"});
}

} // namespace
