#include "install/services/dir_tree.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "install/services/log.h"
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

// A folder reached a second time (mounted again below itself or elsewhere in
// the tree) is left out, and the log says so.
constexpr char kRepeatedFolder[] = "文件夹[%s]已处理过（同一文件夹的另一处挂载），跳过";

// Removals refuse what must never be emptied before they touch anything.
bool MayRemoveTree(std::string_view folder) {
  if (!platform::IsProtectedFolder(folder)) return true;
  WriteLogFmt("拒绝删除文件夹[%s]：驱动器根目录、系统、程序或用户文件夹以及不完整的路径不能删除",
              std::string(folder));
  platform::SetLastError(platform::kErrorAccessDenied);
  return false;
}

// kept: the upper-cased full paths of the files to keep.
void DeleteTree(const std::string& folder, const std::unordered_set<std::string>& kept, platform::FolderWalk& walk,
                platform::InUseSnapshot& inUse, std::string* firstFailure) {
  const std::string dir = platform::IncludeTrailingBackslash(folder);
  for (const auto& e : ListFolder(dir)) {
    const std::string path = dir + e.name;
    if (walk.Enter(e)) {
      DeleteTree(path, kept, walk, inUse, firstFailure);
      continue;
    }
    if (e.isDirectory() && !e.isLink()) {
      WriteLogFmt(kRepeatedFolder, path);
      continue;
    }
    // A link goes as a link; what it leads to is not this folder's.
    if (kept.count(platform::UpperCase(path)) || ForceDeleteFile(path, &inUse)) continue;
    // A running program holds its image: end it, then try once more. Only
    // for the folder's own files: the walk never leaves the folder, and a
    // link is no program's image.
    uint32_t code = platform::GetLastError();
    if (!e.isLink() && platform::SameText(platform::ExtractFileExt(path), ".exe")) {
      std::string error;
      if (KillAllProcessbyFileSlow(path, error)) {
        // The ended program's open files and folder are free now.
        inUse.Renew();
        if (ForceDeleteFile(path, &inUse)) continue;
      }
      code = platform::GetLastError();
    }
    if (firstFailure && firstFailure->empty()) *firstFailure = SystemFailureText("删除文件", path, code);
  }
  // Fails while the folder still holds kept or locked files; that is fine.
  platform::RemoveDirectory(platform::ExcludeTrailingBackslash(folder), inUse);
}

void Find(const std::string& folder, std::vector<std::string>& list, std::string_view mask, bool onlyFirstLevel,
          bool fullPath, int depth, platform::FolderWalk& walk) {
  if (folder.empty() || depth == 0 || !platform::DirectoryExists(folder)) return;
  const std::string dir = platform::IncludeTrailingBackslash(folder);
  const std::vector<platform::FindData> entries = ListFolder(dir);
  for (const auto& e : entries) {
    if (!platform::MatchesMask(e.name, mask)) continue;
    if (onlyFirstLevel && depth != 1) continue;
    list.push_back(fullPath ? dir + e.name : e.name);
  }
  for (const auto& e : entries)
    if (walk.Enter(e)) Find(dir + e.name, list, mask, onlyFirstLevel, fullPath, depth - 1, walk);
}

int64_t DirBytes(const std::string& folder, bool recursive, platform::FolderWalk& walk) {
  const std::string dir = platform::IncludeTrailingBackslash(folder);
  int64_t total = 0;
  for (const auto& e : ListFolder(dir)) {
    if (e.isLink()) continue;  // its bytes lie elsewhere
    total += static_cast<int64_t>(e.size);
    if (recursive && e.name.front() != '.' && walk.Enter(e)) total += DirBytes(dir + e.name, true, walk);
  }
  return total;
}

struct TreeCopy {
  std::string root;  // the source folder given, with a trailing backslash
  const std::vector<std::string>* excludedFiles = nullptr;
  const std::vector<std::string>* excludedFolders = nullptr;
  platform::FolderWalk walk;
  std::string* firstFailure = nullptr;

  // The walk makes folders, links and small files as it goes and gathers the
  // large files, which are copied afterwards on two lanes: a large copy is
  // the system's work and two go side by side, where small files created
  // side by side in one folder only wait for each other. Every step has its
  // place in walk order, and the failure reported is the first in that order.
  static constexpr uint64_t kLaneBytes = 1 << 20;
  struct FileCopy {
    std::string from, to;
    size_t step;
  };
  std::vector<FileCopy> files;
  size_t steps = 0;
  size_t failedStep = std::numeric_limits<size_t>::max();
  std::mutex failureLock;

  void Failed(size_t step, std::string_view what, std::string_view path) {
    std::string text = SystemFailureText(what, path, platform::GetLastError());
    std::lock_guard lock(failureLock);
    if (!firstFailure || step >= failedStep) return;
    if (failedStep == std::numeric_limits<size_t>::max() && !firstFailure->empty()) return;  // the caller's own
    failedStep = step;
    *firstFailure = std::move(text);
  }

  void Copy(const std::string& src, const std::string& dst) {
    if (!platform::DirectoryExists(dst) && !platform::ForceDirectories(dst)) Failed(steps, "创建文件夹", dst);
    ++steps;
    std::vector<platform::FindData> folders;
    for (const auto& e : ListFolder(src)) {
      const std::string target = dst + e.name;
      const bool folder = e.isDirectory() && !e.isLink();
      if (MatchesAnyMask(target, e.isDirectory() ? excludedFolders : excludedFiles)) continue;
      if (folder) {
        folders.push_back(e);
      } else if (e.isLink()) {
        CopyLink(src + e.name, target);
      } else if (e.size >= kLaneBytes) {
        files.push_back({src + e.name, target, steps++});
      } else {
        CopyOne({src + e.name, target, steps++});
      }
    }
    for (const auto& e : folders) {
      if (walk.Enter(e)) {
        Copy(src + e.name + "\\", dst + e.name + "\\");
      } else {
        WriteLogFmt(kRepeatedFolder, src + e.name);
      }
    }
  }

