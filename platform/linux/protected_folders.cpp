// The folders that no tree removal may empty. An uninstall that got its
// installation folder wrong (an empty key, a path that came out as "\") must
// fail before it touches anything, instead of emptying a drive or a profile.
// A profile's Desktop and Documents count as the profile does. The installer
// refuses the same folders as destinations, so that no installation is made
// that could not be removed again.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// The folders of a profile that hold the user's own files.
constexpr const char* kProfileFolders[] = {"Desktop", "Documents", "My Documents"};

// The host folder a path or link leads to, with every link and ".." resolved;
// empty when there is none.
fs::path RealPath(const fs::path& host) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(host, ec);
  return ec ? fs::path() : real;
}

void AddWindowsFolder(std::vector<fs::path>& out, const std::string& windowsPath) {
  if (auto host = ToHostPath(windowsPath)) out.push_back(RealPath(*host));
}

// Every folder that must stay, as host paths with links resolved.
std::vector<fs::path> ProtectedFolders() {
  std::vector<fs::path> out;
  std::error_code ec;
  // Every drive's root, the host's own root (Z:) among them.
  for (const auto& e : fs::directory_iterator(Machine::Current().dosdevices(), ec)) {
    std::error_code ec2;
    const fs::path target = fs::canonical(e.path(), ec2);
    if (!ec2) out.push_back(target);
  }
  AddWindowsFolder(out, GetWindowsDirectory());
  AddWindowsFolder(out, GetSystemDirectory());
  const std::string systemDrive = GetSystemDirectory().substr(0, 2);
  AddWindowsFolder(out, systemDrive + "\\Program Files");
  // Every profile below "users" with its Desktop and Documents: what people
  // keep there is theirs, whichever program was pointed at it.
  if (auto users = ToHostPath(systemDrive + "\\users")) {
    for (const auto& e : fs::directory_iterator(*users, ec)) {
      std::error_code ec2;
      if (!e.is_directory(ec2)) continue;
      out.push_back(RealPath(e.path()));
      for (const char* own : kProfileFolders) out.push_back(RealPath(e.path() / own));
    }
  }
  // The host user's own profile, reachable through Z:.
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    out.push_back(RealPath(home));
    for (const char* own : kProfileFolders) out.push_back(RealPath(fs::path(home) / own));
  }
  return out;
}

// Whether folder is inside ancestor or is ancestor itself.
bool IsWithin(const fs::path& folder, const fs::path& ancestor) {
  auto f = folder.begin();
  for (auto a = ancestor.begin(); a != ancestor.end(); ++a, ++f) {
    if (a->empty()) continue;  // a trailing separator
    if (f == folder.end() || *f != *a) return false;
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
