/*
 * Tests CaptureConnection against a fake wave-out device list and a test environment that records
 * each message shown. DetectCaptureDriver is checked on device orders, versions and the work
 * window's answer to the greeting. OpenCaptureObjects is checked on creation failures injected
 * through an environment variable. NotifyDriverSettingsChanged is checked on the notice it sends,
 * and the greeting's wait is checked against a work window whose owner never handles messages.
 * Each test that needs devices installs them with SetWaveOutDeviceList before the calls and resets
 * the list to nullptr afterwards.
 */
#include "CaptureConnection.h"
#include "FakeWaveOutDevices.h"
#include "TestEnvironment.h"
#include "WaveOut.h"
#include "WindowMessages.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using FakeDevices = FakeWaveOutDevices;

// Real devices report version 0x0102. The virtual one reports kVirtualDeviceName with 0x0100 by
// default, the version detection accepts. The broken one's capabilities query fails with
// MMSYSERR_BADDEVICEID.
WaveOutDevice Real(const char* name) { return {"hw:" + std::string(name), name, 0x0102}; }
WaveOutDevice Virtual(UINT version = 0x0100) { return {"waveharvester", kVirtualDeviceName, version}; }
WaveOutDevice Broken() { return {"broken", "Broken", 0x0102, MMSYSERR_BADDEVICEID}; }

// These are the expected message texts; each case lists which of them the environment must have
// recorded, in order.
const std::string k134 = "Invalid driver version.";
const std::string k135 = "More than one driver for this program is installed. Extra one must be uninstalled.";
const std::string k136 = "Driver for this program isn't installed. You must install the driver before running this program.";
const std::string k137 = "There is no real waveout audio driver on you computer.";
const std::string k138 = "You must uninstall (remove) the driver for this program, reboot you computer and install the driver again.";
const std::string k139 =
    "Recommend you to uninstall (remove) the driver for this program, reboot you computer and install the "
    "driver again, otherwise this program can work with not all of installed waveout sound drivers.";
const std::string k140 = "Driver isn't working properly.";

} // namespace

