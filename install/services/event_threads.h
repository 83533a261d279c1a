// Long file and archive work runs on a short-lived worker thread while the
// user-interface thread waits in short slices and keeps its window alive
// between them (platform::PumpMessages). Only the result fields cross threads:
// the worker writes Result and ErrorText, then sets Done; the caller reads
// them after it has seen Done.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "install/services/archive_extract.h"

namespace install {

// A worker created idle: the caller sets its parameters, starts it once,
// waits, reads the results; destruction waits for the thread to end.
class TDoEventthread {
 public:
  TDoEventthread() = default;
  virtual ~TDoEventthread();
  TDoEventthread(const TDoEventthread&) = delete;
  TDoEventthread& operator=(const TDoEventthread&) = delete;

  void Start();
  // Waits up to slice for Done; true once the work has finished.
  bool WaitDone(std::chrono::milliseconds slice);
  // Waits in slices, letting window messages through between them.
  void WaitPumping(std::chrono::milliseconds slice);

  bool Done() const { return done_.load(std::memory_order_acquire); }
  bool Result() const { return result_; }
  const std::string& ErrorText() const { return errorText_; }

 protected:
  // The work itself: returns the result and may set errorText.
  virtual bool Work(std::string& errorText) = 0;

 private:
  void Run();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable doneSignal_;
  std::atomic<bool> done_{false};
  bool result_ = false;
  std::string errorText_;
};

class TZipthread : public TDoEventthread {
 public:
  std::string BaseDir, ArchiveFile, FileMask;
  int Mode = 0;  // 0 create the archive, 1 add with replace-if-newer

 protected:
  bool Work(std::string& errorText) override;
};

class TUnzipthread : public TDoEventthread {
 public:
  std::string ArchiveFile, DestDir, FileMask;
  ExtractRoutine Routine = nullptr;  // ForgeUnZipFiles when none is set

 protected:
  bool Work(std::string& errorText) override;
};

// Lists an archive (ListCompressFile); Entries is read after Done.
class TListArchivethread : public TDoEventthread {
 public:
  std::string ArchiveFile, DestDir;
  std::vector<ArchiveListEntry> Entries;

 protected:
  bool Work(std::string& errorText) override;
};

class TForgeReplaceZipFileThread : public TDoEventthread {
 public:
  std::string ArchiveFile, BaseDir, FileMask;
  int OverwriteType = 1;

 protected:
  bool Work(std::string& errorText) override;
};

class TDirCopythread : public TDoEventthread {
 public:
  std::string SourceDir, DestDir;
  std::optional<std::vector<std::string>> ExcludedFiles, ExcludedFolders;

 protected:
  bool Work(std::string& errorText) override;
};

class TCopyFileThread : public TDoEventthread {
 public:
  std::string SourceFile, DestFile;

 protected:
  bool Work(std::string& errorText) override;
};

// The run-in-worker operations: one worker per call, waited for with the
// window kept alive.
bool ZipFileThread(std::string_view baseDir, std::string_view archive, std::string& errorText, int mode,
                   std::string_view fileMask);
bool ForgeUnZipFileThread(std::string_view archive, std::string_view destDir, std::string& errorText,
                          ExtractRoutine routine, std::string_view fileMask);
// Adds the archive's listing to entries (nothing on failure).
bool ListArchiveThread(std::string_view archive, std::string_view destDir, std::string& errorText,
                       std::vector<ArchiveListEntry>& entries);
// firstFailure (when given) names the first file or folder that could not
// be made; the copy goes on past it and the result stays true, as callers
// that copy what they can expect.
bool DirCopyThread(std::string_view source, std::string_view destination,
                   const std::vector<std::string>* excludedFiles = nullptr,
                   const std::vector<std::string>* excludedFolders = nullptr, std::string* firstFailure = nullptr);
bool ForgeReplaceZipFileThread(std::string_view archive, std::string_view baseDir, int overwriteType,
                               std::string_view fileMask, std::string& errorText);
bool CopyFileThread(std::string_view source, std::string_view destination);

}  // namespace install
