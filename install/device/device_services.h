// The device support as the rest of the program meets it: registration of its
// objects with the service registry, and what ExitProgram needs of it.
#pragma once

#include <functional>

namespace install {

// Registers the objects behind IRkbServ (a new install service per request)
// and IRkbAppsInstallInfoInt (one object for the whole run). The Install
// program does this at start; calling it again changes nothing.
void RegisterDeviceServices();

// Set once the device library was initialised for exactly one device.
bool DeviceInitialised();
void SetDeviceInitialised(bool initialised);

// ExitProgram calls this on every way out: it frees the device library when
// the flag is set (and clears the flag).
void ReleaseDeviceOnExit();

// How the device checks end the program. The program binds its ExitProgram
// here; until it does, the device library is released and the process ends
// with the exit code of ExitProgram (0xFFFFFFFF, seen as 255 on this host).
void SetExitProgramHandler(std::function<void()> handler);
[[noreturn]] void DeviceExitProgram();

}  // namespace install
