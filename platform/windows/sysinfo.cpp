/*
 * Reads facts about the running system and converts each answer to UTF-8: the real Windows version
 * from the kernel, the Windows, system and temp folders, the user and computer names, tick counts,
 * and new temporary file names. Text answers that fail or do not fit their buffer come back empty.
 */
#include "platform/sysinfo.h"

#include "platform/last_error.h"
#include "platform/winpath.h"
#include "platform/windows/win32.h"

namespace platform {

namespace {

template <typename Call>
std::string TextOf(Call call) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = call(buffer, MAX_PATH + 1);
  // When the text fits, the API returns its length without the null; when it does not, it returns
  // the size needed, so any n above MAX_PATH means the answer would be cut off.
  if (n == 0 || n > MAX_PATH) return {};
  return win::Narrow(std::wstring_view(buffer, n));
}

}  // namespace

WindowsVersionInfo GetVersionInfo() {
  // GetVersionEx answers what the program's manifest declares; the kernel's
  // own numbers are the real ones.
  WindowsVersionInfo v;
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  auto rtl = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  // RtlGetVersion returns 0 on success; otherwise every field keeps its default.
  if (rtl && rtl(&info) == 0) {
    v.platformId = info.dwPlatformId;
    v.major = info.dwMajorVersion;
    v.minor = info.dwMinorVersion;
    v.build = info.dwBuildNumber;
    v.serviceText = win::Narrow(info.szCSDVersion);
  }
  return v;
}

std::string GetWindowsDirectory() {
  return TextOf([](wchar_t* b, UINT n) { return ::GetWindowsDirectoryW(b, n); });
}

std::string GetSystemDirectory() {
  return TextOf([](wchar_t* b, UINT n) { return ::GetSystemDirectoryW(b, n); });
}

std::string GetTempPath() {
  return IncludeTrailingBackslash(
      TextOf([](wchar_t* b, UINT n) { return static_cast<UINT>(::GetTempPathW(n, b)); }));
}

std::string GetUserName() {
  wchar_t buffer[257];
  DWORD n = 257;
  if (!::GetUserNameW(buffer, &n) || n == 0) return {};
  // On success n counts the terminating null, hence n - 1.
  return win::Narrow(std::wstring_view(buffer, n - 1));
}

std::string GetComputerName() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(buffer, &n)) return {};
  return win::Narrow(std::wstring_view(buffer, n));
}

uint64_t GetTickCount64() { return ::GetTickCount64(); }
uint32_t GetTickCount() { return ::GetTickCount(); }
uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }
void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

std::string GetTempFileName(std::string_view dir, std::string_view prefix) {
  wchar_t buffer[MAX_PATH];
  // The system uses at most three prefix characters; unique 0 makes it choose a new name and
  // create the empty file.
  if (::GetTempFileNameW(win::Wide(dir).c_str(), win::Wide(prefix.substr(0, 3)).c_str(), 0, buffer) == 0) {
    win::FailFromSystem();
    return {};
  }
  SetLastError(kErrorSuccess);
  return win::Narrow(buffer);
}

}  // namespace platform
