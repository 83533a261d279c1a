// The protected folders that only Windows has: every drive's root and the
// 32-bit programs' Program Files (x86).
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/protected_folders_host.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/windows/win32.h"

namespace platform::protected_folders::host {
namespace fs = std::filesystem;

void AddSystemFolders(std::vector<fs::path>& out) {
  for (char drive : GetLogicalDrives()) out.push_back(fs::path(win::Wide(std::string(1, drive) + ":\\")));
  out.push_back(RealPath(win::Wide(GetSystemDirectory().substr(0, 2) + "\\Program Files (x86)")));
}

// Letters compared as Windows compares names.
bool SameName(const fs::path& a, const fs::path& b) {
  return FoldName(win::Narrow(a.native())) == FoldName(win::Narrow(b.native()));
}

}  // namespace platform::protected_folders::host
