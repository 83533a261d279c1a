#include "emergency/archive_reader.h"

#include <memory>
#include <optional>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/seven_zip.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace emergency {
namespace {

namespace sz = platform::seven_zip;

// The updater loads its library by name alone: the system's search finds
// the one in the updater's folder.
constexpr char kLibrary[] = "7z.dll";

sz::Format LibraryFormat(ArchiveFormat format) {
  return format == ArchiveFormat::kZip ? sz::Format::kZip : sz::Format::k7z;
}

std::unique_ptr<sz::Archive> OpenArchive(std::string_view path, ArchiveFormat format, std::string& error) {
  std::shared_ptr<sz::Library> library = sz::Library::Load(kLibrary, error);
  if (!library) return nullptr;
  return sz::Archive::Open(std::move(library), LibraryFormat(format), path, error);
}

// The entry's name with '\' separators, or an error; refused tells an
// unsafe entry from an unreadable one.
std::optional<std::string> CheckItem(const sz::Item& item, std::string& error, bool& refused) {
  std::string name = platform::ReplaceAll(item.path, "/", "\\");
  while (!name.empty() && name.back() == '\\') name.pop_back();
  if (!IsSafeEntryName(name)) {
    error = "unsafe entry name [" + item.path + "]";
    refused = true;
    return std::nullopt;
  }
  if (!item.isFolder && (item.isLink || !item.hardLinkTarget.empty())) {
    error = "entry [" + item.path + "] is not a plain file";
    refused = true;
    return std::nullopt;
  }
  if (item.encrypted) {
    error = "entry [" + item.path + "] is encrypted: no password is given";
    return std::nullopt;
  }
  return name;
}

// Every item checked before anything is written; names by item index.
bool CheckAll(const sz::Archive& archive, std::vector<std::string>& names, std::string& error, bool& refused) {
  names.clear();
  for (const sz::Item& item : archive.items()) {
    std::optional<std::string> name = CheckItem(item, error, refused);
    if (!name) return false;
    if (names.size() <= item.index) names.resize(item.index + 1);
    names[item.index] = std::move(*name);
  }
  return true;
}

std::string HostError(std::string_view what, std::string_view path) {
  return std::string(what) + " " + std::string(path) + " (error " + std::to_string(platform::GetLastError()) + ")";
}

// Writes each item below the destination through the host layer, so that
// names that differ only in letter case meet in one folder as they would on
// Windows.
class FolderWriter final : public sz::ItemSink {
 public:
  FolderWriter(std::string root, const std::vector<std::string>& names) : root_(std::move(root)), names_(names) {}

  std::string Begin(const sz::Item& item, bool& wantData) override {
    target_ = root_ + names_[item.index];
    wantData = false;
    if (item.isFolder) return platform::ForceDirectories(target_) ? "" : HostError("cannot create folder", target_);
    if (!platform::ForceDirectories(platform::ExtractFilePath(target_)))
      return HostError("cannot create folder for", target_);
    out_ = platform::File::Open(target_, platform::FileAccess::kWrite, platform::kShareRead,
                                platform::FileDisposition::kCreateAlways);
    if (!out_) return HostError("cannot create", target_);
    wantData = true;
    return {};
  }

  std::string Data(const sz::Item&, const void* data, size_t size) override {
    return out_->WriteAll(data, size) ? "" : HostError("cannot write", target_);
  }

  std::string End(const sz::Item& item) override {
    // Programs packed on this host carry their execute bits, without which
    // the host refuses to start them; Windows needs no such bit, so nothing
    // else of the entry's mode is kept.
    if (item.posixMode && (*item.posixMode & 0111) != 0) out_->SetExecutable();
    // The time is set through the open file: no second lookup of the name.
    if (item.written) out_->SetWriteTime(*item.written);
    out_.reset();
    return {};
  }

 private:
  std::string root_;
  const std::vector<std::string>& names_;
  std::string target_;
  std::optional<platform::File> out_;
};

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
  std::unique_ptr<sz::Archive> archive = OpenArchive(archivePath, format, error);
  if (!archive) return false;
  std::vector<std::string> names;
  bool unsafe = false;
  if (!CheckAll(*archive, names, error, unsafe)) {
    if (refused) *refused = unsafe;
    return false;
  }
  for (const sz::Item& item : archive->items())
    if (!item.isFolder) files.push_back(names[item.index]);
  return true;
}

bool ExtractArchive(std::string_view archivePath, ArchiveFormat format, std::string_view destDir,
                    std::string& error) {
  std::unique_ptr<sz::Archive> archive = OpenArchive(archivePath, format, error);
  if (!archive) return false;
  std::vector<std::string> names;
  bool unsafe = false;
  if (!CheckAll(*archive, names, error, unsafe)) return false;
  FolderWriter writer(platform::IncludeTrailingBackslash(destDir), names);
  return archive->Extract(writer, error);
}

}  // namespace emergency
