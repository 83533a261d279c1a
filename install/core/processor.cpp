#include "install/core/processor.h"

#include <algorithm>

#include <fmt/printf.h>

#include "install/services/archive_extract.h"
#include "install/services/disk_info.h"
#include "install/services/dir_tree.h"
#include "install/services/event_threads.h"
#include "install/services/log.h"
#include "install/services/script_serv.h"
#include "install/services/sync_task.h"
#include "install/services/system_utils.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {
constexpr char kUnpackFailed[] = "解压产品包文件出错！";
constexpr int64_t kWalkTimeLimitMs = 2147483647;

bool IsSet(const std::string& value) { return value == "1"; }
}  // namespace

TFrameProcessor::TFrameProcessor() : pathVars_(PathVarValues::FromSystem()), workDir_(GetTempWorkDir()) {}

TFrameProcessor::~TFrameProcessor() { DeleteDirTree(workDir_); }

int TFrameProcessor::DoExcute(PackagePtr package, std::string_view destination, int /*reserved*/) {
  return LoggedStep("TFrameProcessor", "DoExcute", [&] {
    destPath_ = destination;
    package_ = std::move(package);
    failureText_.clear();
    entriesDone_ = 0;
    // The unpacked files never outlive the package, also when it fails: the
    // program may end right after, without the processor's destructor.
    struct DropWorkDir {
      const std::string& dir;
      ~DropWorkDir() { DeleteDirTree(dir); }
    } drop{workDir_};
    if (DoBeforeExcute() != 0) return -1;
    if (ReleaseDat() != 0) return -1;
    if (DoPackageFileSearch() != 0) return -1;
    // The unpacked files are gone before the package's Finish hook runs: the
    // hook is told the work folder's path but works on the installed files,
    // never on the unpacked ones. Kept in this order on purpose.
    DeleteDirTree(workDir_);
    // The user's cancel stops the package where it is: its Finish hook would
    // announce a finished product (a hook's box would even hold up the end
    // the user asked for). The handler keeps what was written removable.
    if (GetCancelled()) return 0;
    if (DoAfterExcute() != 0) return -1;
    return 0;
  });
}

int TFrameProcessor::DoBeforeExcute() {
  return LoggedStep("TFrameProcessor", "DoBeforeExcute", [&] {
    // Each package gets a fresh work folder; the one made with the processor
    // (or left by the package before) would otherwise stay in the temp folder
    // for good, as only the last one is removed with the processor.
    DeleteDirTree(workDir_);
    workDir_ = GetTempWorkDir();
    RunHookScript(package_->SrcPath(), workDir_, "Start", OperationName());
    return 0;
  });
}

int TFrameProcessor::DoAfterExcute() {
  return LoggedStep("TFrameProcessor", "DoAfterExcute", [&] {
    RunHookScript(package_->SrcPath(), workDir_, "Finish", OperationName());
    DeleteDirTree(workDir_);
    return 0;
  });
}

std::vector<std::string> TFrameProcessor::ArchiveNames() const {
  // Archives unpack in name order, so a later archive can overlay an earlier one.
  std::vector<std::string> names = platform::Split(platform::Trim(package_->Open()), '|');
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return platform::CompareText(a, b) < 0; });
  return names;
}

int TFrameProcessor::ReleaseDat() {
  return LoggedStep("TInstallFrameHandler", "ReleaseDat", [&] {
    DeleteDirTree(workDir_);
    MakeWorkDir(workDir_);
    for (const auto& name : ArchiveNames()) {
      const std::string archive = package_->SrcPath() + name;
      std::string error;
      if (!ForgeUnZipFileThread(archive, workDir_, error, ExtractCompressFile, "*.*")) {
        errorText_ = kUnpackFailed;
        NoteFailure(error);
        WriteLogFmt("ForgeUnZipFileThread src:[%s],dest:[%s] err:[%s]", archive, destPath_, error);
        return -1;
      }
    }
    return 0;
  });
}

