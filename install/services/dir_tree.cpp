#include "install/services/dir_tree.h"

#include <unordered_set>

#include "install/services/process_utils.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {
namespace {

std::vector<platform::FindData> ListFolder(const std::string& folder) {
  std::vector<platform::FindData> entries;
  platform::FindFiles(platform::IncludeTrailingBackslash(folder) + "*", entries);
  return entries;
}

bool MatchesAnyMask(const std::string& path, const std::vector<std::string>* masks) {
  if (!masks) return false;
  for (const auto& mask : *masks)
    if (platform::MatchesMask(path, "*\\" + mask)) return true;
  return false;
}

// kept: the upper-cased full paths of the files to keep.
void DeleteTree(const std::string& folder, const std::unordered_set<std::string>& kept) {
  const std::string dir = platform::IncludeTrailingBackslash(folder);
  for (const auto& e : ListFolder(dir)) {
    const std::string path = dir + e.name;
    if (e.isDirectory()) {
      DeleteTree(path, kept);
      continue;
    }
    if (kept.count(platform::UpperCase(path)) || ForceDeleteFile(path)) continue;
    // A running program holds its image: end it, then try once more.
    if (platform::SameText(platform::ExtractFileExt(path), ".exe")) {
      std::string error;
      if (KillAllProcessbyFileSlow(path, error)) ForceDeleteFile(path);
    }
  }
  // Fails while the folder still holds kept or locked files; that is fine.
  platform::RemoveDirectory(platform::ExcludeTrailingBackslash(folder));
}

void Find(const std::string& folder, std::vector<std::string>& list, std::string_view mask, bool onlyFirstLevel,
          bool fullPath, int depth) {
  if (folder.empty() || depth == 0 || !platform::DirectoryExists(folder)) return;
  const std::string dir = platform::IncludeTrailingBackslash(folder);
  const std::vector<platform::FindData> entries = ListFolder(dir);
  for (const auto& e : entries) {
    if (!platform::MatchesMask(e.name, mask)) continue;
    if (onlyFirstLevel && depth != 1) continue;
    list.push_back(fullPath ? dir + e.name : e.name);
  }
  for (const auto& e : entries)
    if (e.isDirectory()) Find(dir + e.name, list, mask, onlyFirstLevel, fullPath, depth - 1);
}

int64_t DirBytes(const std::string& folder, bool recursive) {
  const std::string dir = platform::IncludeTrailingBackslash(folder);
  int64_t total = 0;
  for (const auto& e : ListFolder(dir)) {
    total += static_cast<int64_t>(e.size);
    if (recursive && e.isDirectory() && e.name.front() != '.') total += DirBytes(dir + e.name, true);
  }
  return total;
}

}  // namespace

bool CopyDirTree(std::string_view source, std::string_view destination, const std::vector<std::string>* excludedFiles,
                 const std::vector<std::string>* excludedFolders) {
  std::string src = platform::Trim(source), dst = platform::Trim(destination);
  if (src.empty() && dst.empty()) return false;
  if (!platform::DirectoryExists(src)) platform::ForceDirectories(src);
  if (!platform::DirectoryExists(dst)) platform::ForceDirectories(dst);
  src = platform::IncludeTrailingBackslash(src);
  dst = platform::IncludeTrailingBackslash(dst);
  std::vector<std::string> folders;
  for (const auto& e : ListFolder(src)) {
    const std::string target = dst + e.name;
    if (e.isDirectory()) {
      if (!MatchesAnyMask(target, excludedFolders)) folders.push_back(e.name);
      continue;
    }
    if (MatchesAnyMask(target, excludedFiles)) continue;
    // A read-only copy in the destination is made writable and replaced; the
    // attribute is looked at only when the copy is refused, so that the
    // common case costs one copy call.
    if (!platform::CopyFile(src + e.name, target, false) && platform::GetLastError() == platform::kErrorAccessDenied &&
        platform::SetFileAttributes(target, platform::kFileAttributeNormal))
      platform::CopyFile(src + e.name, target, false);
  }
  for (const auto& name : folders) CopyDirTree(src + name, dst + name, excludedFiles, excludedFolders);
  return true;
}

void DeleteDirTree(std::string_view folder) {
  if (folder.empty() || !platform::DirectoryExists(folder)) return;
  // Entries that cannot go stay, with the folders that hold them.
  platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(folder));
}

void DeleteDirExcept(std::string_view folder, const std::vector<std::string>& keptFiles) {
  if (folder.empty() || !platform::DirectoryExists(folder)) return;
  std::unordered_set<std::string> kept;
  for (const auto& k : keptFiles) kept.insert(platform::UpperCase(k));
  DeleteTree(std::string(folder), kept);
}

bool ForceDeleteFile(std::string_view path) {
  // The common case costs one delete: the attribute is looked at only when
  // the delete is refused.
  if (platform::DeleteFile(path)) return true;
  const uint32_t error = platform::GetLastError();
  if (!platform::FileExists(path)) return true;  // nothing there, or a folder: nothing to delete
  if (error != platform::kErrorAccessDenied) {
    platform::SetLastError(error);
    return false;
  }
  platform::SetFileAttributes(path, platform::kFileAttributeNormal);
  return platform::DeleteFile(path);
}

void FindFiles(std::string_view folder, std::vector<std::string>& list, std::string_view mask, bool onlyFirstLevel,
               bool fullPath, int depth) {
  Find(std::string(folder), list, mask, onlyFirstLevel, fullPath, depth);
}

int64_t GetDirSize(std::string_view folder, bool recursive) {
  if (folder.empty() || !platform::DirectoryExists(folder)) return 0;
  return DirBytes(std::string(folder), recursive);
}

bool IsDirWritable(std::string_view folder) {
  const std::string probe = platform::IncludeTrailingBackslash(folder) + "IsDirWrite.txt";
  if (!platform::WriteStringToFile(probe, "1")) return false;
  return platform::DeleteFile(probe);
}

}  // namespace install
