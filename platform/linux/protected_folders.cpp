// The protected folders of a machine prefix: every drive's root (the host's
// own root, Z:, among them) and the host user's own profile, which Z:
// reaches.
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/machine.h"
#include "platform/protected_folders_host.h"

namespace platform::protected_folders::host {
namespace fs = std::filesystem;

void AddSystemFolders(std::vector<fs::path>& out) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Machine::Current().dosdevices(), ec)) {
    std::error_code ec2;
    const fs::path target = fs::canonical(e.path(), ec2);
    if (!ec2) out.push_back(target);
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') AddProfile(out, home);
}

// Host names are compared byte for byte: the prefix keeps each name as it
// was first written.
bool SameName(const fs::path& a, const fs::path& b) { return a == b; }

}  // namespace platform::protected_folders::host
