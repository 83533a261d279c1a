/*
 * Runs each long archive, copy or listing job on its own worker thread, one worker per call: a
 * free function fills the fields of a TDoEventthread subclass, and RunPumping starts it, waits in
 * slices with window messages handled between them, then reads Result and ErrorText. Run turns a
 * std::exception thrown by Work into a false result carrying the exception's text. The worker
 * stores its results before it sets done_ under the mutex and notifies, so a caller that has seen
 * Done also sees the results. The destructor joins a thread that is still joinable.
 */
#include "install/services/event_threads.h"

#include <exception>

#include "install/services/dir_tree.h"
#include "install/services/zip_forge.h"
#include "platform/files.h"
#include "platform/message_pump.h"

namespace install {
namespace {

using std::chrono::milliseconds;

// Waiting steps: archive and tree work checks every 20 ms, the zip update on
// the device every 1 ms, a single file copy every 10 ms.
constexpr milliseconds kArchiveSlice{20};
constexpr milliseconds kReplaceSlice{1};
constexpr milliseconds kCopyFileSlice{10};

// Results are read only after WaitPumping has returned, that is after Done was seen and the thread
// joined; a null errorText simply drops the text.
template <typename Thread>
bool RunPumping(Thread& thread, milliseconds slice, std::string* errorText) {
  thread.Start();
  thread.WaitPumping(slice);
  if (errorText) *errorText = thread.ErrorText();
  return thread.Result();
}

}  // namespace

TDoEventthread::~TDoEventthread() {
  if (thread_.joinable()) thread_.join();
}

void TDoEventthread::Start() {
  // Starting is one-shot: a running or already finished worker is not started again, so a second
  // Start does nothing.
  if (!thread_.joinable() && !Done()) thread_ = std::thread(&TDoEventthread::Run, this);
}

void TDoEventthread::Run() {
  std::string error;
  bool result = false;
  try {
    result = Work(error);
  } catch (const std::exception& e) {
    result = false;
    error = e.what();
  }
  // Results are stored before done_ is set; the release store pairs with the acquire load in Done.
  result_ = result;
  errorText_ = std::move(error);
  {
    // done_ is set while the mutex is held, so a waiter between its predicate check and its sleep
    // cannot miss the notification.
    std::lock_guard lock(mutex_);
    done_.store(true, std::memory_order_release);
  }
  doneSignal_.notify_all();
}

bool TDoEventthread::WaitDone(milliseconds slice) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; false means the slice ran out with the work
  // still going.
  return doneSignal_.wait_for(lock, slice, [this] { return Done(); });
}

void TDoEventthread::WaitPumping(milliseconds slice) {
  // A worker that was never started would never become Done, so the wait is skipped instead of
  // looping forever.
  if (!thread_.joinable() && !Done()) return;  // never started
  while (!WaitDone(slice)) platform::PumpMessages();
  thread_.join();
}

bool TZipthread::Work(std::string& errorText) {
  // Mode 0 builds the archive from BaseDir; any other value adds to the archive with
  // replace-if-newer, and the two calls take their arguments in different orders.
  return Mode == 0 ? ForgeZipFiles(BaseDir, ArchiveFile, errorText, FileMask)
                   : ForgeReplaceZipFiles(ArchiveFile, BaseDir, kZipReplaceIfNewer, FileMask, errorText);
}

bool TUnzipthread::Work(std::string& errorText) {
  // A caller-supplied routine takes precedence; null falls back to ForgeUnZipFiles.
  ExtractRoutine routine = Routine ? Routine : &ForgeUnZipFiles;
  return routine(ArchiveFile, DestDir, errorText, FileMask);
}

bool TListArchivethread::Work(std::string& errorText) {
  return ListCompressFile(ArchiveFile, DestDir, errorText, Entries);
}

bool TForgeReplaceZipFileThread::Work(std::string& errorText) {
  return ForgeReplaceZipFiles(ArchiveFile, BaseDir, OverwriteType, FileMask, errorText);
}

bool TDirCopythread::Work(std::string& errorText) {
  // An unset optional list is passed as nullptr, which keeps "no list" apart from an empty list.
  return CopyDirTree(SourceDir, DestDir, ExcludedFiles ? &*ExcludedFiles : nullptr,
                     ExcludedFolders ? &*ExcludedFolders : nullptr, &errorText);
}

// No error text is set; only the platform copy's result is returned.
bool TCopyFileThread::Work(std::string&) { return platform::CopyFile(SourceFile, DestFile, false); }

bool ZipFileThread(std::string_view baseDir, std::string_view archive, std::string& errorText, int mode,
                   std::string_view fileMask) {
  TZipthread thread;
  thread.BaseDir = baseDir;
  thread.ArchiveFile = archive;
  thread.Mode = mode;
  thread.FileMask = fileMask;
  return RunPumping(thread, kArchiveSlice, &errorText);
}

bool ForgeUnZipFileThread(std::string_view archive, std::string_view destDir, std::string& errorText,
                          ExtractRoutine routine, std::string_view fileMask) {
  TUnzipthread thread;
  thread.ArchiveFile = archive;
  thread.DestDir = destDir;
  thread.FileMask = fileMask;
  thread.Routine = routine;
  return RunPumping(thread, kArchiveSlice, &errorText);
}

bool ListArchiveThread(std::string_view archive, std::string_view destDir, std::string& errorText,
                       std::vector<ArchiveListEntry>& entries) {
  TListArchivethread thread;
  thread.ArchiveFile = archive;
  thread.DestDir = destDir;
  const bool ok = RunPumping(thread, kArchiveSlice, &errorText);
  // Entries are moved out of the worker, which is destroyed on return, and appended after anything
  // already in entries; on failure entries is left as it was.
  if (ok) entries.insert(entries.end(), std::make_move_iterator(thread.Entries.begin()),
                         std::make_move_iterator(thread.Entries.end()));
  return ok;
}

bool DirCopyThread(std::string_view source, std::string_view destination, const std::vector<std::string>* excludedFiles,
                   const std::vector<std::string>* excludedFolders, std::string* firstFailure) {
  TDirCopythread thread;
  thread.SourceDir = source;
  thread.DestDir = destination;
  // The exclusion lists are copied into the worker, so the caller's vectors are not read from the
  // worker thread.
  if (excludedFiles) thread.ExcludedFiles = *excludedFiles;
  if (excludedFolders) thread.ExcludedFolders = *excludedFolders;
  return RunPumping(thread, kArchiveSlice, firstFailure);
}

bool ForgeReplaceZipFileThread(std::string_view archive, std::string_view baseDir, int overwriteType,
                               std::string_view fileMask, std::string& errorText) {
  TForgeReplaceZipFileThread thread;
  thread.ArchiveFile = archive;
  thread.BaseDir = baseDir;
  thread.OverwriteType = overwriteType;
  thread.FileMask = fileMask;
  // The replace waits in 1 ms slices, the shortest slice used here.
  return RunPumping(thread, kReplaceSlice, &errorText);
}

bool CopyFileThread(std::string_view source, std::string_view destination) {
  TCopyFileThread thread;
  thread.SourceFile = source;
  thread.DestFile = destination;
  // nullptr: a plain copy reports no error text.
  return RunPumping(thread, kCopyFileSlice, nullptr);
}

}  // namespace install
