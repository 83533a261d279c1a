/*
 * Packs a folder into a zip archive, replaces entries in an existing archive, and unpacks an
 * archive, all through libzip. Each public function clears the error text, then runs its work
 * inside one try block. The helpers throw ZipFailure, and the catch puts the operation's prefix in
 * front of the message. Packing lists the base folder with Walk, converts each name to its stored
 * form, and adds the entries with DOS time and attributes; nothing is written until CloseZip
 * succeeds. Unpacking first resolves and checks every entry name, then creates folders and writes
 * files, restoring each file's write time and its read-only flag.
 */
#include "install/services/zip_forge.h"

#include <fmt/printf.h>
#include <zip.h>

#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "install/services/archive_entry_names.h"
#include "install/services/log.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {
namespace {

constexpr size_t kCopyBlock = 256 * 1024;
constexpr uint8_t kOpsysDos = ZIP_OPSYS_DOS;

// Errors inside one operation travel as exceptions to its single catch, which
// turns them into the operation's error text.
struct ZipFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void FailLastError(std::string_view what, std::string_view path) {
  // The system error is read first, before any formatting call can overwrite it.
  const uint32_t code = platform::GetLastError();
  throw ZipFailure(fmt::sprintf("%s[%s]失败(%d): %s", std::string(what), std::string(path), code, GetLastErrorText(code)));
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

ZipPtr OpenZip(std::string_view archive, int flags) {
  std::optional<std::filesystem::path> host = platform::ToHostPath(archive);
  if (!host) FailLastError("打开压缩文件", archive);
  int error = 0;
  zip_t* z = zip_open(host->c_str(), flags, &error);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    // libzip's numeric open error is turned into text through a temporary zip_error_t.
    throw ZipFailure(fmt::sprintf("%s: %s", std::string(archive), text));
  }
  return ZipPtr(z);
}

void CloseZip(ZipPtr& z) {
  // zip_close writes the archive through a temporary file; on failure the
  // original stays as it was.
  if (zip_close(z.get()) != 0) {
    // On failure the handle stays owned by ZipPtr, which discards it when the exception unwinds
    // the stack.
    std::string text = zip_strerror(z.get());
    throw ZipFailure(text);
  }
  // zip_close has already freed the handle on success. Releasing it keeps ZipCloser from
  // discarding it a second time.
  z.release();
}

// A file below the base folder.
struct LocalFile {
  std::string path;      // Windows path
  std::string relative;  // with '/' separators, as stored in the archive
  bool directory = false;
  uint32_t attributes = 0;
  platform::FileTime written;
};

void Walk(const std::string& dir, const std::string& relative, std::string_view mask, std::vector<LocalFile>& out,
          platform::FolderWalk& walk) {
  std::vector<platform::FindData> entries;
  // A folder that cannot be listed adds nothing and raises no error.
  if (!platform::FindFiles(platform::JoinPath(dir, "*"), entries)) return;
  for (const auto& e : entries) {
    const std::string path = platform::JoinPath(dir, e.name);
    const std::string rel = relative.empty() ? e.name : relative + "/" + e.name;
    // Enter is asked once per folder. A refused folder is skipped together with everything below
    // it.
    if (e.isLink() || (e.isDirectory() && !walk.Enter(e))) {
      // What a link leads to is not the base folder's to pack, nor is a
      // folder already packed under another name.
      WriteLogFmt("跳过链接或重复的文件夹[%s]", path);
      continue;
    }
    if (e.isDirectory()) {
      // Folder entries follow the same mask as files ("*.*" keeps them all,
      // empty ones included).
      if (platform::MatchesMask(e.name, mask)) out.push_back({path, rel + "/", true, e.attributes, e.written});
      // The walk goes down even when the folder's own name fails the mask, so matching files below
      // it are still packed.
      Walk(path, rel, mask, out, walk);
    } else if (platform::MatchesMask(e.name, mask)) {
      out.push_back({path, rel, false, e.attributes, e.written});
    }
  }
}

std::vector<LocalFile> ListBase(std::string_view baseDir, std::string_view mask) {
  const std::string base = platform::ExcludeTrailingBackslash(baseDir);
  if (!platform::DirectoryExists(base)) {
    // Sets path-not-found so that FailLastError reports a fitting reason for a missing base
    // folder.
    platform::SetLastError(platform::kErrorPathNotFound);
    FailLastError("打开文件夹", base);
  }
  std::vector<LocalFile> files;
  platform::FolderWalk walk;
  // An empty mask means "*.*". If Start fails, the list stays empty and the archive is written
  // with no entries.
  if (walk.Start(base)) Walk(base, "", mask.empty() ? std::string_view("*.*") : mask, files, walk);
  return files;
}

// The stored form of a name and the flag that goes with it.
struct StoredName {
  std::string bytes;
  zip_flags_t encoding;
};

StoredName ToStoredName(const std::string& utf8) {
  std::string oem;
  // The UTF-8 name is converted to code page 936. On success those bytes are stored without the
  // UTF-8 flag; otherwise the UTF-8 bytes are stored with it.
  if (platform::TryConvertCodePage(utf8, 65001, 936, oem)) return {oem, ZIP_FL_ENC_CP437};
  return {utf8, ZIP_FL_ENC_UTF_8};
}

time_t DosSeconds(platform::FileTime t) {
  // Zip keeps DOS times: local time, 2-second steps.
  time_t s = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  // The time is rounded down to an even second: 1500000001 becomes 1500000000.
  return s - (s % 2);
}

void SetEntryMeta(zip_t* z, zip_uint64_t index, const LocalFile& f) {
  zip_file_set_mtime(z, index, DosSeconds(f.written), 0);
  // Only the five DOS attribute bits are kept, and the entry is marked as DOS so that readers
  // interpret them as DOS attributes.
  const uint32_t dos = f.attributes & (platform::kFileAttributeReadonly | platform::kFileAttributeHidden |
                                       platform::kFileAttributeSystem | platform::kFileAttributeDirectory |
                                       platform::kFileAttributeArchive);
  zip_file_set_external_attributes(z, index, 0, kOpsysDos, dos);
}

void AddOrReplace(zip_t* z, const LocalFile& f, std::optional<zip_uint64_t> existing) {
  const StoredName name = ToStoredName(f.relative);
  if (f.directory) {
    zip_int64_t index = zip_dir_add(z, name.bytes.c_str(), name.encoding);
    if (index < 0) throw ZipFailure(fmt::sprintf("%s: %s", f.relative, zip_strerror(z)));
    SetEntryMeta(z, static_cast<zip_uint64_t>(index), f);
    return;
  }
  std::optional<std::filesystem::path> host = platform::ToHostPath(f.path);
  if (!host) FailLastError("读取文件", f.path);
  // The file is read in full, from offset 0 with length -1, when the archive is written at close.
  zip_source_t* source = zip_source_file(z, host->c_str(), 0, -1);
  if (!source) throw ZipFailure(fmt::sprintf("%s: %s", f.path, zip_strerror(z)));
  zip_int64_t index;
  if (existing) {
    // A replaced entry keeps its index and stored name. A failure becomes -1.
    index = zip_file_replace(z, *existing, source, 0) == 0 ? static_cast<zip_int64_t>(*existing) : -1;
  } else {
    index = zip_file_add(z, name.bytes.c_str(), source, name.encoding);
  }
  if (index < 0) {
    // libzip does not take ownership of the source when an add or replace fails, so it is freed
    // here.
    zip_source_free(source);
    throw ZipFailure(fmt::sprintf("%s: %s", f.relative, zip_strerror(z)));
  }
  SetEntryMeta(z, static_cast<zip_uint64_t>(index), f);
}

bool ShouldReplace(int overwriteType, time_t incoming, time_t stored) {
  struct Rule {
    int type;
    bool (*replace)(time_t incoming, time_t stored);
  };
  static constexpr Rule kRules[] = {
      {kZipReplaceIfOlder, [](time_t in, time_t st) { return in < st; }},
      {kZipReplaceAlways, [](time_t, time_t) { return true; }},
      {kZipReplaceNever, [](time_t, time_t) { return false; }},
      // Nothing can confirm an overwrite here: the stored entry is kept.
      {kZipReplaceConfirm, [](time_t, time_t) { return false; }},
  };
  for (const auto& r : kRules)
    if (r.type == overwriteType) return r.replace(incoming, stored);
  // A type not in the table replaces only with a strictly newer file; equal times keep the stored
  // entry.
  return incoming > stored;
}

std::string EntryName(zip_t* z, zip_uint64_t index) {
  const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
  if (!raw) return {};
  // The strict reading gives the raw bytes back only for names flagged UTF-8
  // (or plain ASCII); other names are in the writer's code page.
  const char* strict = zip_get_name(z, index, ZIP_FL_ENC_STRICT);
  // The two readings agree only for names flagged UTF-8 or written in plain ASCII. Every other
  // name goes through the code-page conversion.
  const bool flagged = strict && std::string_view(strict) == raw;
  return ZipNameToUtf8(raw, flagged);
}

bool EntryReadOnly(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
  // For Unix entries the mode sits in the upper 16 bits. The file is read-only when no write bit
  // of 0222 is set, so 0444 is read-only and 0644 is not. A mode of zero means none was stored.
  if (opsys == ZIP_OPSYS_UNIX) return ((attributes >> 16) & 0222) == 0 && (attributes >> 16) != 0;
  return (attributes & platform::kFileAttributeReadonly) != 0;
}

void ClearReadOnly(const std::string& path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeReadonly))
    platform::SetFileAttributes(path, platform::kFileAttributeNormal);
}

