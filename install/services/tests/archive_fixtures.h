// Archives built inside the tests with libarchive, including the hostile kinds
// that a package or device could carry.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace install::testing {

struct FixtureEntry {
  enum Kind { kFile, kDir, kSymlink, kHardlink } kind = kFile;
  std::string name;
  std::string content;  // file data, or the link target
  int mode = 0644;
  time_t mtime = 1600000000;  // 2020-09-13
};

// format: "7zip" or "zip" (libarchive format names).
void WriteArchive(const std::filesystem::path& host, const std::string& format, const std::vector<FixtureEntry>& entries);

// A RAR 4 archive of stored (uncompressed) files, written byte by byte: no
// RAR writer is available, and stored entries are enough to show that the
// "Ra" signature reaches a working reader. Names use '\\' as on Windows.
void WriteStoredRar4(const std::filesystem::path& host, const std::vector<std::pair<std::string, std::string>>& files);

// Every regular file below root, as relative path -> content.
std::vector<std::pair<std::string, std::string>> ListTree(const std::filesystem::path& root);

}  // namespace install::testing
