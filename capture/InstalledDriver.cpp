/*
 * Finds the capdrv executable beside the program, starts it detached through `setsid -f`, and then
 * looks for its work window. StartDetached spawns setsid with all three standard streams sent to
 * /dev/null. It waits for that starter to exit and counts success only when it exits with status
 * 0. StartInstalledDriver does nothing when there is no capdrv path or when the turned-off file
 * exists. Otherwise it looks for the window class every kLookAgainAfter until kDriverStartWaitMs
 * has passed, and logs each outcome to stderr.
 */
#include "InstalledDriver.h"

#include "CaptureAreaLayout.h"
#include "InstalledPaths.h"
#include "UserPaths.h"
#include "WindowMessages.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr auto kLookAgainAfter = std::chrono::milliseconds(20);

// Runs `setsid -f capdrv`: capdrv leads a session of its own, so neither a terminal's signals
// nor the program's end reach it, and it is never this process's child.
bool StartDetached(const std::string& capdrv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    const char* arguments[] = {"setsid", "-f", capdrv.c_str(), nullptr};
    pid_t starter = 0;
    const int error =
        posix_spawnp(&starter, "setsid", &actions, nullptr, const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    int status = 0;
    // Only the starter is waited for. A signal interrupting waitpid (EINTR) leads to another wait,
    // and any other error counts as a failed start.
    while (::waitpid(starter, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::string InstalledCapdrv()
{
    return FileBeside(OwnExecutable(), "capdrv");
}

HWND StartInstalledDriver()
{
    const std::string capdrv = InstalledCapdrv();
    if (capdrv.empty() || ::access(DriverTurnedOffFile().c_str(), F_OK) == 0)
        return 0;
    if (!StartDetached(capdrv)) {
        std::fprintf(stderr, "WaveHarvester: cannot start the capture driver %s\n", capdrv.c_str());
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDriverStartWaitMs);
    for (;;) {
        // The window is looked for before the deadline test, so one more look follows every sleep.
        // The last look may come just after the deadline has passed.
        if (const HWND window = FindWindowA(kWorkWindowClassName, nullptr); window != 0) {
            std::fprintf(stderr, "WaveHarvester: started the capture driver %s\n", capdrv.c_str());
            return window;
        }
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(kLookAgainAfter);
    }
    std::fprintf(stderr, "WaveHarvester: the capture driver %s started but showed no work window\n", capdrv.c_str());
    return 0;
}
