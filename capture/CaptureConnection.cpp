/*
 * Links the program to the capture driver through named shared objects: a capture area in shared
 * memory, a registered window message and a semaphore. OpenCaptureObjects must run before
 * DetectCaptureDriver, because Detect sends captureMessage to the driver's work window. Detect
 * accepts the device list only if it holds exactly one virtual device of the expected version and
 * at least one real device. It then finds the work window, or starts the installed driver, and
 * accepts one of two greeting replies. Failures are shown to the user and reported as false, not
 * thrown.
 */
#include "CaptureConnection.h"

#include "ErrorReporting.h"
#include "FileMapping.h"
#include "HandleTable.h"
#include "InstalledDriver.h"
#include "LastError.h"
#include "Semaphore.h"
#include "StringTable.h"
#include "UserPaths.h"
#include "WaveOut.h"
#include "WindowMessages.h"

#include <cstdio>
#include <cstring>

void CaptureConnection::OpenCaptureObjects()
{
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};

    // INVALID_HANDLE_VALUE makes this a memory area rather than a file, and the name lets the
    // driver reach the same area. If the mapping fails, the other objects are still created.
    captureMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                        kCaptureAreaSize, kCaptureAreaName);
    if (captureMapping == nullptr) {
        const DWORD error = GetLastError();
        // A runtime folder that is not the user's own is refused; say which and why.
        const std::string problem = RuntimeDirectoryProblem();
        if (!problem.empty())
            std::fprintf(stderr, "WaveHarvester: %s\n", problem.c_str());
        ReportSystemError(error, "CreateFileMapping");
    } else {
        captureArea = static_cast<BYTE*>(
            MapViewOfFile(captureMapping, FILE_MAP_ALL_ACCESS, 0, 0, kCaptureAreaSize));
        if (captureArea == nullptr)
            ReportSystemError(GetLastError(), "MapViewOfFile");
    }
    captureMessage = RegisterWindowMessageA(kCaptureMessageName);
    if (captureMessage == 0)
        ReportSystemError(GetLastError(), "RegisterWindowMessage");
    // Initial and maximum count of 1: the semaphore starts free and acts as a lock on the area.
    captureSemaphore = CreateSemaphoreA(&attributes, 1, 1, kCaptureSemaphoreName);
    if (captureSemaphore == nullptr)
        ReportSystemError(GetLastError(), "CreateSemaphore");
}

bool CaptureConnection::DetectCaptureDriver()
{
    driverFound = Detect();
    return driverFound;
}

bool CaptureConnection::Detect()
{
    // The device list is read once for the count and every device's capabilities.
    const WaveOutDeviceSnapshot snapshot;
    const UINT devices = waveOutGetNumDevs();
    if (devices == 0) {
        ShowResourceMessage(IDS_DRIVER_NOT_INSTALLED);
        return false;
    }
    int virtualDevices = 0;
    int realBefore = 0;
    int realAfter = 0;
    // Real devices are counted by position relative to the virtual one. With devices [real,
    // virtual, real], realBefore is 1 and realAfter is 1.
    for (UINT id = 0; id < devices; ++id) {
        WAVEOUTCAPSA caps;
        MMRESULT result = waveOutGetDevCapsA(id, &caps, sizeof caps);
        if (result != MMSYSERR_NOERROR) {
            ReportMultimediaError(result, "waveOutGetDevCaps");
            return false;
        }
        // Ends the name even if the device filled all MAXPNAMELEN bytes, so strcmp stays within
        // the array.
        caps.szPname[MAXPNAMELEN - 1] = '\0';
        if (std::strcmp(caps.szPname, kVirtualDeviceName) == 0) {
            ++virtualDevices;
            if (caps.vDriverVersion != kVirtualDeviceVersion) {
                ShowResourceMessage(IDS_INVALID_DRIVER_VERSION);
                return false;
            }
            // The version is checked before the count, so an outdated second copy is reported as a
            // version problem.
            if (virtualDevices == 2) {
                ShowResourceMessage(IDS_MORE_THAN_ONE_DRIVER);
                return false;
            }
        } else if (virtualDevices == 0) {
            ++realBefore;
        } else {
            ++realAfter;
        }
    }
    if (virtualDevices == 0) {
        ShowResourceMessage(IDS_DRIVER_NOT_INSTALLED);
        return false;
    }
    if (realBefore + realAfter == 0) {
        ShowResourceMessage(IDS_NO_REAL_WAVEOUT);
        return false;
    }
    workWindow = FindWindowA(kWorkWindowClassName, nullptr);
    if (workWindow == 0)
        workWindow = StartInstalledDriver(); // an installed driver serves every user, started on first need
    // The reply is taken synchronously. Without a work window, driverReply keeps its earlier
    // value.
    if (workWindow != 0)
        driverReply = static_cast<DWORD>(SendMessageA(workWindow, captureMessage, kGreetingWParam, 0));
    if (driverReply == kDriverReply95)
        return true;
    if (driverReply == kDriverReplyNT) {
        // The NT reply needs a real device ahead of the virtual one. With [virtual, real], the
        // user is told to reinstall. Real devices on both sides pass, with a recommendation.
        if (realBefore == 0) {
            ShowResourceMessage(IDS_REINSTALL_DRIVER);
            return false;
        }
        if (realAfter > 0)
            ShowResourceMessage(IDS_RECOMMEND_REINSTALL);
        return true;
    }
    ShowResourceMessage(IDS_DRIVER_NOT_WORKING);
    return false;
}

void CaptureConnection::CloseCaptureObjects()
{
    // The view is unmapped before its mapping handle is closed. Nulling both makes a repeated call
    // do nothing.
    if (captureArea != nullptr) {
        UnmapViewOfFile(captureArea);
        captureArea = nullptr;
    }
    if (captureMapping != nullptr) {
        CloseHandle(captureMapping);
        captureMapping = nullptr;
    }
}

void CaptureConnection::NotifyDriverSettingsChanged()
{
    // Uses the work window found by Detect. SendMessage returns only after the driver has handled
    // the message, and only then are the devices queried again.
    SendMessageA(workWindow, captureMessage, kSettingsChangedWParam, 0);
    const UINT devices = waveOutGetNumDevs();
    for (UINT id = 0; id < devices; ++id) {
        WAVEOUTCAPSA caps;
        waveOutGetDevCapsA(id, &caps, sizeof caps);
    }
}
