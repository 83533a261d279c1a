// The folders that no tree removal may empty. An uninstall that got its
// installation folder wrong (an empty key, a path that came out as "\") must
// fail before it touches anything, instead of emptying a drive or a profile.
// A profile's Desktop and Documents count as the profile does. The installer
// refuses the same folders as destinations, so that no installation is made
// that could not be removed again.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/protected_folders_host.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace platform {
namespace fs = std::filesystem;

namespace protected_folders::host {

fs::path RealPath(const fs::path& host) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(host, ec);
  return ec ? fs::path() : real;
}

void AddProfile(std::vector<fs::path>& out, const fs::path& profile) {
  // The folders of a profile that hold the user's own files.
  static constexpr const char* kOwnFolders[] = {"Desktop", "Documents", "My Documents"};
  out.push_back(RealPath(profile));
  for (const char* own : kOwnFolders) out.push_back(RealPath(profile / own));
}

}  // namespace protected_folders::host

namespace {
using namespace protected_folders::host;

void AddWindowsFolder(std::vector<fs::path>& out, const std::string& windowsPath) {
  if (auto host = ToHostPath(windowsPath)) out.push_back(RealPath(*host));
}

// Every folder that must stay, as host paths with links resolved.
std::vector<fs::path> ProtectedFolders() {
  std::vector<fs::path> out;
  AddSystemFolders(out);
  AddWindowsFolder(out, GetWindowsDirectory());
  AddWindowsFolder(out, GetSystemDirectory());
  const std::string systemDrive = GetSystemDirectory().substr(0, 2);
  AddWindowsFolder(out, systemDrive + "\\Program Files");
  // Every profile with its Desktop and Documents: what people keep there is
  // theirs, whichever program was pointed at it.
  if (auto users = ToHostPath(systemDrive + "\\users")) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(*users, ec)) {
      std::error_code ec2;
      if (e.is_directory(ec2)) AddProfile(out, e.path());
    }
  }
  return out;
}

// Whether folder is inside ancestor or is ancestor itself.
bool IsWithin(const fs::path& folder, const fs::path& ancestor) {
  auto f = folder.begin();
  for (auto a = ancestor.begin(); a != ancestor.end(); ++a, ++f) {
    if (a->empty()) continue;  // a trailing separator
    if (f == folder.end() || !SameName(*f, *a)) return false;
  }
  return true;
}

}  // namespace

bool IsProtectedFolder(std::string_view path) {
  const std::string text = Trim(path);
  if (text.empty() || !IsAbsoluteWindowsPath(text)) return true;
  const std::string normal = ExcludeTrailingBackslash(NormalizeWindowsPath(text));
  if (normal.size() <= ExtractFileDrive(normal).size()) return true;  // "C:", "\\server\share"
  const auto host = ToHostPath(text);
  if (!host) return false;  // leads nowhere: nothing there to remove
  const fs::path real = RealPath(*host);
  if (real.empty()) return false;
  for (const fs::path& kept : ProtectedFolders()) {
    if (!kept.empty() && IsWithin(kept, real)) return true;
  }
  return false;
}

}  // namespace platform