void ExtractEntry(zip_t* z, zip_uint64_t index, const std::string& target, std::vector<char>& buffer) {
  const std::string parent = platform::ExtractFileDir(target);
  if (!parent.empty() && !platform::DirectoryExists(parent) && !platform::ForceDirectories(parent))
    FailLastError("创建文件夹", parent);
  // A read-only target would refuse to be opened for writing, so its flag is cleared first.
  ClearReadOnly(target);
  std::optional<platform::File> out =
      platform::File::Open(target, platform::FileAccess::kWrite, platform::kShareRead | platform::kShareWrite,
                           platform::FileDisposition::kCreateAlways);
  if (!out) FailLastError("写入文件", target);
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(z, index, 0), zip_fclose);
  if (!in) throw ZipFailure(fmt::sprintf("%s: %s", target, zip_strerror(z)));
  for (;;) {
    zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
    if (got < 0) throw ZipFailure(fmt::sprintf("%s: %s", target, zip_file_strerror(in.get())));
    // zip_fread returns 0 at the end of the entry.
    if (got == 0) break;
    if (!out->WriteAll(buffer.data(), static_cast<size_t>(got))) FailLastError("写入文件", target);
  }
  out->Close();
}

void UnzipAll(std::string_view archive, std::string_view destDir, std::string_view mask) {
  ZipPtr z = OpenZip(archive, ZIP_RDONLY);
  const std::string dest = platform::ExcludeTrailingBackslash(destDir);
  if (!platform::DirectoryExists(dest) && !platform::ForceDirectories(dest)) FailLastError("创建文件夹", dest);
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  // Names are checked before anything is written, so that a hostile archive
  // leaves the destination as it was.
  struct Target {
    zip_uint64_t index;
    std::string path;
    bool directory;
  };
  std::vector<Target> targets;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = EntryName(z.get(), index);
    std::optional<std::string> relative = SafeEntryPath(name);
    if (!relative) throw ZipFailure(fmt::sprintf("拒绝解压条目[%s]: 路径指向目标文件夹之外", name));
    // Folder entries end with a separator. They skip the mask and are always created.
    const bool directory = !name.empty() && platform::IsPathDelimiter(name.back());
    // The mask is tested against the file name only, never against the folders in its path.
    if (!directory && !platform::MatchesMask(platform::ExtractFileName(*relative), mask.empty() ? "*.*" : mask)) continue;
    targets.push_back({index, platform::JoinPath(dest, *relative), directory});
  }
  std::vector<char> buffer(kCopyBlock);
  for (const Target& t : targets) {
    if (t.directory) {
      if (!platform::DirectoryExists(t.path) && !platform::ForceDirectories(t.path)) FailLastError("创建文件夹", t.path);
      continue;
    }
    ExtractEntry(z.get(), t.index, t.path, buffer);
    zip_stat_t st;
    if (zip_stat_index(z.get(), t.index, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME))
      platform::SetFileWriteTime(t.path, std::chrono::system_clock::from_time_t(st.mtime));
    // The read-only flag comes last, after the write time has been set.
    if (EntryReadOnly(z.get(), t.index)) platform::SetFileAttributes(t.path, platform::kFileAttributeReadonly);
  }
}

