#include "platform/testing/temp_prefix.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::testing {
namespace fs = std::filesystem;

namespace {
fs::path MakeTempDir(const char* stem) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  return fs::path(tmpl);
}
}  // namespace

TempPrefix::TempPrefix() : root_(MakeTempDir("nv-prefix-")) {
  std::string error;
  if (!UsePrefix(root_, &error)) throw std::runtime_error("cannot create test prefix: " + error);
}

TempPrefix::~TempPrefix() {
  std::error_code ec;
  // Read-only files and folders must not keep the tree alive.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

fs::path TempPrefix::Host(const std::string& windowsPath) const { return HostPathOrEmpty(windowsPath); }

TempDir::TempDir() : path_(MakeTempDir("nv-test-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path BinDir() {
  if (const char* d = std::getenv("NV_BIN_DIR")) return fs::path(d);
  return fs::current_path();
}

void LinkOrCopyFile(const fs::path& from, const fs::path& to) {
  std::error_code linked;
  fs::create_hard_link(from, to, linked);
  if (linked) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void WriteHostFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace platform::testing
