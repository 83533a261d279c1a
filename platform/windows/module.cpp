// Libraries through the system's loader. A library named with its folder
// loads the libraries it imports from that folder first (the plug-in's
// module library lies beside it); a bare name takes the system's search
// order, the program's folder first.
#include "platform/module.h"

#include "platform/last_error.h"
#include "platform/winpath.h"
#include "platform/windows/win32.h"

namespace platform {

Module::Module() = default;

Module::~Module() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

Module::Module(Module&& other) noexcept : handle_(other.handle_), hostPath_(std::move(other.hostPath_)) {
  other.handle_ = nullptr;
}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = other.handle_;
    hostPath_ = std::move(other.hostPath_);
    other.handle_ = nullptr;
  }
  return *this;
}

std::unique_ptr<Module> Module::Load(std::string_view windowsPath, std::string* errorText) {
  const bool hasFolder = !ExtractFilePath(windowsPath).empty() || DriveLetterOf(windowsPath) != 0;
  HMODULE handle = ::LoadLibraryExW(win::Wide(windowsPath).c_str(), nullptr,
                                    hasFolder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (!handle) {
    const DWORD error = ::GetLastError();
    if (errorText) *errorText = std::string(windowsPath) + ": cannot be loaded (error " + std::to_string(error) + ")";
    FailWith(error);
    return nullptr;
  }
  auto module = std::make_unique<Module>();
  module->handle_ = handle;
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(handle, path, MAX_PATH);
  module->hostPath_ = n > 0 && n < MAX_PATH ? win::Narrow(std::wstring_view(path, n)) : std::string(windowsPath);
  SetLastError(kErrorSuccess);
  return module;
}

void* Module::GetProcAddress(std::string_view name) const {
  if (!handle_) {
    FailWith(kErrorInvalidHandle);
    return nullptr;
  }
  void* p = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), std::string(name).c_str()));
  if (!p) win::FailFromSystem();
  else SetLastError(kErrorSuccess);
  return p;
}

}  // namespace platform
