#include "platform/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Where "X.dll" may be found: the file itself (a host library that keeps its
// Windows name), then libX.so and X.so beside it. A bare name is looked up in
// the program's folder first and then in the current folder, the start of
// the Windows search order.
std::vector<std::string> Candidates(std::string_view windowsPath) {
  std::vector<std::string> folders;
  std::string fileName = ExtractFileName(windowsPath);
  if (ExtractFilePath(windowsPath).empty() && DriveLetterOf(windowsPath) == 0) {
    folders.push_back(GetModuleDir());
    folders.push_back(IncludeTrailingBackslash(GetCurrentDirectory()));
  } else {
    folders.push_back(ExtractFilePath(windowsPath));
  }
  std::string stem = fileName;
  if (EndsWithText(stem, ".dll")) stem.resize(stem.size() - 4);

  std::vector<std::string> out;
  for (const auto& folder : folders) {
    out.push_back(folder + fileName);
    if (!stem.empty()) {
      out.push_back(folder + "lib" + stem + ".so");
      out.push_back(folder + stem + ".so");
    }
  }
  return out;
}

}  // namespace

Module::Module() = default;

Module::~Module() {
  if (handle_) ::dlclose(handle_);
}

Module::Module(Module&& other) noexcept : handle_(other.handle_), hostPath_(std::move(other.hostPath_)) {
  other.handle_ = nullptr;
}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = other.handle_;
    hostPath_ = std::move(other.hostPath_);
    other.handle_ = nullptr;
  }
  return *this;
}

std::unique_ptr<Module> Module::Load(std::string_view windowsPath, std::string* errorText) {
  std::string reasons;
  for (const auto& candidate : Candidates(windowsPath)) {
    auto host = ToHostPath(candidate);
    std::error_code ec;
    if (!host || !fs::is_regular_file(*host, ec)) continue;
    ::dlerror();
    void* handle = ::dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
      auto module = std::make_unique<Module>();
      module->handle_ = handle;
      module->hostPath_ = host->string();
      SetLastError(kErrorSuccess);
      return module;
    }
    // A Windows image of the same name is not loadable here; the .so beside
    // it may still be.
    const char* why = ::dlerror();
    if (!reasons.empty()) reasons += "; ";
    reasons += why ? why : host->string() + ": cannot be loaded";
  }
  if (errorText) {
    *errorText = reasons.empty() ? std::string(windowsPath) + ": no such library (nor lib*.so / *.so beside it)"
                                 : reasons;
  }
  SetLastError(kErrorModNotFound);
  return nullptr;
}

void* Module::GetProcAddress(std::string_view name) const {
  if (!handle_) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  std::string symbol(name);
  ::dlerror();
  void* address = ::dlsym(handle_, symbol.c_str());
  if (!address) {
    SetLastError(kErrorProcNotFound);
    return nullptr;
  }
  SetLastError(kErrorSuccess);
  return address;
}

}  // namespace platform
