// A fresh machine prefix in a temporary folder for one test, made the process's
// prefix for the test's lifetime (child processes inherit it through
// NORVANE_PREFIX) and removed afterwards. Tests never touch the user's prefix.
// On Windows the machine is the one the tests run on, which must be a Wine
// prefix of the test run's own: drive C: stands for the prefix, and what a
// test adds to the top of C: is removed afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

class TempPrefix {
 public:
  TempPrefix();
  ~TempPrefix();
  TempPrefix(const TempPrefix&) = delete;
  TempPrefix& operator=(const TempPrefix&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path driveC() const;
  // Host path of a Windows path inside this prefix (the file need not exist).
  std::filesystem::path Host(const std::string& windowsPath) const;

 private:
  std::filesystem::path root_;
#ifdef _WIN32
  std::vector<std::filesystem::path> before_;  // the top of C: when the test began
#endif
};

// A temporary host folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Folder of the built programs (NV_BIN_DIR, set by the test registration).
std::filesystem::path BinDir();

// Puts the file `from` at `to` as a hard link, or as a copy where the two lie
// on different file systems (a temporary folder on its own tmpfs) or the file
// system has no hard links. For large built programs that nothing writes to.
void LinkOrCopyFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes bytes to a host file, creating parent folders.
void WriteHostFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadHostFile(const std::filesystem::path& path);

}  // namespace platform::testing
