/*
 * Keeps one temporary machine prefix per process in a function-local static, made by the first
 * UseFuzzPrefix call and reset at exit. Windows paths become host paths through the prefix's drive
 * mapping, and a path that does not map stops the run through Fail, which aborts. Z:, which maps
 * the whole host, is removed once the prefix exists and comes back only for the span of a
 * WithHostDrive set-up, with the path cache cleared after each change. FuzzPrefixRoot and
 * WithHostDrive need UseFuzzPrefix first.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/paths.h"
#include "platform/testing/temp_prefix.h"

namespace fuzz {
namespace fs = std::filesystem;

namespace {
// Null until UseFuzzPrefix fills it.
std::unique_ptr<platform::testing::TempPrefix>& Prefix() {
  static std::unique_ptr<platform::testing::TempPrefix> prefix;
  return prefix;
}

fs::path HostOf(std::string_view windowsPath) {
  fs::path host = platform::HostPathOrEmpty(windowsPath);
  if (host.empty()) Fail("the fuzz prefix does not map the path", windowsPath);
  return host;
}

// Adds owner permissions down the tree so remove_all can delete read-only entries; errors are
// ignored, and the first one ends the walk.
void MakeWritable(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped because fs::permissions follows them and would change their targets
    // outside the tree.
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}
}  // namespace

void UseFuzzPrefix() {
  // Later calls keep the first prefix.
  if (Prefix()) return;
  Prefix() = std::make_unique<platform::testing::TempPrefix>();
  // Z: maps the whole host; fuzzed paths must not reach it.
  std::error_code ec;
  // The error is ignored; the check below decides whether Z: is really gone.
  fs::remove(Prefix()->root() / "dosdevices" / "z:", ec);
  if (!platform::HostPathOrEmpty("Z:\\etc").empty()) Fail("the fuzz prefix still maps Z:");
  // The prefix goes when the fuzzer exits normally.
  std::atexit([] { Prefix().reset(); });
}

const fs::path& FuzzPrefixRoot() {
  if (!Prefix()) Fail("the fuzz prefix is not made yet");
  return Prefix()->root();
}

void WithHostDrive(void (*setUp)()) {
  const fs::path link = FuzzPrefixRoot() / "dosdevices" / "z:";
  std::error_code ec;
  // A link to "/" gives Z: the whole host again for the set-up.
  fs::create_directory_symlink("/", link, ec);
  if (ec) Fail("cannot map Z: for the set-up", ec.message());
  platform::ClearPathCache();  // the host layer keeps its drive table
  setUp();
  fs::remove(link, ec);
  platform::ClearPathCache();
  if (!platform::HostPathOrEmpty("Z:\\etc").empty()) Fail("the fuzz prefix still maps Z:");
}

void WriteWindowsFile(std::string_view windowsPath, std::string_view bytes) {
  const fs::path host = HostOf(windowsPath);
  std::error_code ec;
  fs::create_directories(host.parent_path(), ec);
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) Fail("cannot write the input file", host.string());
}

void ResetWindowsFolder(std::string_view windowsPath) {
  const fs::path host = HostOf(windowsPath);
  std::error_code ec;
  // symlink_status counts a dangling link as present, so it is removed rather than followed.
  if (fs::exists(fs::symlink_status(host, ec))) {
    MakeWritable(host);
    fs::remove_all(host, ec);
    if (ec) Fail("cannot empty the folder", host.string() + ": " + ec.message());
  }
  fs::create_directories(host, ec);
  if (ec) Fail("cannot make the folder", host.string() + ": " + ec.message());
}

void Fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz check failed: %.*s", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, " [%.*s]", static_cast<int>(detail.size()), detail.data());
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace fuzz

namespace fuzz {

std::vector<std::string> HostTree(std::string_view windowsFolder) {
  const fs::path root = HostOf(windowsFolder);
  std::vector<std::string> out;
  std::error_code ec;
  // An error ends the walk, so the list may be partial.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().lexically_relative(root).string());
  }
  return out;
}

bool ResolvesInside(std::string_view windowsPath, std::string_view windowsFolder) {
  const fs::path folder = HostOf(windowsFolder).lexically_normal();
  const fs::path path = platform::HostPathOrEmpty(windowsPath);
  if (path.empty()) return false;
  const std::string f = folder.string(), p = path.lexically_normal().string();
  // The '/' after the prefix keeps siblings out: folder "/p/Dest" and path "/p/Dest2/x" share
  // seven characters, but p[7] is '2', so false. The test is lexical and does not resolve links.
  return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

}  // namespace fuzz
