// wh_wait_for STATE [SECONDS]: waits until the world given by the environment
// (WAVEHARVESTER_OBJECT_SCOPE, WAVEHARVESTER_RUNTIME_DIR) is in STATE, so that end-to-end
// scripts go on when something has happened, not after a guessed pause:
//   driver     the capture driver's work window exists (capdrv is serving)
//   recording  the capture area says a recorder wants blocks (Record has taken effect)
//   idle       the capture area says no recorder wants blocks (Stop has taken effect)
//   drained    a recorder wants blocks and has taken every block out of the capture area (what
//              a player has finished playing is in the recording)
// Exit code 0 when the state came, 1 when it did not within SECONDS (default 60), 2 on bad
// arguments or when the capture area cannot be opened.
#include "CaptureArea.h"
#include "CaptureAreaLayout.h"
#include "FileMapping.h"
#include "WindowMessages.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

const BYTE* MapCaptureArea()
{
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kCaptureAreaSize,
                                        kCaptureAreaName);
    if (mapping == nullptr)
        return nullptr;
    return static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kCaptureAreaSize));
}

bool Recording(const BYTE* area)
{
    const auto* header = reinterpret_cast<const CaptureAreaHeader*>(area);
    return __atomic_load_n(&header->recordingEnabled, __ATOMIC_ACQUIRE) != 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string state = argc >= 2 ? argv[1] : "";
    if (argc > 3 || (state != "driver" && state != "recording" && state != "idle" && state != "drained")) {
        std::fprintf(stderr, "usage: %s driver|recording|idle|drained [SECONDS]\n", argv[0]);
        return 2;
    }
    const double seconds = argc == 3 ? std::strtod(argv[2], nullptr) : 60.0;
    std::function<bool()> reached;
    if (state == "driver") {
        reached = [] { return FindWindowA(kWorkWindowClassName, nullptr) != 0; };
    } else {
        const BYTE* area = MapCaptureArea();
        if (area == nullptr) {
            std::fprintf(stderr, "%s: the capture area cannot be opened\n", argv[0]);
            return 2;
        }
        if (state == "drained")
            reached = [area] { return Recording(area) && CaptureArea::First(area) == kListHead; };
        else
            reached = [area, wanted = state == "recording"] { return Recording(area) == wanted; };
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!reached()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "%s: not %s within %g s\n", argv[0], state.c_str(), seconds);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