std::string MissingArchiveText(std::string_view archive) {
  return "压缩文件[" + std::string(archive) + "不存在。";
}

}  // namespace

bool ForgeZipFiles(std::string_view baseDir, std::string_view archive, std::string& errorText,
                   std::string_view fileMask) {
  errorText.clear();
  try {
    std::vector<LocalFile> files = ListBase(baseDir, fileMask);
    const std::string parent = platform::ExtractFileDir(archive);
    if (!parent.empty() && !platform::DirectoryExists(parent) && !platform::ForceDirectories(parent))
      FailLastError("创建文件夹", parent);
    // An existing read-only archive is made writable so that it can be replaced.
    ClearReadOnly(std::string(archive));
    // ZIP_TRUNCATE starts from empty even when the archive exists, so packing twice replaces the
    // archive instead of extending it.
    ZipPtr z = OpenZip(archive, ZIP_CREATE | ZIP_TRUNCATE);
    for (const auto& f : files) AddOrReplace(z.get(), f, std::nullopt);
    CloseZip(z);
    return true;
  } catch (const std::exception& e) {
    errorText = std::string("压缩文件出现异常: ") + e.what();
    return false;
  }
}

bool ForgeReplaceZipFiles(std::string_view archive, std::string_view baseDir, int overwriteType,
                          std::string_view fileMask, std::string& errorText) {
  errorText.clear();
  // A missing archive is reported before libzip is called.
  if (!platform::FileExists(archive)) {
    errorText = MissingArchiveText(archive);
    return false;
  }
  try {
    std::vector<LocalFile> files = ListBase(baseDir, fileMask);
    ClearReadOnly(std::string(archive));
    ZipPtr z = OpenZip(archive, 0);
    for (const auto& f : files) {
      const StoredName name = ToStoredName(f.relative);
      // The lookup uses the stored bytes and ignores case, so OLD.txt finds old.txt.
      const zip_int64_t found = zip_name_locate(z.get(), name.bytes.c_str(), ZIP_FL_ENC_RAW | ZIP_FL_NOCASE);
      if (found < 0) {
        AddOrReplace(z.get(), f, std::nullopt);
        continue;
      }
      // A folder entry already present is left unchanged.
      if (f.directory) continue;
      zip_stat_t st;
      time_t stored = 0;
      // An entry with no recorded time counts as 0, so any later incoming file counts as newer.
      if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(found), 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME))
        stored = st.mtime;
      if (ShouldReplace(overwriteType, DosSeconds(f.written), stored))
        AddOrReplace(z.get(), f, static_cast<zip_uint64_t>(found));
    }
    CloseZip(z);
    return true;
  } catch (const std::exception& e) {
    errorText = std::string("替换压缩文件出现异常: ") + e.what();
    return false;
  }
}

bool ForgeUnZipFiles(std::string_view archive, std::string_view destDir, std::string& errorText,
                     std::string_view fileMask) {
  errorText.clear();
  // The same missing-archive text is used as in the replace case.
  if (!platform::FileExists(archive)) {
    errorText = MissingArchiveText(archive);
    return false;
  }
  try {
    UnzipAll(archive, destDir, fileMask);
    return true;
  } catch (const std::exception& e) {
    errorText = std::string("解压文件出现异常: ") + e.what();
    return false;
  }
}

}  // namespace install
