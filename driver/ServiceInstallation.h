// Starting the driver's work window service (capdrv) with the user's session. An installed
// capdrv runs for every user: the package enables its user unit for all, and WaveHarvester starts
// it when its work window is missing. capdrv --uninstall turns it off for the user (the file
// DriverTurnedOffFile, which the unit and WaveHarvester respect), capdrv --install on again.
// Besides, where systemd is the user's service manager, --install enables the installed user
// unit for the user and starts it; elsewhere it writes an XDG autostart entry for the user;
// --uninstall undoes exactly that. capdrv run from its build folder has no installed unit and
// leaves the session alone (make run starts it).
#pragma once

#include <string>

extern const char* const kDriverServiceUnit;

struct DriverService {
    std::string capdrvPath;    // the capdrv the session starts
    bool installed = false;    // capdrv is an installed copy (its unit installed beside it)
    std::string systemctl;     // the systemctl to ask ($WAVEHARVESTER_SYSTEMCTL, else "systemctl")
    std::string autostartFile; // $XDG_CONFIG_HOME/autostart/waveharvester-capdrv.desktop
    std::string turnedOffFile{}; // DriverTurnedOffFile(); empty: not kept
};

// The service as this capdrv sees it: its own file, its install and the user's folders.
DriverService CurrentDriverService();

bool InstallDriverService(const DriverService& service, std::string* message);
bool UninstallDriverService(const DriverService& service, std::string* message);
