// Small system services: Windows version code, program and work folders,
// registering libraries, path text helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine.h"

namespace install {

// 0 not recognised (every Windows after 7 included), 1..4 the 9x family,
// 5 and above the NT family; see the table in the implementation.
int GetWindowsVersionCode();
int WindowsVersionCodeOf(const platform::WindowsVersionInfo& info);
inline bool IsWin9xFamily(int code) { return code >= 1 && code <= 4; }

// Folder of the running program (of the library, when the code runs inside
// one) with a trailing backslash.
std::string GetProgramDir();

// The system temp folder's drive root + "Norvane\", created when missing;
// the program folder + "Temp\" when it cannot be.
std::string GetWorkTempDir();

// Loads the library with its folder as the current folder, calls
// DllRegisterServer (or DllUnregisterServer) and unloads it. True when the
// export exists and returns a non-negative code.
bool RegisterComLibrary(std::string_view libraryPath, bool registerFlag);

std::string StripLeadingBackslashes(std::string_view text);

}  // namespace install
