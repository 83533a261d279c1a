#include "tools/common/prefix_use.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/machine.h"

namespace tools {

namespace fs = std::filesystem;

bool OpenPrefix(const char* tool, const std::string& prefixOption, PrefixUse use) {
#ifdef _WIN32
  // A Windows program runs on its machine itself: there is no prefix to open.
  return true;
#endif
  const fs::path path = prefixOption.empty() ? platform::DefaultPrefixPath() : fs::absolute(prefixOption);
  const char* env = std::getenv("NORVANE_PREFIX");
  const std::string origin = !prefixOption.empty()       ? "--prefix"
                             : (env && *env)              ? "NORVANE_PREFIX"
                                                          : "the default prefix";
  // machine.ini is written first when a prefix is made; without it the
  // folder is no prefix yet.
  std::error_code ec;
  const bool exists = fs::exists(path / "machine.ini", ec);
  if (!exists && use == PrefixUse::kRead) {
    std::fprintf(stderr, "%s: there is no machine prefix at %s (%s); check the name, or make it with 'nvmachine info'\n",
                 tool, path.string().c_str(), origin.c_str());
    return false;
  }
  std::string error;
  if (!platform::UsePrefix(path, &error)) {
    std::fprintf(stderr, "%s: the machine prefix %s cannot be used: %s\n", tool, path.string().c_str(), error.c_str());
    return false;
  }
  if (!exists) std::fprintf(stderr, "%s: created a new machine prefix at %s (%s)\n", tool, path.string().c_str(), origin.c_str());
  return true;
}

}  // namespace tools
