#include "emergency/tests/emergency_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <clocale>
#include <thread>
#include <stdexcept>

#include "emergency/debug_log.h"
#include "emergency/file_digest.h"
#include "platform/codepage.h"

extern char** environ;

namespace emergency::testing {
namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::WriteHostFile;

void WriteArchive(const fs::path& hostFile, PackageFormat format, const std::vector<ArchiveItem>& items) {
  std::setlocale(LC_ALL, "C.UTF-8");
  fs::create_directories(hostFile.parent_path());
  archive* a = archive_write_new();
  if (format == PackageFormat::k7z)
    archive_write_set_format_7zip(a);
  else
    archive_write_set_format_zip(a);
  if (format == PackageFormat::kZipCp936 && archive_write_set_options(a, "zip:hdrcharset=CP936") != ARCHIVE_OK)
    throw std::runtime_error("libarchive cannot write CP936 names");
  if (archive_write_open_filename(a, hostFile.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot create " + hostFile.string());
  for (const ArchiveItem& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, item.name.c_str());
    archive_entry_set_filetype(e, item.folder ? AE_IFDIR : AE_IFREG);
    bool program = item.name.size() > 4 && item.name.compare(item.name.size() - 4, 4, ".exe") == 0;
    archive_entry_set_perm(e, item.folder || program ? 0755 : 0644);
    archive_entry_set_size(e, item.folder ? 0 : static_cast<la_int64_t>(item.content.size()));
    archive_entry_set_mtime(e, 1700000000, 0);
    if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (!item.folder && !item.content.empty())
      archive_write_data(a, item.content.data(), item.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

UpdaterFolder::UpdaterFolder(bool debugSwitch) : prefix_(std::make_unique<platform::testing::TempPrefix>()) {
  fs::create_directories(host());
  if (debugSwitch) writeCommon("ZelConfig.ini", "[system]\r\ndebugswitch=1\r\n");
  InitDebugLog(appDir_ + "ZelEmergency.log");
}

fs::path UpdaterFolder::host(const std::string& relative) const {
  fs::path p = prefix_->driveC() / "Product";
  return relative.empty() ? p : p / relative;
}

void UpdaterFolder::write(const std::string& relative, const std::string& bytes) const {
  WriteHostFile(host(relative), bytes);
}

std::string UpdaterFolder::read(const std::string& relative) const { return ReadHostFile(host(relative)); }

bool UpdaterFolder::exists(const std::string& relative) const { return fs::exists(host(relative)); }

void UpdaterFolder::writeCommon(const std::string& name, const std::string& text) const {
  WriteHostFile(prefix_->driveC() / "Norvane" / "Common" / name, platform::Utf8ToAnsi(text));
}

std::string ReadLogUtf8(const fs::path& hostLog) {
  if (!fs::exists(hostLog)) return {};
  return platform::AnsiToUtf8(ReadHostFile(hostLog));
}

int Child::Wait(int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : kKilled;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return kTimedOut;
}

bool Child::Running() {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

Child Spawn(const fs::path& program, std::vector<std::string> args) {
  std::string path = program.string();
  std::vector<char*> argv{path.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + path);
  child.pid = pid;
  return child;
}

std::string Md5Upper(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  return ToHexUpper(std::string_view(reinterpret_cast<const char*>(d), n));
}

}  // namespace emergency::testing
