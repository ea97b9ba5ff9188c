/*
 * Sets up or undoes capdrv's start with the user's session. CurrentDriverService gathers the paths
 * and the systemctl to use, and InstallDriverService or UninstallDriverService act on that
 * description. Install first deletes the turned-off marker file. It then runs systemctl --user
 * enable --now when the user's systemd manager answers, and otherwise writes an XDG autostart
 * entry carrying kAutostartMark. Uninstall writes the marker, disables the unit and deletes only
 * an autostart entry that carries the mark, joining the outcome of each step into one message. Run
 * spawns each command and waits for it to exit.
 */
#include "ServiceInstallation.h"
#include "InstalledPaths.h"
#include "UserPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp so each spawned command gets capdrv's own environment variables.
extern char** environ;

const char* const kDriverServiceUnit = "waveharvester-capdrv.service";

namespace {

// Marks the autostart entries capdrv wrote, so a file of the user's own is never replaced.
constexpr const char* kAutostartMark = "X-WaveHarvester-Added-By=capdrv --install";

// Runs a command and returns its exit status (-1 when it cannot run). A quiet command's output
// is dropped; otherwise it reaches the user as systemctl's own messages.
int Run(const std::vector<std::string>& command, bool quiet)
{
    // The pointers borrow from `command`, which outlives the spawn; posix_spawnp only needs the
    // non-const type and does not write through it.
    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t child = 0;
    // posix_spawnp searches PATH for a bare name, so the systemctl setting may be either a name or
    // a full path; it returns an error number instead of setting errno.
    const int error = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    // A wait interrupted by a signal is retried; a child ended by a signal counts as failure (-1).
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// systemd manages this user's services when its user manager answers.
bool SystemdIsTheServiceManager(const DriverService& service)
{
    // show-environment exits with 0 only when the user manager is reachable; quiet, so a failed
    // probe prints nothing.
    return Run({service.systemctl, "--user", "show-environment"}, true) == 0;
}

// A desktop entry's Exec value for one program path, quoted where the path needs it.
std::string ExecValue(const std::string& path)
{
    // A plain path such as /usr/bin/capdrv is used as it is; /opt/my apps/capdrv becomes "/opt/my
    // apps/capdrv" in quotes.
    if (path.find_first_of(" \t\"'\\`$;&|<>()*?#~=%") == std::string::npos)
        return path;
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += "\\\\"; // the shell-style escape, itself escaped for the desktop file
        // % starts a field code in Exec, so a literal % is written as %%.
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

// Creates the folders of a file's path that are missing (mode 0700).
void MakeFoldersOf(const std::string& file)
{
    const std::string folder = file.substr(0, file.rfind('/'));
    // Creates each parent prefix after the leading slash in turn; mkdir failing because a folder
    // already exists is ignored.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
}

bool IsOurAutostartEntry(const std::string& path, bool* exists)
{
    // exists is true when the file opens; the mark is then searched for in its whole text.
    std::ifstream in(path);
    *exists = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return *exists && text.str().find(kAutostartMark) != std::string::npos;
}

bool WriteAutostartEntry(const DriverService& service, std::string* message)
{
    bool exists = false;
    // Only a file that exists without the mark is refused; a missing file or one of ours is
    // (re)written.
    if (!IsOurAutostartEntry(service.autostartFile, &exists) && exists) {
        *message = service.autostartFile + " is not one capdrv wrote; it stays as it is";
        return false;
    }
    MakeFoldersOf(service.autostartFile);
    // The entry is written beside the target and renamed over it, so the session never reads a
    // half-written entry.
    const std::string temporary = service.autostartFile + ".waveharvester-tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=WaveHarvester capture driver\n"
               "Comment=Serves the playback device \"Playback through WaveHarvester\"\n"
               "Exec=" << ExecValue(service.capdrvPath) << "\n"
               "NoDisplay=true\n"
            << kAutostartMark << "\n";
        if (!out) {
            *message = "cannot write " + temporary + ": " + std::strerror(errno);
            return false;
        }
    }
    if (::rename(temporary.c_str(), service.autostartFile.c_str()) != 0) {
        *message = "cannot write " + service.autostartFile + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    *message = "capdrv starts with your next session (" + service.autostartFile + "); run capdrv to start it now";
    return true;
}

// Turns the installed driver off for the user, or on again; "" or what failed.
std::string SetTurnedOff(const DriverService& service, bool off)
{
    if (service.turnedOffFile.empty())
        return "";
    if (!off) {
        // A marker that is already gone counts as success.
        if (::unlink(service.turnedOffFile.c_str()) != 0 && errno != ENOENT)
            return "cannot remove " + service.turnedOffFile + ": " + std::strerror(errno);
        return "";
    }
    MakeFoldersOf(service.turnedOffFile);
    std::ofstream out(service.turnedOffFile, std::ios::trunc);
    out << "capdrv --uninstall turned the WaveHarvester capture driver off for this user: neither the\n"
           "session nor WaveHarvester starts capdrv. capdrv --install turns it on again.\n";
    // Closing first flushes the text, so write errors show in the stream state checked next.
    out.close();
    if (!out)
        return "cannot write " + service.turnedOffFile + ": " + std::strerror(errno);
    return "";
}

} // namespace

DriverService CurrentDriverService()
{
    DriverService service;
    service.capdrvPath = OwnExecutable();
    // A copy counts as installed only when the user unit file sits beside the executable.
    service.installed = !FileBeside(service.capdrvPath, WH_UNIT_BESIDE_CAPDRV).empty();
    const char* systemctl = std::getenv("WAVEHARVESTER_SYSTEMCTL");
    // An empty WAVEHARVESTER_SYSTEMCTL is treated as unset.
    service.systemctl = systemctl != nullptr && *systemctl != '\0' ? systemctl : "systemctl";
    service.autostartFile = UserConfigFolder() + "/autostart/waveharvester-capdrv.desktop";
    if (service.installed)
        service.turnedOffFile = DriverTurnedOffFile();
    return service;
}

bool InstallDriverService(const DriverService& service, std::string* message)
{
    if (!service.installed) {
        *message = "this capdrv runs from its build folder: the session does not start it (make run does)";
        return true;
    }
    // The marker is removed before anything starts capdrv, because the unit respects the marker.
    if (const std::string failed = SetTurnedOff(service, false); !failed.empty()) {
        *message = failed;
        return false;
    }
    if (SystemdIsTheServiceManager(service)) {
        if (Run({service.systemctl, "--user", "enable", "--now", kDriverServiceUnit}, false) != 0) {
            *message = std::string("systemctl --user enable --now ") + kDriverServiceUnit + " failed";
            return false;
        }
        *message = std::string("enabled and started ") + kDriverServiceUnit + ", your systemd user service";
        return true;
    }
    // Without a systemd user manager, the autostart entry starts capdrv with the next session
    // only.
    return WriteAutostartEntry(service, message);
}

bool UninstallDriverService(const DriverService& service, std::string* message)
{
    std::string done;
    bool ok = true;
    // Each later step still runs after a failure; ok only records that something failed.
    if (service.installed && !service.turnedOffFile.empty()) {
        const std::string failed = SetTurnedOff(service, true);
        done = failed.empty() ? "turned off for you: neither your session nor WaveHarvester starts capdrv (" +
                                    service.turnedOffFile + ")"
                              : failed;
        ok = failed.empty();
    }
    if (service.installed && SystemdIsTheServiceManager(service)) {
        if (Run({service.systemctl, "--user", "disable", "--now", kDriverServiceUnit}, false) == 0) {
            done += (done.empty() ? "" : "; ") + std::string("disabled and stopped ") + kDriverServiceUnit;
        } else {
            done += (done.empty() ? "" : "; ") + std::string("systemctl --user disable --now ") + kDriverServiceUnit +
                    " failed";
            ok = false;
        }
    }
    bool exists = false;
    // Checked even for a build-folder copy, so an entry left from an earlier install is still
    // removed.
    if (IsOurAutostartEntry(service.autostartFile, &exists)) {
        if (::unlink(service.autostartFile.c_str()) != 0) {
            done += (done.empty() ? "" : "; ") + ("cannot remove " + service.autostartFile + ": " + std::strerror(errno));
            ok = false;
        } else {
            done += (done.empty() ? "removed " : "; removed ") + service.autostartFile;
        }
    }
    *message = done.empty() ? "the session does not start capdrv; nothing to undo" : done;
    return ok;
}