int TFrameProcessor::DoPackageFileSearch() {
  return LoggedStep("TFrameProcessor", "DoPackageFileSearch", [&](const MethodLog& log) {
    TSyncTaskHelper runner(1);
    BeforeWalk();
    walkStopped_ = false;
    runner.SetTaskMethod([this](std::string&, int) {
      platform::InUseSnapshot inUse;
      inUse_ = &inUse;
      struct Forget {
        platform::InUseSnapshot*& inUse;
        ~Forget() { inUse = nullptr; }
      } forget{inUse_};
      WalkPackage();
      return 0;
    });
    runner.SetTimeout(kWalkTimeLimitMs);
    runner.Execute();
    if (runner.Result != 0 && !runner.ErrorText.empty()) log.Error(runner.ErrorText);
    if (runner.Result == 0 && walkStopped_) {
      log.Error(failureText_);
      return -1;
    }
    return runner.Result;
  });
}

void TFrameProcessor::WalkPackage() {
  platform::FolderWalk walk;
  if (walk.Start(workDir_)) Walk(platform::IncludeTrailingBackslash(workDir_), walk);
}

void TFrameProcessor::Walk(const std::string& folder, platform::FolderWalk& walk) {
  std::vector<platform::FindData> entries;
  platform::FindFiles(folder + "*", entries);
  for (const auto& e : entries) {
    if (GetCancelled() || walkStopped_) return;
    const std::string path = folder + e.name;
    if (e.isLink() || (e.isDirectory() && !walk.Enter(e))) {
      // Unpacking makes no links, so one here came from elsewhere (a hook);
      // it is no file of the package, and neither is a second way into a
      // folder already walked.
      WriteLogFmt("跳过链接或重复的文件夹[%s]", path);
      continue;
    }
    if (e.isDirectory()) {
      if (TakeFolderWhole(path)) {
        ++entriesDone_;
        continue;
      }
      // A folder's own step comes after its contents (an uninstall removes it
      // only once it is empty).
      Walk(path + "\\", walk);
    } else if ((e.attributes & platform::kFileAttributeReadonly) != 0) {
      platform::SetFileAttributes(path, platform::kFileAttributeNormal);
    }
    if (ProcessEntry(folder, e.name, e.isDirectory()) != 0) {
      if (StopsAtFirstFailure()) walkStopped_ = true;
    } else {
      ++entriesDone_;
    }
  }
}

std::string TFrameProcessor::DestOf(const std::string& src) const {
  // Every occurrence, ignoring case, as the work folder is unique.
  std::string out;
  const std::string dest = platform::IncludeTrailingBackslash(destPath_);
  size_t start = 0;
  while (true) {
    const size_t pos = platform::FindText(std::string_view(src).substr(start), workDir_);
    if (pos == std::string::npos || workDir_.empty()) break;
    out += src.substr(start, pos);
    out += dest;
    start += pos + workDir_.size();
  }
  out += src.substr(start);
  return out;
}

int TFrameProcessor::FindFileEntry(const std::string& src) const {
  auto xml = package_ ? package_->InstallXml() : nullptr;
  if (!xml) return -1;
  return install::FindFileEntry(*xml, platform::IncludeTrailingBackslash(workDir_), src);
}

void TInstallProcessor::BeforeWalk() {
  TFrameProcessor::BeforeWalk();
  copiedFolders_.clear();
  auto xml = package_ ? package_->InstallXml() : nullptr;
  if (!xml) return;
  auto files = xml->FILES();
  const std::string root = platform::IncludeTrailingBackslash(workDir_);
  for (int i = 0; i < files->Count(); ++i) {
    auto item = files->FILE(i);
    if (!IsSet(item->Get_Dir()) || item->Get_targetdir().empty()) continue;
    std::string text = item->Text();
    text.erase(0, text.find_first_not_of('\\'));
    copiedFolders_.push_back(platform::IncludeTrailingBackslash(root + text));
  }
}

bool TInstallProcessor::MayMove(const std::string& src) const {
  for (const auto& folder : copiedFolders_)
    if (platform::StartsWithText(src, folder)) return false;
  return true;
}