TEST(CaptureConnection, DetectionJudgesDevicesAndTheGreeting)
{
    struct Case {
        const char* name;
        std::vector<WaveOutDevice> devices;
        std::optional<LRESULT> answer; // the work window's answer; none: no work window
        bool messageRegistered;
        bool found;
        std::vector<std::string> messages;
    };
    // With kDriverReplyNT, the virtual device's place decides. Placed first, it is refused with
    // k138. In the middle, it is found with warning k139. Placed last, it is found silently. A
    // version other than 0x0100 on any virtual device gives k134. A failed capabilities read is
    // reported alone with its multimedia error, and detection fails.
    const Case cases[] = {
        {"no devices", {}, kDriverReply95, true, false, {k136}},
        {"only real devices", {Real("A"), Real("B")}, kDriverReply95, true, false, {k136}},
        {"only the virtual device", {Virtual()}, kDriverReply95, true, false, {k137}},
        {"two virtual devices", {Real("A"), Virtual(), Virtual()}, kDriverReply95, true, false, {k135}},
        {"wrong version", {Real("A"), Virtual(0x0101)}, kDriverReply95, true, false, {k134}},
        {"wrong version on the second virtual device", {Real("A"), Virtual(), Virtual(0x0101)},
         kDriverReply95, true, false, {k134}},
        {"virtual first, answer 9C", {Virtual(), Real("A")}, kDriverReplyNT, true, false, {k138}},
        {"virtual first, answer 9B", {Virtual(), Real("A")}, kDriverReply95, true, true, {}},
        {"real, virtual, real, answer 9C", {Real("A"), Virtual(), Real("B")}, kDriverReplyNT, true, true, {k139}},
        {"real, real, virtual, answer 9C", {Real("A"), Real("B"), Virtual()}, kDriverReplyNT, true, true, {}},
        {"no work window", {Real("A"), Virtual()}, std::nullopt, true, false, {k140}},
        {"any other answer", {Real("A"), Virtual()}, 0x23DF949D, true, false, {k140}},
        {"message number 0", {Real("A"), Virtual()}, kDriverReply95, false, false, {k140}},
        {"capabilities cannot be read", {Real("A"), Broken(), Virtual()}, kDriverReply95, true, false,
         {"Unexpected multimedia error 2 in the \"waveOutGetDevCaps\" function (MMSYSERR_BADDEVICEID - "
          "device ID out of range)"}},
    };
    for (const Case& c : cases) {
        TestEnvironment environment;
        auto devices = std::make_shared<FakeDevices>(c.devices);
        SetWaveOutDeviceList(devices);
        CaptureConnection connection;
        // A zero captureMessage stands for a failed registration. Detection then gets no usable
        // answer, so driverReply stays 0 and k140 is shown.
        connection.captureMessage = c.messageRegistered ? RegisterWindowMessageA(kCaptureMessageName) : 0;
        // The window procedure registers the same name on its own and so gets the same number,
        // which lets it recognise the greeting even when the connection's captureMessage was left
        // at 0.
        const UINT registered = RegisterWindowMessageA(kCaptureMessageName);
        HWND window = 0;
        if (c.answer) {
            // The work window answers the greeting (the registered message, wParam 1) only.
            window = CreateMessageWindow(kWorkWindowClassName, [&](HWND, UINT message, WPARAM wParam, LPARAM) {
                return message == registered && wParam == kGreetingWParam ? *c.answer : LRESULT{0};
            });
            ASSERT_NE(window, 0u);
        }
        EXPECT_EQ(connection.DetectCaptureDriver(), c.found) << c.name;
        EXPECT_EQ(connection.driverFound, c.found) << c.name;
        // Detection must take the count and all capabilities from one reading. The extra
        // waveOutGetNumDevs call shows that the fake counts every read rather than returning a
        // cached list.
        EXPECT_EQ(devices->reads, 1) << c.name << ": the count and every device's capabilities from one reading";
        waveOutGetNumDevs();
        EXPECT_EQ(devices->reads, 2) << c.name << ": a later call reads the list again";
        EXPECT_EQ(environment.Messages(), c.messages) << c.name;
        // The work window is looked for and greeted only after the device checks passed.
        const bool greeted = c.messages.empty() || c.messages[0] == k138 || c.messages[0] == k139 ||
                             c.messages[0] == k140;
        if (greeted) {
            EXPECT_EQ(connection.workWindow, window) << c.name;
            // The answer is stored as a DWORD. With no work window or no registered message it
            // must stay 0.
            DWORD expected = c.answer && c.messageRegistered ? static_cast<DWORD>(*c.answer) : 0;
            EXPECT_EQ(connection.driverReply, expected) << c.name;
        }
        if (window != 0)
            DestroyWindow(window);
    }
    SetWaveOutDeviceList(nullptr);
}

TEST(CaptureConnection, OpensTheObjectsAndReportsEachFailure)
{
    struct Case {
        const char* name;
        const char* failures;
        std::vector<std::string> messages;
    };
    // Each failures entry is "Function:error", separated by commas. The first case shows that a
    // failed mapping does not stop the semaphore from being tried, and each failure is reported
    // with its code and the system's text.
    const Case cases[] = {
        {"all created", "", {}},
        {"mapping fails, the rest is still tried", "CreateFileMappingA:8,CreateSemaphoreA:5",
         {"Unexpected error 8 in the \"CreateFileMapping\" function (Not enough storage is available to "
          "process this command.)",
          "Unexpected error 5 in the \"CreateSemaphore\" function (Access is denied.)"}},
        {"view fails", "MapViewOfFile:8",
         {"Unexpected error 8 in the \"MapViewOfFile\" function (Not enough storage is available to "
          "process this command.)"}},
        {"message fails", "RegisterWindowMessageA:1450",
         {"Unexpected error 1450 in the \"RegisterWindowMessage\" function (Insufficient system resources "
          "exist to complete the requested service.)"}},
    };
    for (const Case& c : cases) {
        TestEnvironment environment;
        ::setenv("WAVEHARVESTER_FAIL_CALLS", c.failures, 1);
        CaptureConnection connection;
        connection.OpenCaptureObjects();
        ::unsetenv("WAVEHARVESTER_FAIL_CALLS");
        EXPECT_EQ(environment.Messages(), c.messages) << c.name;
        const std::string failures = c.failures;
        EXPECT_EQ(connection.captureMapping == nullptr, failures.find("CreateFileMapping") != std::string::npos) << c.name;
        // "Map" also matches CreateFileMapping, so captureArea is expected to be null when either
        // the mapping or the view fails.
        EXPECT_EQ(connection.captureArea == nullptr, failures.find("Map") != std::string::npos) << c.name;
        EXPECT_EQ(connection.captureMessage == 0, failures.find("RegisterWindowMessage") != std::string::npos) << c.name;
        EXPECT_EQ(connection.captureSemaphore == nullptr, failures.find("CreateSemaphore") != std::string::npos) << c.name;
        // After closing, the area and the mapping are null whether or not they were created.
        connection.CloseCaptureObjects();
        EXPECT_EQ(connection.captureArea, nullptr);
        EXPECT_EQ(connection.captureMapping, nullptr);
    }
}

