/*
 * Tests installing and uninstalling the driver service against a fake systemctl, a shell script
 * written into a temporary folder. Each test builds a DriverService from a capdrv path, an
 * installed flag, the systemctl path, an autostart file and, where set, a turned-off marker. It
 * then calls InstallDriverService and UninstallDriverService in that order and checks which files
 * exist afterwards. Where the fake systemctl ran, it also checks the exact sequence of calls it
 * logged. The cases cover a user managed by systemd, a user without a systemd user manager, a
 * build folder, an autostart entry the user wrote, the unit's condition path and a failing
 * systemctl.
 */
#include "ServiceInstallation.h"
#include "UserPaths.h"
#include "TestEnvironment.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A systemctl that records its arguments and answers "show-environment" with the given status
// (0: systemd is the user's service manager).
std::string FakeSystemctl(const TestEnvironment& environment, int managerStatus)
{
    const std::string path = environment.Path("systemctl");
    // The script appends its arguments as one line to systemctl.log. It exits with managerStatus
    // only when its second argument is show-environment, so "--user show-environment" reports
    // whether systemd manages the user while enable and disable always succeed. The log is
    // compared whole below, so the order and number of calls matter.
    WriteWholeFile(path, "#!/bin/sh\necho \"$*\" >>\"" + environment.Path("systemctl.log") + "\"\n"
                         "[ \"$2\" = show-environment ] && exit " + std::to_string(managerStatus) + "\nexit 0\n");
    ::chmod(path.c_str(), 0755);
    // The chmod 0755 above makes the script executable, which it must be since this path is what
    // the code under test runs as systemctl.
    return path;
}

} // namespace

TEST(ServiceInstallation, SessionStartsTheInstalledCapdrvThroughSystemdOrAutostart)
{
    struct Case {
        const char* name;
        bool installed;
        int managerStatus;
        const char* calls;     // what systemctl was asked, install then uninstall
        bool autostartEntry;   // install wrote the autostart entry
    };
    // With status 0, install enables the unit and uninstall disables it. With status 1, each asks
    // only show-environment and the autostart entry is used instead. In a build folder (installed
    // false), neither systemctl nor the autostart folder is touched.
    const Case cases[] = {
        {"installed, systemd manages the user", true, 0,
         "--user show-environment\n--user enable --now waveharvester-capdrv.service\n"
         "--user show-environment\n--user disable --now waveharvester-capdrv.service\n",
         false},
        {"installed, no systemd user manager", true, 1, "--user show-environment\n--user show-environment\n", true},
        {"build folder", false, 0, "", false},
    };
    for (const Case& c : cases) {
        TestEnvironment environment;
        DriverService service;
        // The space in the path lets the check below see that the autostart Exec line quotes it.
        service.capdrvPath = "/opt/wave harvester/bin/capdrv";
        service.installed = c.installed;
        service.systemctl = FakeSystemctl(environment, c.managerStatus);
        service.autostartFile = environment.Path("config/autostart/waveharvester-capdrv.desktop");
        // Turned off by an earlier --uninstall: --install turns an installed driver on again.
        service.turnedOffFile = environment.Path("config/waveharvester/capdrv-off");
        // The folder must exist before the off marker can be written into it.
        std::filesystem::create_directories(environment.Path("config/waveharvester"));
        WriteWholeFile(service.turnedOffFile, "off\n");
        std::string message;
        ASSERT_TRUE(InstallDriverService(service, &message)) << c.name << ": " << message;
        // Install removes the off marker only for an installed driver; in the build folder case it
        // stays. The marker is then deleted, so the check after uninstalling sees only what
        // UninstallDriverService wrote.
        EXPECT_EQ(FileExists(service.turnedOffFile), !c.installed) << c.name;
        ::unlink(service.turnedOffFile.c_str());
        EXPECT_EQ(FileExists(service.autostartFile), c.autostartEntry) << c.name;
        if (c.autostartEntry) {
            const std::string entry = ReadWholeFile(service.autostartFile);
            EXPECT_NE(entry.find("\nExec=\"/opt/wave harvester/bin/capdrv\"\n"), std::string::npos) << entry;
            EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
            // A second install over the entry install itself wrote must succeed, unlike an entry
            // of the user's own in the next test. It also asks show-environment once more, which
            // the log check below appends.
            ASSERT_TRUE(InstallDriverService(service, &message)) << c.name << ": installing twice";
        }
        ASSERT_TRUE(UninstallDriverService(service, &message)) << c.name << ": " << message;
        EXPECT_FALSE(FileExists(service.autostartFile)) << c.name;
        // Off for this user: neither the session (the unit's condition) nor WaveHarvester starts it.
        EXPECT_EQ(FileExists(service.turnedOffFile), c.installed) << c.name;
        // The log is missing when systemctl never ran, as in the build folder case, and then
        // compares as empty.
        const std::string log = FileExists(environment.Path("systemctl.log")) ? ReadWholeFile(environment.Path("systemctl.log")) : "";
        if (c.autostartEntry)
            EXPECT_EQ(log, std::string(c.calls).append("--user show-environment\n")) << c.name; // the second install asked too
        else
            EXPECT_EQ(log, c.calls) << c.name;
    }
}

