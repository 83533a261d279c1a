// System facts in Windows terms, read from the machine's description.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace platform {

WindowsVersionInfo GetVersionInfo();
std::string GetWindowsDirectory();  // "C:\Windows"
std::string GetSystemDirectory();   // "C:\Windows\System32"
std::string GetTempPath();          // "C:\users\<user>\Temp\" (trailing backslash)
std::string GetUserName();
std::string GetComputerName();
// Milliseconds since an arbitrary start, monotonic.
uint64_t GetTickCount64();
uint32_t GetTickCount();
uint32_t GetCurrentProcessId();
void Sleep(uint32_t milliseconds);

// A fresh file name in a folder: dir + prefix + hex + ".tmp", created empty.
// Returns the empty text on failure.
std::string GetTempFileName(std::string_view dir, std::string_view prefix);

}  // namespace platform
