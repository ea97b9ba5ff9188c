// The capture driver installed with the program. An installed driver is there for every user
// without a step of the user's own: when its work window is missing at start-up, the program
// starts the installed capdrv (unless the user turned it off with capdrv --uninstall) and waits
// briefly for the window. Run from the build folder there is no installed capdrv, and nothing
// is started.
#pragma once

#include "Win32Types.h"

#include <string>

// How long start-up waits for the work window of a capdrv it started.
constexpr int kDriverStartWaitMs = 5000;

// capdrv in the program's own folder, where the install puts both; "" when there is none.
std::string InstalledCapdrv();

// Starts the installed capdrv in a session of its own (it outlives the program, as a driver
// does) and waits until its work window exists. Returns the window, or 0 when there is no
// installed capdrv, the user turned it off, or no window came within kDriverStartWaitMs.
HWND StartInstalledDriver();
