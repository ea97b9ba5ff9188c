// capdrv: the capture driver's work window service. It owns the one window of the work window
// class, answers WaveHarvester's greeting (the capture message with wParam 1) and re-reads the
// driver's settings when told they changed (wParam 2). While it runs it keeps the virtual device
// as a sink of the user's sound server, where one runs (see ServerSink.h). It also installs the
// virtual playback device into the user's ALSA configuration and removes it again.
#include "CaptureAreaLayout.h"
#include "CaptureConnection.h"
#include "CDeviceChooserWindow.h"
#include "DriverInstallation.h"
#include "Registry.h"
#include "ServerSink.h"
#include "ServiceInstallation.h"
#include "WindowMessages.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "Usage: capdrv [--install | --uninstall | --choose | --version | --help]\n"
    "Without an option, runs the work window of the WaveHarvester capture driver until SIGTERM.\n"
    "  --install     add the virtual playback device \"Playback through WaveHarvester\" to your ALSA\n"
    "                configuration (~/.asoundrc), keeping everything it holds, unless it is installed\n"
    "                for every user; an installed capdrv is also turned on for you and started with\n"
    "                your session\n"
    "  --uninstall   remove exactly what --install added, and the sink \"waveharvester\" from\n"
    "                the sound server; an installed capdrv is turned off for you (neither your\n"
    "                session nor WaveHarvester starts it)\n"
    "  --choose      open the window that makes a playback device the preferred one (ALSA's\n"
    "                default), by a marked block in your ALSA configuration\n"
    "  --version     print the driver's version\n";

// Reads a string value from the driver's key under HKEY_CURRENT_USER. A missing key, a failed
// query and a value that is not REG_SZ all give "", so callers cannot tell an absent setting from
// an empty one.
std::string ReadSetting(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kestrelworks\\WaveHarvester", 0, KEY_QUERY_VALUE, &key) != 0)
        return "";
    char value[512] = {};
    // One byte less than the buffer, so the zero-filled last byte always ends the string: with 512
    // bytes, at most 511 are written and value[511] stays 0.
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    LONG error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return error == 0 && type == REG_SZ ? value : "";
}

// Read overwrites both fields on each call, so a setting that was removed becomes "".
struct DriverSettings {
    std::string realDevice;
    std::string protocolFile;
    void Read()
    {
        realDevice = ReadSetting("RealDevice");
        protocolFile = ReadSetting("RMPFileName");
    }
};

// Runs the work window until SIGTERM or SIGINT; it returns 1 when a window of the class already
// exists or setup fails, and 0 after a signal ends the loop.
int RunWorkWindow()
{
    if (FindWindowA(kWorkWindowClassName, nullptr) != 0) {
        std::fprintf(stderr, "capdrv: the work window is already running for this user\n");
        return 1;
    }
    // The message number comes from registering the name, so WaveHarvester, registering the same
    // name in its own process, gets the same number.
    const UINT captureMessage = RegisterWindowMessageA(kCaptureMessageName);
    if (captureMessage == 0) {
        std::fprintf(stderr, "capdrv: cannot register the capture message\n");
        return 1;
    }
    DriverSettings settings;
    settings.Read();
    ServerSink serverSink;
    // The handler holds settings and serverSink by reference; both outlive the window, which is
    // destroyed before the function returns. Other messages and other wParam values get 0.
    HWND window = CreateMessageWindow(kWorkWindowClassName, [&](HWND, UINT message, WPARAM wParam, LPARAM) {
        if (message != captureMessage)
            return LRESULT{0};
        if (wParam == kGreetingWParam)
            return static_cast<LRESULT>(kDriverReply95);
        if (wParam == kSettingsChangedWParam) {
            // Streams opened from now on forward to the new device.
            settings.Read();
            serverSink.SetRealDevice(settings.realDevice);
            std::fprintf(stderr, "capdrv: settings changed: RealDevice \"%s\", RMPFileName \"%s\"\n",
                         settings.realDevice.c_str(), settings.protocolFile.c_str());
        }
        return LRESULT{0};
    });
    if (window == 0) {
        std::fprintf(stderr, "capdrv: cannot create the work window\n");
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The signals must be blocked before signalfd, or their default action would end the process
    // instead of making the descriptor readable.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    std::string error;
    // A sink that fails to start is only reported; the window still runs and answers greetings.
    if (!serverSink.Start(settings.realDevice, &error))
        std::fprintf(stderr, "capdrv: %s\n", error.c_str());
    std::fprintf(stderr, "capdrv: work window running (pid %d)\n", static_cast<int>(::getpid()));
    for (;;) {
        // Rebuilt on each pass because poll writes revents into the array.
        pollfd waiting[2] = {{MessageQueueDescriptor(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        // An EINTR leaves both revents at zero, so the loop simply waits again; any other poll
        // error leaves the loop and still runs the cleanup below.
        if (::poll(waiting, 2, -1) < 0 && errno != EINTR)
            break;
        // The pending signal is never read from the descriptor; the first SIGTERM or SIGINT ends
        // the loop.
        if (waiting[1].revents & POLLIN)
            break;
        DispatchPendingMessages();
    }
    serverSink.Stop();
    DestroyWindow(window);
    std::fprintf(stderr, "capdrv: stopped\n");
    return 0;
}

} // namespace

// Only argv[1] is examined. Exit codes are 0 on success, 1 when a step fails, and 2 for an unknown
// option.
int main(int argc, char** argv)
{
    const std::string option = argc > 1 ? argv[1] : "";
    if (option == "--help" || option == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (option == "--version") {
        std::printf("capdrv (WaveHarvester capture driver) 1.0, driver version 0x%04X\n", kVirtualDeviceVersion);
        return 0;
    }
    if (option == "--install" || option == "--uninstall") {
        std::string message;
        // The ALSA step, the service step and, for --uninstall, the sink step all run even when an
        // earlier one fails. Each prints its own message, and the exit code is 1 if any of them
        // failed.
        bool ok = option == "--install" ? InstallDriverConfiguration(&message) : UninstallDriverConfiguration(&message);
        std::fprintf(ok ? stdout : stderr, "capdrv: %s\n", message.c_str());
        // message is reused; each step overwrites it before it is printed.
        const DriverService service = CurrentDriverService();
        const bool serviceOk = option == "--install" ? InstallDriverService(service, &message)
                                                     : UninstallDriverService(service, &message);
        std::fprintf(serviceOk ? stdout : stderr, "capdrv: %s\n", message.c_str());
        bool sinkOk = true;
        if (option == "--uninstall") {
            // A capdrv that ran removed its sink when the service stopped; one killed left it.
            // One that still runs (started by hand) keeps its sink until it ends.
            if (FindWindowA(kWorkWindowClassName, nullptr) != 0)
                message = "capdrv still runs; it removes its sink from the sound server when it ends";
            else
                sinkOk = RemoveServerSink(&message);
            std::fprintf(sinkOk ? stdout : stderr, "capdrv: %s\n", message.c_str());
        }
        return ok && serviceOk && sinkOk ? 0 : 1;
    }
    if (option == "--choose") {
        // Passing a count of 1 gives the chooser only the program name, so "--choose" never
        // reaches it as an argument.
        int wxArgc = 1;
        return RunDeviceChooser(wxArgc, argv);
    }
    // An empty option, meaning no arguments, falls through to the work window.
    if (!option.empty()) {
        std::fprintf(stderr, "capdrv: unknown option %s\n%s", option.c_str(), kUsage);
        return 2;
    }
    return RunWorkWindow();
}
