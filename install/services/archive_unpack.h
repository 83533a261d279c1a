// What unpacking an archive writes, whichever library reads it: each entry
// is planned from its header (name and link checks), and the planned steps
// are written below the destination in archive order on a second thread, so
// that decompression and the file system's work overlap.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace install {

// What unpacking makes of one entry, decided from its header alone.
struct EntryPlan {
  enum Kind {
    kNothing,  // a link that stays inside: the host layer makes no links
    kFolder,
    kFile,
    kCopy,      // a hard link: a copy of a file written before
    kLinkData,  // a symbolic link whose target is its data: checked once read
  } kind = kNothing;
  std::string relative;  // the safe relative path (Windows form)
  std::string source;    // kCopy: the safe relative path of the entry it copies
  std::string refusal;   // set: the entry is refused with this message
};

struct EntryHeader {
  enum Type { kFile, kFolder, kOther } type = kFile;
  std::string_view name;                         // as stored
  std::optional<std::string_view> symlink;       // target, when the header names one
  bool symlinkInData = false;                    // a symbolic link whose target is its data
  std::optional<std::string_view> hardlink;      // the entry whose data it shares
};

EntryPlan PlanEntry(const EntryHeader& header);

// The refusal of a symbolic link whose target leaves the destination, or
// nothing.
std::string CheckLinkTarget(std::string_view name, const EntryPlan& plan, std::string_view target);

// The steps of one unpacking run. The reading side calls the step methods in
// archive order from one thread (they return a message once the writer has
// failed); Run returns the first failure in archive order: the writer's,
// which always lies before the reader's position, or else the reader's.
class Extractor {
 public:
  explicit Extractor(std::string destDir);
  ~Extractor();

  // read() does the reading and returns its failure message or nothing.
  template <typename Read>
  std::string Run(Read read) {
    Start();
    std::string readFailure;
    try {
      readFailure = read();
    } catch (const std::exception& e) {
      readFailure = e.what();
    }
    Finish();
    return writeFailure_.empty() ? readFailure : writeFailure_;
  }

  std::string Folder(const std::string& relative);
  std::string Copy(const std::string& source, const std::string& relative);
  std::string Open(const std::string& relative);
  std::string Data(int64_t offset, const void* data, size_t size);
  // size: the stored size, or -1; perm: the stored permission bits.
  std::string Close(int64_t size, unsigned perm, std::optional<platform::FileTime> written);

 private:
  // One step for the writer, made by the reader.
  struct Step {
    enum Kind { kFolder, kCopy, kOpen, kData, kClose } kind = kFolder;
    std::string relative{};    // kFolder, kCopy, kOpen
    std::string source{};      // kCopy
    std::vector<char> data{};  // kData, at offset
    int64_t offset = 0;
    int64_t size = -1;  // kClose
    unsigned perm = 0;
    std::optional<platform::FileTime> written{};
  };
  struct Batch {
    std::vector<Step> steps;
    size_t bytes = 0;
  };
  class Writer;

  void Start();
  void Finish();
  std::string Push(Step step);
  std::string HandOver(bool last);
  void WriteSteps();
  std::vector<char> SpareBuffer();
  void GiveBack(std::vector<char> buffer);

  std::unique_ptr<Writer> writer_;
  std::unique_ptr<std::thread> lane_;
  std::mutex mutex_;
  std::condition_variable ready_, roomy_;
  std::vector<Step> batch_;  // the reader's, not yet handed over
  size_t batchBytes_ = 0;
  std::deque<Batch> batches_;
  std::vector<std::vector<char>> spare_;
  size_t ahead_ = 0;  // data handed over and not yet written
  bool readingDone_ = false;
  std::atomic<bool> writerFailed_{false};
  std::string writeFailure_;  // set by the writer before writerFailed_
};

}  // namespace install
