// Small helpers for the updater's tests: packages written with libarchive,
// the updater's folder inside a fresh machine prefix, log reading.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/temp_prefix.h"

namespace emergency::testing {

struct ArchiveItem {
  std::string name;     // entry path with '/'
  std::string content;  // file content
  bool folder = false;
};

// kZipCp936: zip names in the suite's code page without the UTF-8 flag, as
// Windows tools write them.
enum class PackageFormat { k7z, kZip, kZipCp936 };
// Writes a package with libarchive; throws on failure.
void WriteArchive(const std::filesystem::path& hostFile, PackageFormat format, const std::vector<ArchiveItem>& items);

// A fresh prefix with the updater's folder C:\Product\ and the debug switch
// on, so that every test can read what the updater logged.
class UpdaterFolder {
 public:
  explicit UpdaterFolder(bool debugSwitch = true);
  const std::string& appDir() const { return appDir_; }  // "C:\Product\"
  std::filesystem::path host(const std::string& relative = "") const;
  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // Machine-wide files on the Windows drive.
  void writeCommon(const std::string& name, const std::string& text) const;
  platform::testing::TempPrefix& prefix() { return *prefix_; }

 private:
  std::unique_ptr<platform::testing::TempPrefix> prefix_;
  std::string appDir_ = "C:\\Product\\";
};

// The updater's log of this process as UTF-8 text (the file is GBK).
std::string ReadLogUtf8(const std::filesystem::path& hostLog);

// A child process started without a shell; it inherits NORVANE_PREFIX.
struct Child {
  static constexpr int kKilled = -1;    // a signal ended it
  static constexpr int kTimedOut = -2;  // still running after the wait (then killed)
  int pid = 0;
  // The exit code, or one of the two values above.
  int Wait(int seconds = 60);
  bool Running();
};
Child Spawn(const std::filesystem::path& program, std::vector<std::string> args = {});

// MD5 of bytes as 32 upper-case hexadecimal digits.
std::string Md5Upper(const std::string& bytes);

}  // namespace emergency::testing
