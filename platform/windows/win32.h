// The Windows API for the back end's own files. <windows.h> maps names such
// as CopyFile and GetModuleFileName to their ...A/...W forms by macro, which
// would rename the layer's functions of the same names in a file that sees
// both: the macros are dropped here and the back end calls the ...W forms.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CopyFile
#undef CreateDirectory
#undef DeleteFile
#undef GetComputerName
#undef GetCurrentDirectory
#undef GetDiskFreeSpace
#undef GetFileAttributes
#undef GetModuleFileName
#undef GetSystemDirectory
#undef GetTempFileName
#undef GetTempPath
#undef GetUserName
#undef GetVolumeInformation
#undef GetWindowsDirectory
#undef GetDriveType
#undef MoveFile
#undef RemoveDirectory
#undef SetCurrentDirectory
#undef SetEnvironmentVariable
#undef SetFileAttributes

#include <string>
#include <string_view>

namespace platform::win {

// The layer's texts are UTF-8; the API's are UTF-16.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// Sets the layer's last error from the thread's Windows error; returns false.
bool FailFromSystem();

}  // namespace platform::win