namespace {

// Whether a folder holds nothing but files and folders (no link, no second
// way into a folder); read-only files lose the attribute on the way, as the
// walk does before it moves a file.
bool HoldsOnlyPlainEntries(const std::string& folder, platform::FolderWalk& walk) {
  std::vector<platform::FindData> entries;
  platform::FindFiles(folder + "*", entries);
  for (const auto& e : entries) {
    if (e.isLink()) return false;
    const std::string path = folder + e.name;
    if (e.isDirectory()) {
      if (!walk.Enter(e) || !HoldsOnlyPlainEntries(path + "\\", walk)) return false;
    } else if ((e.attributes & platform::kFileAttributeReadonly) != 0) {
      platform::SetFileAttributes(path, platform::kFileAttributeNormal);
    }
  }
  return true;
}

}  // namespace

// A folder whose destination is not there yet and that no folder rule copies
// (itself, a folder in it or one around it) goes into place in one move: the
// walk would move each of its files there with nothing else to do, as no file
// in it is already installed. Anything that stands against the move (a link
// inside, another drive, something in use) leaves the folder to the walk,
// file by file, which then copies or fails as it always did.
bool TInstallProcessor::TakeFolderWhole(const std::string& src) {
  if (!inUse_) return false;
  const std::string inside = platform::IncludeTrailingBackslash(src);
  for (const auto& folder : copiedFolders_)
    if (platform::StartsWithText(folder, inside) || platform::StartsWithText(inside, folder)) return false;
  const std::string dest = DestOf(src);
  if (platform::GetFileAttributes(dest) != platform::kInvalidFileAttributes) return false;
  const std::string parent = platform::ExtractFileDir(dest);
  if (!platform::DirectoryExists(parent) && !platform::ForceDirectories(parent)) return false;
  platform::FolderWalk walk;
  if (!walk.Start(src) || !HoldsOnlyPlainEntries(inside, walk)) return false;
  return platform::MoveFile(src, dest, 0, *inUse_);
}

int TInstallProcessor::ProcessEntry(const std::string& folder, const std::string& entry, bool isDirectory) {
  const std::string src = folder + entry;
  const std::string dest = DestOf(src);
  const std::string targetFolder = isDirectory ? dest : platform::ExtractFilePath(dest);
  if (targetFolder != checkedFolder_ && !platform::DirectoryExists(targetFolder)) {
    const bool made = platform::ForceDirectories(targetFolder);
    const uint32_t code = platform::GetLastError();
    if (!made && !platform::DirectoryExists(targetFolder)) {
      WriteLogFmt("创建目录失败[%s]，请检查", targetFolder);
      NoteFailure(SystemFailureText("创建文件夹", targetFolder, code));
      return -1;
    }
  }
  checkedFolder_ = targetFolder;
  auto files = package_->InstallXml() ? package_->InstallXml()->FILES() : nullptr;
  if (isDirectory) {
    const int index = FindFileEntry(src);
    if (index >= 0) {
      auto item = files->FILE(index);
      if (IsSet(item->Get_Dir()) && !item->Get_targetdir().empty()) {
        std::string failure;
        DirCopyThread(src, ExpandPathVars(item->Get_targetdir(), pathVars_), nullptr, nullptr, &failure);
        if (!failure.empty()) {
          WriteLog(failure);
          NoteFailure(failure);
          return -1;
        }
      }
    }
    return 0;
  }

  bool copy = true;
  int index = -1;
  if (platform::FileExists(dest)) {
    index = FindFileEntry(src);
    if (index >= 0) copy = files->FILE(index)->Get_replace() != "0";
  } else if (MayMove(src) && (inUse_ ? platform::MoveFile(src, dest, 0, *inUse_)
                                     : platform::MoveFile(src, dest, 0))) {
    // A new file: the work folder's copy is not needed again, so it is moved
    // into place. Across drives, or when the move is refused, it is copied.
    copy = false;
  }
  if (copy && !platform::CopyFile(src, dest, false)) {
    const uint32_t code = platform::GetLastError();
    WriteLogFmt("拷贝文件失败[src:%s,dest:%s,LastErr:%d]，请检查", src, dest, code);
    NoteFailure(SystemFailureText("拷贝文件", dest, code));
    return -1;
  }
  // Only a file that was already at the destination gets its instructions:
  // registration and the second copy follow an existing installation.
  if (index >= 0) {
    auto item = files->FILE(index);
    if (IsSet(item->Get_register()) && !RegisterComLibrary(dest, true)) {
      WriteLogFmt("警告 注册文件失败[src:%s]，请检查", dest);
    }
    const std::string targetdir = item->Get_targetdir();
    if (!targetdir.empty()) {
      const std::string t = ExpandPathVars(targetdir, pathVars_);
      platform::ForceDirectories(t);
      const std::string second = platform::IncludeTrailingBackslash(t) + platform::ExtractFileName(src);
      if (!platform::CopyFile(src, second, false)) {
        const uint32_t code = platform::GetLastError();
        WriteLogFmt("拷贝文件失败[src:%s,dest:%s,LastErr:%d]，请检查", src, second, code);
        NoteFailure(SystemFailureText("拷贝文件", second, code));
        return -1;
      }
    }
  }
  return 0;
}

