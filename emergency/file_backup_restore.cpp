#include "emergency/file_backup_restore.h"

#include <algorithm>
#include <optional>

#include "emergency/archive_reader.h"
#include "emergency/debug_log.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace emergency {

std::string ReplaceFirstText(std::string_view s, std::string_view from, std::string_view to) {
  size_t pos = platform::FindText(s, from);
  if (pos == std::string_view::npos || from.empty()) return std::string(s);
  std::string out(s.substr(0, pos));
  out += to;
  out += s.substr(pos + from.size());
  return out;
}

void DeleteDirectory(std::string_view dir) {
  const std::string folder = platform::IncludeTrailingBackslash(dir);
  // The layer's tree removal removes a link as a link, walks a folder once
  // and refuses drive roots, system folders and profiles.
  if (platform::IsProtectedFolder(folder)) {
    WriteLogFmt("拒绝删除文件夹[%s]", folder);
    return;
  }
  if (!platform::DirectoryExists(folder)) return;
  platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(folder));
}

namespace {

constexpr std::string_view kJournalHeader = "ZelEmergency journal 1\n";

// One journal line: a kind letter, a space and the relative path, with '%',
// CR and LF written as %XX so that any name stays on its line.
std::string EscapeName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '%' || c == '\r' || c == '\n')
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string UnescapeName(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Appends and waits until the bytes are on the disk: an entry must be there
// before the folder changes.
bool AppendDurably(const std::string& path, std::string_view text) {
  platform::ForceDirectories(platform::ExtractFilePath(path));
  auto file = platform::File::Open(path, platform::FileAccess::kWrite, platform::kShareRead,
                                   platform::FileDisposition::kOpenAlways);
  if (!file || !file->Seek(file->Size()) || !file->WriteAll(text.data(), text.size()) || !file->Flush()) {
    WriteLogFmt("写入更新日志文件 %s 失败. 错误号: %d", path, platform::GetLastError());
    return false;
  }
  return true;
}

bool FlushToDisk(const std::string& path) {
  auto file = platform::File::Open(path, platform::FileAccess::kRead, platform::kShareRead | platform::kShareWrite,
                                   platform::FileDisposition::kOpenExisting);
  return file && file->Flush();
}

bool ContainsName(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return platform::SameText(n, name); });
}

}  // namespace

void TFileBackupRestore::SetDirs(std::string_view rootDir, std::string_view backupDir) {
  rootDir_ = std::string(rootDir);
  backupDir_ = std::string(backupDir);
}

std::string TFileBackupRestore::JournalFile() const {
  return platform::ExcludeTrailingBackslash(backupDir_) + ".journal";
}

bool TFileBackupRestore::Begin() {
  Clear();
  return AppendDurably(JournalFile(), kJournalHeader);
}

bool TFileBackupRestore::Note(char kind, std::string_view relative) {
  std::string line(1, kind);
  line += ' ';
  line += EscapeName(relative);
  line += '\n';
  return AppendDurably(JournalFile(), line);
}

bool TFileBackupRestore::Backup(std::string_view fullPath) {
  if (platform::FindText(fullPath, rootDir_) != 0) {
    WriteLogFmt("文件 %s 不在目录 %s 之内, 不能备份.", std::string(fullPath), rootDir_);
    return false;
  }
  const std::string relative(fullPath.substr(rootDir_.size()));
  // An archive may list one file twice; its first backup is the original.
  if (ContainsName(backups_, relative)) return true;
  const std::string backup = backupDir_ + relative;
  platform::ForceDirectories(platform::ExtractFilePath(backup));
  if (!platform::CopyFile(fullPath, backup, true) || !FlushToDisk(backup)) {
    WriteLogFmt("备份文件 %s 到 %s 失败. 错误号: %d", std::string(fullPath), backup, platform::GetLastError());
    return false;
  }
  // Only a complete backup is named in the journal; until then the file
  // itself is untouched.
  if (!Note('B', relative)) return false;
  backups_.push_back(relative);
  return true;
}

bool TFileBackupRestore::NoteAdded(std::string_view fullPath) {
  if (platform::FindText(fullPath, rootDir_) != 0) return false;
  const std::string relative(fullPath.substr(rootDir_.size()));
  if (ContainsName(added_, relative)) return true;
  if (!Note('A', relative)) return false;
  added_.push_back(relative);
  return true;
}

// Backups go back first: a file that an archive listed twice may have been
// backed up after it was added, and it must end up deleted.
bool TFileBackupRestore::Undo(const std::vector<std::string>& restored, const std::vector<std::string>& added) {
  bool all = true;
  for (const std::string& relative : restored) {
    const std::string backup = backupDir_ + relative;
    const std::string target = rootDir_ + relative;
    // The new version may have come read-only out of the package; the old one
    // must go back all the same.
    if (platform::FileExists(target)) platform::SetFileAttributes(target, platform::kFileAttributeNormal);
    if (!platform::CopyFile(backup, target, false)) {
      WriteLogFmt("恢复文件 %s 到 %s 失败. 错误号: %d", backup, target, platform::GetLastError());
      all = false;
    }
  }
  for (const std::string& relative : added) {
    const std::string target = rootDir_ + relative;
    if (!platform::FileExists(target)) continue;
    platform::SetFileAttributes(target, platform::kFileAttributeNormal);
    if (!platform::DeleteFile(target)) {
      WriteLogFmt("删除新增文件 %s 失败. 错误号: %d", target, platform::GetLastError());
      all = false;
    }
  }
  return all;
}

bool TFileBackupRestore::Restore() {
  const bool all = Undo(backups_, added_);
  if (all) Clear();
  return all;
}

void TFileBackupRestore::Clear() {
  const std::string journal = JournalFile();
  if (platform::FileExists(journal)) platform::DeleteFile(journal);
  DeleteDirectory(backupDir_);
  backups_.clear();
  added_.clear();
}

bool TFileBackupRestore::RecoverUnfinished() {
  const std::string journal = JournalFile();
  if (!platform::FileExists(journal)) return true;
  std::optional<std::string> text = platform::ReadFileToString(journal);
  if (!text) {
    WriteLogFmt("读取更新日志文件 %s 失败. 错误号: %d", journal, platform::GetLastError());
    return false;
  }
  // A line cut off by the kill has no line end: what it was about to name
  // was not touched yet.
  std::vector<std::string> restored, added;
  size_t pos = 0;
  for (size_t end; (end = text->find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::string_view line = std::string_view(*text).substr(pos, end - pos);
    if (line.size() < 3 || line[1] != ' ') continue;
    std::string name = UnescapeName(line.substr(2));
    // The journal lies in the folder where anyone who can write there can
    // change it: a name that leads out of the folder is no name this updater
    // wrote, and nothing of such a journal is undone.
    if (!IsSafeEntryName(name)) {
      WriteLogFmt("更新日志文件 %s 中的路径 [%s] 不在更新目录之内, 拒绝恢复.", journal, name);
      return false;
    }
    if (line[0] == 'B' && !ContainsName(restored, name)) restored.push_back(name);
    if (line[0] == 'A' && !ContainsName(added, name)) added.push_back(name);
  }
  WriteLogFmt("发现上次未完成的更新[%s], 先恢复 %d 个备份文件, 删除 %d 个新增文件.", journal,
              static_cast<int>(restored.size()), static_cast<int>(added.size()));
  if (!Undo(restored, added)) {
    WriteLog("恢复上次未完成的更新失败.");
    return false;
  }
  Clear();
  WriteLog("已恢复上次未完成的更新.");
  return true;
}

}  // namespace emergency
