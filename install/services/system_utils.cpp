/*
 * Maps Windows version information to small codes through a first-match table. It locates the
 * folder of the module that holds this code and picks a work folder on the temp drive, falling
 * back to the program folder. It also calls a library's registration export with the current
 * folder switched to the library's folder for the duration of the call. Exceptions are caught and
 * turned into the fallback result: 0, the Temp folder, or false.
 */
#include "install/services/system_utils.h"

#include <array>
#include <exception>
#include <optional>

#include "platform/files.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {

// Compared only against the minor version; platform and major must always match exactly.
constexpr uint32_t kAny = 0xFFFFFFFF;

struct VersionRule {
  uint32_t platformId;  // 1: 9x family, 2: NT
  uint32_t major;
  uint32_t minor;       // kAny: every minor version
  const char* service;  // nullptr: any service text
  int code;
};

// First match wins, so the rule with a service text comes before the
// general one of the same version.
constexpr std::array<VersionRule, 12> kVersionRules{{
    {1, 4, 0, "B", 2},      // Windows 95 OSR2
    {1, 4, 0, nullptr, 1},  // Windows 95
    {1, 4, 10, "A", 4},     // Windows 98 SE
    {1, 4, 10, nullptr, 3}, // Windows 98
    {1, 4, 90, nullptr, 8}, // Windows Me
    {2, 3, kAny, nullptr, 5},
    {2, 4, kAny, nullptr, 6},
    {2, 5, 1, nullptr, 9},   // XP
    {2, 5, 2, nullptr, 10},  // Server 2003
    {2, 5, kAny, nullptr, 7},  // 2000 and any other 5.x
    {2, 6, 0, nullptr, 11},  // Vista / Server 2008
    {2, 6, 1, nullptr, 12},  // 7 / Server 2008 R2
}};

}  // namespace

int WindowsVersionCodeOf(const platform::WindowsVersionInfo& info) {
  std::string service = platform::Trim(info.serviceText);
  // Example: platform 1, version 4.10, service " A " trims to "A" and stops at the rule giving 4;
  // service "B" fails that rule and falls through to the general rule, giving 3.
  for (const auto& rule : kVersionRules) {
    if (rule.platformId != info.platformId || rule.major != info.major) continue;
    if (rule.minor != kAny && rule.minor != info.minor) continue;
    if (rule.service && service != rule.service) continue;
    return rule.code;
  }
  // Reached for any unlisted combination, such as NT 6.2 or an unknown platform id.
  return 0;
}

int GetWindowsVersionCode() {
  try {
    return WindowsVersionCodeOf(platform::GetVersionInfo());
  } catch (...) {
    return 0;
  }
}

std::string GetProgramDir() {
  // The address of this function identifies the module it was linked into, so code built into a
  // library gets that library's folder.
  return platform::GetModuleDirOf(reinterpret_cast<const void*>(&GetProgramDir));
}

std::string GetWorkTempDir() {
  try {
    std::string drive = platform::ExtractFileDrive(platform::GetTempPath());
    std::string dir = drive + "\\Norvane\\";
    // An empty drive, a failed creation or an exception all lead to the fallback below.
    if (!drive.empty() && platform::ForceDirectories(dir) && platform::DirectoryExists(dir)) return dir;
  } catch (...) {
  }
  return GetProgramDir() + "Temp\\";
}

bool RegisterComLibrary(std::string_view libraryPath, bool registerFlag) {
  std::string previous = platform::GetCurrentDirectory();
  std::string folder = platform::ExtractFileDir(libraryPath);
  if (!folder.empty()) platform::SetCurrentDirectory(folder);
  bool ok = false;
  try {
    if (auto module = platform::Module::Load(libraryPath)) {
      using Entry = int32_t (*)();
      auto entry = module->Get<Entry>(registerFlag ? "DllRegisterServer" : "DllUnregisterServer");
      // A missing export gives false; otherwise any non-negative return counts as success, in the
      // HRESULT manner.
      ok = entry && entry() >= 0;
    }
  } catch (...) {
    ok = false;
  }
  // This restore sits outside the try, so the previous current folder comes back on every path.
  platform::SetCurrentDirectory(previous);
  return ok;
}

std::string StripLeadingBackslashes(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == '\\') ++i;
  return std::string(text.substr(i));
}

}  // namespace install