int TUnInstallProcessor::ReleaseDat() {
  return LoggedStep("TInstallFrameHandler", "ReleaseDat", [&] {
    // Every listing is read before anything is removed: a package whose
    // archives cannot all be read loses no file.
    TListedTree tree;
    for (const auto& name : ArchiveNames()) {
      const std::string archive = package_->SrcPath() + name;
      std::vector<ArchiveListEntry> entries;
      std::string error;
      bool listed = ListArchiveThread(archive, workDir_, error, entries);
      for (size_t i = 0; listed && i < entries.size(); ++i) {
        const std::string clash = tree.Add(entries[i]);
        if (clash.empty()) continue;
        error = fmt::sprintf("ExtractCompressFile Failed.[src:%s,dest:%s] err:%s", archive, workDir_, clash);
        listed = false;
      }
      if (!listed) {
        errorText_ = kUnpackFailed;
        NoteFailure(error);
        WriteLogFmt("ForgeUnZipFileThread src:[%s],dest:[%s] err:[%s]", archive, destPath_, error);
        return -1;
      }
    }
    listed_ = std::move(tree);
    return 0;
  });
}

void TUnInstallProcessor::WalkPackage() {
  const std::string root = platform::IncludeTrailingBackslash(workDir_);
  listed_.Walk([&](const std::string& folder, const std::string& name, bool isDirectory) {
    if (GetCancelled()) return false;
    ProcessEntry(root + folder, name, isDirectory);
    return true;
  });
  listed_ = TListedTree();
}

int TUnInstallProcessor::ProcessEntry(const std::string& folder, const std::string& entry, bool isDirectory) {
  const std::string src = folder + entry;
  const std::string dest = DestOf(src);
  if (isDirectory) {
    // stays while something is left in it
    if (inUse_) {
      platform::RemoveDirectory(dest, *inUse_);
    } else {
      platform::RemoveDirectory(dest);
    }
    return 0;
  }
  auto files = package_->InstallXml() ? package_->InstallXml()->FILES() : nullptr;
  bool remove = true;
  // Only a file that is there follows its instruction. The descriptor is
  // asked first: most files have no instruction, and need no look.
  int index = FindFileEntry(src);
  if (index >= 0 && !platform::FileExists(dest)) index = -1;
  if (index >= 0 && IsSet(files->FILE(index)->Get_Uninstall())) {
    if (keptFiles_) keptFiles_->push_back(dest);
    remove = false;
  }
  // A library is unregistered while it is still there to be loaded; after the
  // deletion its unregistration could only fail.
  if (index >= 0 && IsSet(files->FILE(index)->Get_register()) && !RegisterComLibrary(dest, false)) {
    WriteLogFmt("警告 反注册文件失败[src:%s]，请检查", dest);
  }
  if (remove && !ForceDeleteFile(dest, inUse_)) {
    const uint32_t code = platform::GetLastError();
    WriteLogFmt("删除文件失败[src:%s,LastErr:%d]，请检查", dest, code);
    NoteFailure(SystemFailureText("删除文件", dest, code));
    return -1;
  }
  return 0;
}

}  // namespace install
