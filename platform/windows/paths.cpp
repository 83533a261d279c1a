// Paths on Windows are what they say: "C:\" is C:\, and the host path of a
// Windows path is the path itself.
#include "platform/paths.h"

#include "platform/last_error.h"
#include "platform/winpath.h"
#include "platform/windows/win32.h"

namespace platform {

namespace {

// Starts with MAX_PATH units and doubles the buffer while the name fills it entirely, which is how
// a truncated answer shows; a result of 0 gives an empty text.
std::string ModulePath(HMODULE module) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return win::Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::optional<std::filesystem::path> ToHostPath(std::string_view windowsPath) {
  return ToHostPath(windowsPath, nullptr);
}

// A non-empty Windows path is its own host path; look, when given, is reset to its defaults, and
// an empty path fails with path not found.
std::optional<std::filesystem::path> ToHostPath(std::string_view windowsPath, PathLook* look) {
  if (windowsPath.empty()) {
    FailWith(kErrorPathNotFound);
    return std::nullopt;
  }
  if (look) *look = PathLook{};
  return std::filesystem::path(win::Wide(windowsPath));
}

// An empty path gives an empty host path instead of nullopt.
std::filesystem::path HostPathOrEmpty(std::string_view windowsPath) {
  return ToHostPath(windowsPath).value_or(std::filesystem::path());
}

std::string ToWindowsPath(const std::filesystem::path& hostPath) {
  return win::Narrow(hostPath.native());
}

std::string GetModuleFileName() { return ModulePath(nullptr); }

std::string GetModuleDir() { return ExtractFilePath(GetModuleFileName()); }

std::string GetModuleFileNameOf(const void* address) {
  HMODULE module = nullptr;
  // With the unchanged-refcount flag, the module holding address is found without being loaded
  // again, so nothing is freed; a null or unmatched address gives empty.
  if (address && ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                          GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                      static_cast<LPCWSTR>(address), &module)) {
    return ModulePath(module);
  }
  return {};
}

std::string GetModuleDirOf(const void* address) {
  const std::string file = GetModuleFileNameOf(address);
  // Falls back to the program's own folder when address lies in no module.
  return file.empty() ? GetModuleDir() : ExtractFilePath(file);
}

std::string GetCurrentDirectory() {
  // With no buffer, the call returns the size needed including the null; a second result of 0, or
  // one at least that size, gives empty.
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, buffer.data());
  if (got == 0 || got >= n) return {};
  return win::Narrow(std::wstring_view(buffer.data(), got));
}

bool SetCurrentDirectory(std::string_view windowsPath) {
  if (!::SetCurrentDirectoryW(win::Wide(windowsPath).c_str())) return win::FailFromSystem();
  SetLastError(kErrorSuccess);
  return true;
}

// The system looks every name up itself: there is no cache to keep.
void NotePathAdded(const std::filesystem::path&) {}
void NotePathRemoved(const std::filesystem::path&) {}
void InvalidatePathCache(const std::filesystem::path&) {}
void ClearPathCache() {}

}  // namespace platform
