/*
 * Makes and removes the folders the tests work in. On Linux a TempPrefix is a fresh private folder
 * made the process's prefix through UsePrefix and deleted whole in its destructor; on Windows it
 * is drive C: of a required Wine prefix, and the destructor deletes each top-level entry of C:
 * that was not there at construction. TempDir and the file helpers serve the tests beside it.
 */
#include "platform/testing/temp_prefix.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::testing {
namespace fs = std::filesystem;

namespace {
// A new folder that only this user can enter (the local channel's runtime
// folders must be private).
fs::path MakeTempDir(const char* stem) {
#ifdef _WIN32
  // Random eight-digit hex names are tried up to 100 times; create_directory returns false with no
  // error when the name is taken, so only a real error throws.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const fs::path dir = fs::temp_directory_path() / (std::string(stem) + suffix);
    std::error_code ec;
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
  }
  throw std::runtime_error(std::string("cannot create a temporary folder for ") + stem);
#else
  // mkdtemp fills in the six X characters in place and creates the folder with mode 0700.
  std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  return fs::path(tmpl);
#endif
}

void RemoveTree(const fs::path& root) {
  std::error_code ec;
  // Read-only files and folders must not keep the tree alive.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because permissions would follow them to their target.
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // Any error stays in ec, so a tree that cannot be removed is left with no exception.
  fs::remove_all(root, ec);
}

#ifdef _WIN32
std::vector<fs::path> TopOfDriveC() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("C:\\", ec)) out.push_back(e.path());
  return out;
}
#endif
}  // namespace

#ifdef _WIN32
// root_ is C: itself; the entries at the top of C: are recorded for the destructor.
TempPrefix::TempPrefix() : root_("C:\\") {
  // Never on a machine of its own: only a Wine prefix made for the run.
  const char* wine = std::getenv("WINEPREFIX");
  if (!wine || !*wine) throw std::runtime_error("the tests run only in a Wine prefix of their own (WINEPREFIX)");
  before_ = TopOfDriveC();
}

TempPrefix::~TempPrefix() {
  // Entries are compared by path, so only those added since construction go; one that existed
  // before and was changed is left.
  for (const fs::path& now : TopOfDriveC()) {
    if (std::find(before_.begin(), before_.end(), now) == before_.end()) RemoveTree(now);
  }
}

fs::path TempPrefix::driveC() const { return root_; }
#else
TempPrefix::TempPrefix() : root_(MakeTempDir("nv-prefix-")) {
  std::string error;
  // UsePrefix's message is carried in the exception.
  if (!UsePrefix(root_, &error)) throw std::runtime_error("cannot create test prefix: " + error);
}

TempPrefix::~TempPrefix() { RemoveTree(root_); }

fs::path TempPrefix::driveC() const { return root_ / "drive_c"; }
#endif

// The path goes to HostPathOrEmpty; root_ is not consulted here.
fs::path TempPrefix::Host(const std::string& windowsPath) const { return HostPathOrEmpty(windowsPath); }

TempDir::TempDir() : path_(MakeTempDir("nv-test-")) {}

TempDir::~TempDir() { RemoveTree(path_); }

fs::path BinDir() {
  // Without NV_BIN_DIR the current working folder is used.
  if (const char* d = std::getenv("NV_BIN_DIR")) return fs::path(d);
  return fs::current_path();
}

void LinkOrCopyFile(const fs::path& from, const fs::path& to) {
  std::error_code linked;
  fs::create_hard_link(from, to, linked);
  // If to already exists the link fails as well, and the copy then overwrites it; a failed copy
  // throws from copy_file.
  if (linked) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void WriteHostFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream is checked once after the write, so a failure to open or to write gives the same
  // exception.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  // Read in binary mode, so CR LF pairs come back unchanged; an empty file gives the empty text.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace platform::testing