TEST(CaptureConnection, SettingsNoticeReachesTheWorkWindow)
{
    TestEnvironment environment;
    CaptureConnection connection;
    connection.captureMessage = RegisterWindowMessageA(kCaptureMessageName);
    std::vector<WPARAM> received;
    connection.workWindow = CreateMessageWindow(kWorkWindowClassName, [&](HWND, UINT message, WPARAM wParam, LPARAM) {
        if (message == connection.captureMessage)
            received.push_back(wParam);
        return LRESULT{0};
    });
    // The broken device makes capability queries fail during the notice. The empty message list
    // below shows that such failures are not reported.
    SetWaveOutDeviceList(std::make_shared<FakeDevices>(std::vector<WaveOutDevice>{Real("A"), Broken()}));
    connection.NotifyDriverSettingsChanged();
    SetWaveOutDeviceList(nullptr);
    // Exactly one notice reaches the work window, carrying kSettingsChangedWParam.
    EXPECT_EQ(received, (std::vector<WPARAM>{kSettingsChangedWParam}));
    EXPECT_TRUE(environment.Messages().empty()); // capability results are ignored
    DestroyWindow(connection.workWindow);
}

TEST(CaptureConnection, WorkWindowThatNeverAnswersCountsAsNoAnswer)
{
    TestEnvironment environment;
    ::setenv("WAVEHARVESTER_SEND_TIMEOUT_MS", "300", 1);
    SetWaveOutDeviceList(std::make_shared<FakeDevices>(std::vector<WaveOutDevice>{Real("A"), Virtual()}));
    // The child writes one byte once its window exists, so detection cannot run before the window
    // is there and fail for another reason.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t stuck = ::fork();
    // The window belongs to a separate process that only sleeps in pause, so a message sent to it
    // can end only by timing out.
    if (stuck == 0) {
        HWND window = CreateMessageWindow(kWorkWindowClassName, [](HWND, UINT, WPARAM, LPARAM) { return LRESULT{0}; });
        char ok = window != 0;
        (void)::write(ready[1], &ok, 1);
        for (;;)
            ::pause(); // owns the window but never handles a message
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    CaptureConnection connection;
    connection.captureMessage = RegisterWindowMessageA(kCaptureMessageName);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.DetectCaptureDriver());
    // The greeting's wait has a limit of a few seconds; only a wait without end fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The stuck window is still found, but with no answer driverReply stays 0 and the result
    // matches the no-window case, k140.
    EXPECT_NE(connection.workWindow, 0u);
    EXPECT_EQ(connection.driverReply, 0u);
    EXPECT_EQ(environment.Messages(), std::vector<std::string>{k140});
    ::kill(stuck, SIGKILL);
    ::waitpid(stuck, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    SetWaveOutDeviceList(nullptr);
    ::unsetenv("WAVEHARVESTER_SEND_TIMEOUT_MS");
}