  void CopyFiles() {
    std::atomic<size_t> next{0};
    auto lane = [&] {
      for (size_t i; (i = next++) < files.size();) CopyOne(files[i]);
    };
    if (files.size() < 2) return lane();
    std::thread second(lane);
    lane();
    second.join();
  }

  // A read-only copy in the destination is made writable and replaced; the
  // attribute is looked at only when the copy is refused, so that the common
  // case costs one copy call.
  void CopyOne(const FileCopy& file) {
    if (platform::CopyFile(file.from, file.to, false)) return;
    // The reason reported is the copy's, not that of the attribute change.
    uint32_t error = platform::GetLastError();
    if (error == platform::kErrorAccessDenied && platform::SetFileAttributes(file.to, platform::kFileAttributeNormal)) {
      if (platform::CopyFile(file.from, file.to, false)) return;
      error = platform::GetLastError();
    }
    platform::SetLastError(error);
    Failed(file.step, "拷贝文件", file.to);
  }

  // A link inside the tree stays a link in the copy (a "loop -> ." is copied
  // once, as the link it is); one that leads outside would take the copy
  // outside too, so it is left out.
  void CopyLink(const std::string& from, const std::string& to) {
    if (platform::CopySymbolicLink(from, to, root)) return;
    if (platform::GetLastError() == platform::kErrorAccessDenied) {
      WriteLogFmt("链接[%s]指向被复制的文件夹之外，未复制", from);
    } else {
      WriteLogFmt("复制链接[%s]失败[LastErr:%d]", from, platform::GetLastError());
    }
  }
};

}  // namespace

bool CopyDirTree(std::string_view source, std::string_view destination, const std::vector<std::string>* excludedFiles,
                 const std::vector<std::string>* excludedFolders, std::string* firstFailure) {
  std::string src = platform::Trim(source), dst = platform::Trim(destination);
  if (src.empty() && dst.empty()) return false;
  if (!platform::DirectoryExists(src)) platform::ForceDirectories(src);
  if (!platform::DirectoryExists(dst) && !platform::ForceDirectories(dst) && firstFailure)
    *firstFailure = SystemFailureText("创建文件夹", dst, platform::GetLastError());
  src = platform::IncludeTrailingBackslash(src);
  dst = platform::IncludeTrailingBackslash(dst);
  TreeCopy copy;
  copy.root = src;
  copy.excludedFiles = excludedFiles;
  copy.excludedFolders = excludedFolders;
  copy.firstFailure = firstFailure;
  // A destination inside the source (the record folder below the installer's
  // own folder) is not copied into itself.
  if (!copy.walk.Start(src)) return true;
  copy.walk.Exclude(dst);
  copy.Copy(src, dst);
  copy.CopyFiles();
  return true;
}

void DeleteDirTree(std::string_view folder) {
  if (!MayRemoveTree(folder) || !platform::DirectoryExists(folder)) return;
  // Entries that cannot go stay, with the folders that hold them.
  platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(folder));
}

void DeleteDirExcept(std::string_view folder, const std::vector<std::string>& keptFiles, std::string* firstFailure) {
  if (!MayRemoveTree(folder) || !platform::DirectoryExists(folder)) return;
  std::unordered_set<std::string> kept;
  for (const auto& k : keptFiles) kept.insert(platform::UpperCase(k));
  platform::FolderWalk walk;
  platform::InUseSnapshot inUse;
  if (walk.Start(folder)) DeleteTree(std::string(folder), kept, walk, inUse, firstFailure);
}

bool ForceDeleteFile(std::string_view path, platform::InUseSnapshot* inUse) {
  auto remove = [&] { return inUse ? platform::DeleteFile(path, *inUse) : platform::DeleteFile(path); };
  // The common case costs one delete: the attribute is looked at only when
  // the delete is refused.
  if (remove()) return true;
  const uint32_t error = platform::GetLastError();
  if (!platform::FileExists(path)) return true;  // nothing there, or a folder: nothing to delete
  if (error != platform::kErrorAccessDenied) {
    platform::SetLastError(error);
    return false;
  }
  platform::SetFileAttributes(path, platform::kFileAttributeNormal);
  return remove();
}

void FindFiles(std::string_view folder, std::vector<std::string>& list, std::string_view mask, bool onlyFirstLevel,
               bool fullPath, int depth) {
  platform::FolderWalk walk;
  if (folder.empty() || !walk.Start(folder)) return;
  Find(std::string(folder), list, mask, onlyFirstLevel, fullPath, depth, walk);
}

int64_t GetDirSize(std::string_view folder, bool recursive) {
  platform::FolderWalk walk;
  if (folder.empty() || !platform::DirectoryExists(folder) || !walk.Start(folder)) return 0;
  return DirBytes(std::string(folder), recursive, walk);
}

bool IsDirWritable(std::string_view folder) {
  const std::string probe = platform::IncludeTrailingBackslash(folder) + "IsDirWrite.txt";
  if (!platform::WriteStringToFile(probe, "1")) return false;
  return platform::DeleteFile(probe);
}

}  // namespace install
