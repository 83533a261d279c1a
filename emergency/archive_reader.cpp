#include "emergency/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace emergency {
namespace {

constexpr size_t kReadBlock = 1 << 20;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadDeleter>;

// Without a UTF-8 locale libarchive hands back empty names for non-ASCII
// entries; the updater is single-threaded, so setting it once here is safe.
void EnsureUtf8Locale() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    std::string name = current ? current : "";
    if (platform::FindText(name, "UTF-8") == std::string::npos && platform::FindText(name, "utf8") == std::string::npos)
      std::setlocale(LC_ALL, "C.UTF-8");
  });
}

std::string ErrorOf(archive* a, std::string_view fallback) {
  const char* text = a ? archive_error_string(a) : nullptr;  // NULL on some truncated archives
  return text ? std::string(text) : std::string(fallback);
}

std::string EntryName(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (!utf8) utf8 = archive_entry_pathname(entry);
  return utf8 ? std::string(utf8) : std::string();
}

// An archive opened on a file through the host layer, read by one format only.
class OpenedArchive {
 public:
  bool Open(std::string_view path, ArchiveFormat format, std::string& error) {
    EnsureUtf8Locale();
    auto file = platform::File::Open(path, platform::FileAccess::kRead, platform::kShareRead,
                                     platform::FileDisposition::kOpenExisting);
    if (!file) {
      error = "cannot open " + std::string(path) + " (error " + std::to_string(platform::GetLastError()) + ")";
      return false;
    }
    file_ = std::move(*file);
    reader_.reset(archive_read_new());
    if (!reader_) {
      error = "out of memory";
      return false;
    }
    if (format == ArchiveFormat::k7z) {
      archive_read_support_format_7zip(reader_.get());
    } else {
      archive_read_support_format_zip(reader_.get());
      // Zip entries without the UTF-8 flag carry names in the code page of the
      // machine that wrote them, which for this suite is GBK.
      archive_read_set_options(reader_.get(), "zip:hdrcharset=CP936");
    }
    archive_read_support_filter_none(reader_.get());
    if (archive_read_open_fd(reader_.get(), file_.fd(), kReadBlock) != ARCHIVE_OK) {
      error = ErrorOf(reader_.get(), "cannot open archive");
      return false;
    }
    return true;
  }
  archive* get() const { return reader_.get(); }

 private:
  platform::File file_;
  ReadArchive reader_;
};

// Checks one entry; fills name (with '\') and whether it is a folder.
bool CheckEntry(archive_entry* entry, std::string& name, bool& isFolder, std::string& error) {
  std::string raw = EntryName(entry);
  name = platform::ReplaceAll(raw, "/", "\\");
  while (!name.empty() && name.back() == '\\') name.pop_back();
  mode_t type = archive_entry_filetype(entry);
  isFolder = type == AE_IFDIR;
  if (!IsSafeEntryName(name)) {
    error = "unsafe entry name [" + raw + "]";
    return false;
  }
  if (!isFolder && (type != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry))) {
    error = "entry [" + raw + "] is not a plain file";
    return false;
  }
  return true;
}

}  // namespace

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || platform::IsPathDelimiter(name.front())) return false;
  if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  if (!platform::IsSafeRelativePath(name)) return false;
  std::string normal = platform::ReplaceAll(name, "/", "\\");
  for (const std::string& part : platform::Split(normal, '\\')) {
    std::string trimmed = platform::TrimRight(part);
    // Windows drops trailing dots and blanks, so "..  " is ".." there.
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    if (part.empty() || trimmed.empty()) return false;
  }
  return true;
}

bool ListArchive(std::string_view archivePath, ArchiveFormat format, std::vector<std::string>& files,
                 std::string& error, bool* refused) {
  files.clear();
  if (refused) *refused = false;
  OpenedArchive opened;
  if (!opened.Open(archivePath, format, error)) return false;
  archive* a = opened.get();
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      error = ErrorOf(a, "damaged archive");
      files.clear();
      return false;
    }
    std::string name;
    bool isFolder = false;
    if (!CheckEntry(entry, name, isFolder, error)) {
      files.clear();
      if (refused) *refused = true;
      return false;
    }
    if (!isFolder) files.push_back(name);
    archive_read_data_skip(a);
  }
  return true;
}

bool ExtractArchive(std::string_view archivePath, ArchiveFormat format, std::string_view destDir,
                    std::string& error) {
  OpenedArchive opened;
  if (!opened.Open(archivePath, format, error)) return false;
  archive* a = opened.get();
  std::string root = platform::IncludeTrailingBackslash(destDir);
  std::vector<char> buffer(kReadBlock);
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_WARN) {
      error = ErrorOf(a, "damaged archive");
      return false;
    }
    std::string name;
    bool isFolder = false;
    if (!CheckEntry(entry, name, isFolder, error)) return false;
    // Entries are written through the host layer, so names that differ only in
    // letter case meet in one folder as they would on Windows.
    std::string target = root + name;
    if (isFolder) {
      if (!platform::ForceDirectories(target)) {
        error = "cannot create folder " + target + " (error " + std::to_string(platform::GetLastError()) + ")";
        return false;
      }
      continue;
    }
    if (!platform::ForceDirectories(platform::ExtractFilePath(target))) {
      error = "cannot create folder for " + target + " (error " + std::to_string(platform::GetLastError()) + ")";
      return false;
    }
    auto out = platform::File::Open(target, platform::FileAccess::kWrite, platform::kShareRead,
                                    platform::FileDisposition::kCreateAlways);
    if (!out) {
      error = "cannot create " + target + " (error " + std::to_string(platform::GetLastError()) + ")";
      return false;
    }
    for (;;) {
      la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        error = ErrorOf(a, "damaged data of " + name);
        return false;
      }
      if (!out->WriteAll(buffer.data(), static_cast<size_t>(n))) {
        error = "cannot write " + target + " (error " + std::to_string(platform::GetLastError()) + ")";
        return false;
      }
    }
    // Programs packed on this host carry their execute bits, without which the
    // host refuses to start them; Windows needs no such bit, so nothing else of
    // the entry's mode is kept.
    if ((archive_entry_perm(entry) & 0111) != 0) out->SetExecutable();
    // The time is set through the open file: no second lookup of the name.
    if (archive_entry_mtime_is_set(entry))
      out->SetWriteTime(std::chrono::system_clock::from_time_t(archive_entry_mtime(entry)));
    out->Close();
  }
}

}  // namespace emergency
