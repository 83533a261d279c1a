// The folders that no tree removal may empty: a drive's root, the Windows
// and system folders, Program Files, every profile with its Desktop and
// Documents, and any folder that holds one of them.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"
#include "platform/windows/win32.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kProfileFolders[] = {"Desktop", "Documents", "My Documents"};

fs::path RealPath(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : real;
}

fs::path Host(const std::string& windowsPath) { return fs::path(win::Wide(windowsPath)); }

std::vector<fs::path> ProtectedFolders() {
  std::vector<fs::path> out;
  for (char drive : GetLogicalDrives()) out.push_back(Host(std::string(1, drive) + ":\\"));
  out.push_back(RealPath(Host(GetWindowsDirectory())));
  out.push_back(RealPath(Host(GetSystemDirectory())));
  const std::string systemDrive = GetWindowsDirectory().substr(0, 2);
  out.push_back(RealPath(Host(systemDrive + "\\Program Files")));
  out.push_back(RealPath(Host(systemDrive + "\\Program Files (x86)")));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Host(systemDrive + "\\Users"), ec)) {
    std::error_code ec2;
    if (!e.is_directory(ec2)) continue;
    out.push_back(RealPath(e.path()));
    for (const char* own : kProfileFolders) out.push_back(RealPath(e.path() / own));
  }
  return out;
}

// Whether folder is inside ancestor or is ancestor itself, letters compared
// as Windows compares names.
bool IsWithin(const fs::path& folder, const fs::path& ancestor) {
  auto f = folder.begin();
  for (auto a = ancestor.begin(); a != ancestor.end(); ++a, ++f) {
    if (a->empty()) continue;
    if (f == folder.end() || FoldName(win::Narrow(f->native())) != FoldName(win::Narrow(a->native()))) return false;
  }
  return true;
}

}  // namespace

bool IsProtectedFolder(std::string_view path) {
  const std::string text = Trim(path);
  if (text.empty() || !IsAbsoluteWindowsPath(text)) return true;
  const std::string normal = ExcludeTrailingBackslash(NormalizeWindowsPath(text));
  if (normal.size() <= ExtractFileDrive(normal).size()) return true;  // "C:", "\\server\share"
  const fs::path real = RealPath(Host(text));
  if (real.empty()) return false;
  for (const fs::path& kept : ProtectedFolders()) {
    if (!kept.empty() && IsWithin(kept, real)) return true;
  }
  return false;
}

}  // namespace platform