TEST(ServiceInstallation, AnAutostartEntryOfTheUsersOwnIsNeverReplacedOrRemoved)
{
    TestEnvironment environment;
    DriverService service;
    service.capdrvPath = "/usr/bin/capdrv";
    service.installed = true;
    service.systemctl = FakeSystemctl(environment, 1);
    service.autostartFile = environment.Path("waveharvester-capdrv.desktop");
    // The entry has its own Name and Exec line, as a user would write it. Status 1 above makes
    // install take the autostart path.
    const std::string own = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/capdrv --my-way\n";
    WriteWholeFile(service.autostartFile, own);
    std::string message;
    // Install refuses to overwrite the entry and says why. Uninstall still succeeds and leaves the
    // file byte for byte as it was.
    EXPECT_FALSE(InstallDriverService(service, &message));
    EXPECT_NE(message.find("not one capdrv wrote"), std::string::npos) << message;
    EXPECT_TRUE(UninstallDriverService(service, &message)) << message;
    EXPECT_EQ(ReadWholeFile(service.autostartFile), own);
}

TEST(ServiceInstallation, TheUnitTestsTheFileThatTurnsTheDriverOff)
{
    // The unit's condition names the path DriverTurnedOffFile gives, through systemd's %E.
    TestEnvironment environment;
    // XDG_CONFIG_HOME is saved and afterwards restored, or unset again if it was unset, so later
    // tests see the environment as it was.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", environment.Path("config").c_str(), 1);
    // With XDG_CONFIG_HOME set, the off marker lies under it, at waveharvester/capdrv-off.
    EXPECT_EQ(DriverTurnedOffFile(), environment.Path("config") + "/waveharvester/capdrv-off");
    if (saved != nullptr)
        ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    const std::string unit = ReadWholeFile(UNIT_FILE_PATH);
    // In systemd's ConditionPathExists a leading "!" negates the test, so the unit starts only
    // while that marker is absent.
    EXPECT_NE(unit.find("\nConditionPathExists=!%E/waveharvester/capdrv-off\n"), std::string::npos) << unit;
}

TEST(ServiceInstallation, AFailingSystemctlIsReported)
{
    TestEnvironment environment;
    const std::string systemctl = environment.Path("systemctl");
    WriteWholeFile(systemctl, "#!/bin/sh\n[ \"$2\" = show-environment ] && exit 0\nexit 1\n");
    ::chmod(systemctl.c_str(), 0755);
    // Aggregate initialisation sets capdrvPath, installed, systemctl and autostartFile in that
    // order; turnedOffFile keeps its default.
    DriverService service{"/usr/bin/capdrv", true, systemctl, environment.Path("autostart.desktop")};
    std::string message;
    // show-environment succeeds, so install takes the systemd path, and the failing enable must
    // come back as false with the command named in the message.
    EXPECT_FALSE(InstallDriverService(service, &message));
    EXPECT_NE(message.find("enable --now waveharvester-capdrv.service failed"), std::string::npos) << message;
    // Disable fails the same way, and no autostart entry is written in place of the unit.
    EXPECT_FALSE(UninstallDriverService(service, &message));
    EXPECT_FALSE(FileExists(service.autostartFile));
}
