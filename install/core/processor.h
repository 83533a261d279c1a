// Processors: the per-package worker behind a handler. It unpacks the
// package's archives into a temporary work folder and walks the unpacked tree,
// applying the operation's step to each entry at the destination (copy and
// register on install, delete and unregister on uninstall).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "install/core/listed_tree.h"
#include "install/core/package.h"
#include "install/services/interfaces.h"
#include "install/services/package_handler_factory.h"
#include "install/services/path_vars.h"

namespace platform {
class FolderWalk;
class InUseSnapshot;
}

namespace install {

class IProcessor : public virtual IInterface {
 public:
  static constexpr Guid kIid = kIidProcessor;
  virtual bool GetCancelled() const = 0;
  virtual void SetCancelled(bool value) = 0;
  virtual int DoExcute(PackagePtr package, std::string_view destination, int reserved) = 0;
};

// The destination files an uninstall keeps ("Uninstall" = "1"); the list is
// owned by the uninstall handler.
class IKeepFileList : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{5CB90257-B3A3-493E-9E95-E45C6B68E6B4}");
  virtual void SetKeptFiles(std::shared_ptr<std::vector<std::string>> files) = 0;
  virtual std::shared_ptr<std::vector<std::string>> GetKeptFiles() const = 0;
};

class TPackageProcessor : public IProcessor {
 public:
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IProcessor>(iid); }
  // Read by the file walk on its worker thread, set from the UI thread.
  bool GetCancelled() const override { return cancelled_.load(); }
  void SetCancelled(bool value) override { cancelled_.store(value); }
  const std::string& ErrorText() const { return errorText_; }
  // What made the last package fail, with the system's reason where a file
  // operation failed (a full disk, a file in use); empty when nothing did.
  const std::string& FailureText() const { return failureText_; }

 protected:
  // Keeps the first failure of a package: the later ones follow from it.
  void NoteFailure(std::string text) {
    if (failureText_.empty()) failureText_ = std::move(text);
  }

  std::atomic<bool> cancelled_{false};
  std::string errorText_;
  std::string failureText_;
};

class TFrameProcessor : public TPackageProcessor {
 public:
  TFrameProcessor();
  // The last work folder goes with the processor.
  ~TFrameProcessor() override;

  int DoExcute(PackagePtr package, std::string_view destination, int reserved) override;
  virtual int DoBeforeExcute();
  virtual int DoPackageFileSearch();
  virtual int DoAfterExcute();
  // folder ends with a backslash; entry is a name in it.
  virtual int ProcessEntry(const std::string& folder, const std::string& entry, bool isDirectory) = 0;
  virtual std::string OperationName() const = 0;
  // Whether the first entry that fails ends the walk and fails the package.
  // An install stops: on a full disk every further copy fails too, and the
  // product must not be reported as installed. An uninstall removes what it
  // can; the handler's cleanup tries the rest once more and reports what
  // stayed.
  virtual bool StopsAtFirstFailure() const { return true; }

  const std::string& WorkDir() const { return workDir_; }
  // Entries the last package's walk handled (copied, moved or removed).
  int EntriesDone() const { return entriesDone_; }
  const std::string& DestPath() const { return destPath_; }

 protected:
  // Unpacks the package's archives into the work folder.
  virtual int ReleaseDat();
  // Called before each walk over a freshly unpacked work folder.
  virtual void BeforeWalk() { checkedFolder_.clear(); }
  // Whether the walk's step for a folder and everything in it is done at
  // once, instead of entry by entry; the walk then leaves the folder alone.
  virtual bool TakeFolderWhole(const std::string& /*src*/) { return false; }
  // The file walk, on the task runner's worker: every entry of the package's
  // tree, a folder's contents before the folder.
  virtual void WalkPackage();
  void Walk(const std::string& folder, platform::FolderWalk& walk);
  // The archive names of the package's Open value, in the order they unpack.
  std::vector<std::string> ArchiveNames() const;
  // src with the work folder replaced by the destination folder.
  std::string DestOf(const std::string& src) const;
  // The descriptor entry of an unpacked file or folder, or -1.
  int FindFileEntry(const std::string& src) const;

  PathVarValues pathVars_;  // %WINSYSDIR%, %WINDIR%, %PROGRAMFILES%
  PackagePtr package_;
  std::string workDir_;
  std::string destPath_;
  // The destination folder last seen to exist during the current walk: the
  // files of one folder come one after another.
  std::string checkedFolder_;
  // During the walk: one look at what other programs hold, for all its
  // entries.
  platform::InUseSnapshot* inUse_ = nullptr;
  // Set on the walk's worker when an entry failed and the walk stops.
  bool walkStopped_ = false;
  std::atomic<int> entriesDone_{0};
};

class TInstallProcessor : public TFrameProcessor {
 public:
  int ProcessEntry(const std::string& folder, const std::string& entry, bool isDirectory) override;
  std::string OperationName() const override { return "install"; }

 protected:
  void BeforeWalk() override;
  bool TakeFolderWhole(const std::string& src) override;

 private:
  // Whether an unpacked file may be moved into place rather than copied: the
  // work folder goes after the walk, unless a folder rule copies the folder
  // that holds it once more.
  bool MayMove(const std::string& src) const;

  // Work folders that a folder rule copies after their contents (with a
  // trailing backslash).
  std::vector<std::string> copiedFolders_;
};

// An uninstall removes what unpacking the package would lay down. The names
// come from the archives' listings: nothing is unpacked. A listing that
// cannot be read fails the package before any file is touched, as unpacking
// did.
class TUnInstallProcessor : public TFrameProcessor, public IKeepFileList {
 public:
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IProcessor, IKeepFileList>(iid); }
  int ProcessEntry(const std::string& folder, const std::string& entry, bool isDirectory) override;
  std::string OperationName() const override { return "uninstall"; }
  bool StopsAtFirstFailure() const override { return false; }
  void SetKeptFiles(std::shared_ptr<std::vector<std::string>> files) override { keptFiles_ = std::move(files); }
  std::shared_ptr<std::vector<std::string>> GetKeptFiles() const override { return keptFiles_; }

 protected:
  int ReleaseDat() override;
  void WalkPackage() override;

 private:
  std::shared_ptr<std::vector<std::string>> keptFiles_;
  TListedTree listed_;
};

// Making packages is not part of this installer: the operation always fails.
class TMakerProcessor : public TFrameProcessor {
 public:
  int DoExcute(PackagePtr, std::string_view, int) override { return -1; }
  int ProcessEntry(const std::string&, const std::string&, bool) override { return 0; }
  std::string OperationName() const override { return {}; }
};

}  // namespace install
