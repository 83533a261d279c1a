#include "install/services/archive_unpack.h"

#include <fmt/printf.h>

#include <unordered_set>

#include "install/services/archive_entry_names.h"
#include "install/services/log.h"
#include "platform/last_error.h"
#include "platform/winpath.h"

namespace install {
namespace {

std::string WriteErrorText(std::string_view what, std::string_view path) {
  return SystemFailureText(what, path, platform::GetLastError());
}

std::string LinkRefusal(std::string_view name, std::string_view target) {
  return fmt::sprintf("拒绝解压条目[%s]: 链接[%s]指向目标文件夹之外", std::string(name), std::string(target));
}

// The reader's message once the writer has failed: the writer's own message
// is the result.
constexpr char kWriterStopped[] = "writer stopped";

}  // namespace

EntryPlan PlanEntry(const EntryHeader& header) {
  EntryPlan plan;
  const std::string name(header.name);
  std::optional<std::string> relative = SafeEntryPath(name);
  if (!relative) {
    plan.refusal = fmt::sprintf("拒绝解压条目[%s]: 路径指向目标文件夹之外", name);
    return plan;
  }
  plan.relative = std::move(*relative);
  if (header.symlink) {
    // The host layer makes no links; one that stays inside is left out,
    // one that leaves the folder is refused.
    plan.refusal = CheckLinkTarget(name, plan, *header.symlink);
    return plan;
  }
  if (header.symlinkInData) {
    plan.kind = EntryPlan::kLinkData;
    return plan;
  }
  if (header.hardlink) {
    std::optional<std::string> source = SafeEntryPath(*header.hardlink);
    if (!source) {
      plan.refusal = LinkRefusal(name, *header.hardlink);
      return plan;
    }
    plan.kind = EntryPlan::kCopy;
    plan.source = std::move(*source);
    return plan;
  }
  if (header.type == EntryHeader::kFolder) plan.kind = EntryPlan::kFolder;
  if (header.type == EntryHeader::kFile) plan.kind = EntryPlan::kFile;
  return plan;
}

std::string CheckLinkTarget(std::string_view name, const EntryPlan& plan, std::string_view target) {
  return LinkStaysInside(plan.relative, target) ? std::string() : LinkRefusal(name, target);
}

// What unpacking writes, one step at a time in archive order, on the thread
// that runs it: folders, files (opened, written in blocks, closed with their
// time and attributes) and copies of files written before.
class Extractor::Writer {
 public:
  explicit Writer(std::string destDir) : destDir_(std::move(destDir)) {}

  std::string Folder(const std::string& relative) {
    const std::string target = platform::JoinPath(destDir_, relative);
    if (!knownDirs_.count(target) && !platform::ForceDirectories(target))
      return WriteErrorText("创建文件夹", target);
    knownDirs_.insert(target);
    return {};
  }

  std::string Copy(const std::string& source, const std::string& relative) {
    const std::string target = platform::JoinPath(destDir_, relative);
    if (!EnsureParent(target)) return WriteErrorText("创建文件夹", platform::ExtractFileDir(target));
    ClearReadOnly(target);
    if (!platform::CopyFile(platform::JoinPath(destDir_, source), target, false))
      return WriteErrorText("写入文件", target);
    return {};
  }

  std::string Open(const std::string& relative) {
    target_ = platform::JoinPath(destDir_, relative);
    position_ = 0;
    if (!EnsureParent(target_)) return WriteErrorText("创建文件夹", platform::ExtractFileDir(target_));
    out_ = OpenForOverwrite(target_);
    if (!out_) return WriteErrorText("写入文件", target_);
    return {};
  }

  std::string Write(int64_t offset, const void* data, size_t size) {
    if (offset != position_ && !out_->Seek(offset)) return WriteErrorText("写入文件", target_);
    if (size && !out_->WriteAll(data, size)) return WriteErrorText("写入文件", target_);
    position_ = offset + static_cast<int64_t>(size);
    return {};
  }

  std::string Close(int64_t size, unsigned perm, std::optional<platform::FileTime> written) {
    // A sparse tail leaves the file short of its stored size.
    if (size > position_) out_->Truncate(size);
    // Programs packed with their execute bits must start once installed.
    if ((perm & 0111) != 0) out_->SetExecutable();
    if (written) out_->SetWriteTime(*written);
    out_.reset();
    // Read-only entries stay read-only, as the stored attributes say.
    if ((perm & 0222) == 0) platform::SetFileAttributes(target_, platform::kFileAttributeReadonly);
    return {};
  }

 private:
  // Folders made or seen during this run: a package of thousands of small
  // files puts most of them into a few folders.
  bool EnsureParent(const std::string& target) {
    const std::string parent = platform::ExtractFileDir(target);
    if (parent.empty() || knownDirs_.count(parent)) return true;
    if (!platform::DirectoryExists(parent) && !platform::ForceDirectories(parent)) return false;
    knownDirs_.insert(parent);
    return true;
  }

  static void ClearReadOnly(const std::string& target) {
    const uint32_t attributes = platform::GetFileAttributes(target);
    if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeReadonly))
      platform::SetFileAttributes(target, platform::kFileAttributeNormal);
  }

  // Existing files are overwritten, read-only ones too: the attribute is
  // cleared only when the first open is refused, so that the common case
  // costs one lookup.
  static std::optional<platform::File> OpenForOverwrite(const std::string& target) {
    auto open = [&] {
      return platform::File::Open(target, platform::FileAccess::kWrite, platform::kShareRead | platform::kShareWrite,
                                  platform::FileDisposition::kCreateAlways);
    };
    std::optional<platform::File> out = open();
    if (!out && platform::GetLastError() == platform::kErrorAccessDenied) {
      ClearReadOnly(target);
      out = open();
    }
    return out;
  }

  std::string destDir_;
  std::unordered_set<std::string> knownDirs_;
  std::optional<platform::File> out_;
  std::string target_;
  int64_t position_ = 0;
};

namespace {
// The bytes read ahead of the writer at most.
constexpr size_t kAheadBytes = 8 << 20;
constexpr size_t kSpareBuffers = 16;
// A hand-over holds this much data, or this many steps, at most.
constexpr size_t kBatchBytes = 1 << 20;
constexpr size_t kBatchSteps = 256;
}  // namespace

Extractor::Extractor(std::string destDir) : writer_(std::make_unique<Writer>(std::move(destDir))) {}

Extractor::~Extractor() { Finish(); }

void Extractor::Start() { lane_ = std::make_unique<std::thread>([this] { WriteSteps(); }); }

// The writer finishes what it was given, also when reading failed.
void Extractor::Finish() {
  if (!lane_) return;
  HandOver(true);
  lane_->join();
  lane_.reset();
}

std::string Extractor::Folder(const std::string& relative) {
  return Push(Step{.kind = Step::kFolder, .relative = relative});
}

std::string Extractor::Copy(const std::string& source, const std::string& relative) {
  return Push(Step{.kind = Step::kCopy, .relative = relative, .source = source});
}

std::string Extractor::Open(const std::string& relative) { return Push(Step{.kind = Step::kOpen, .relative = relative}); }

std::string Extractor::Data(int64_t offset, const void* data, size_t size) {
  Step step{.kind = Step::kData};
  step.data = SpareBuffer();
  step.data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
  step.offset = offset;
  return Push(std::move(step));
}

std::string Extractor::Close(int64_t size, unsigned perm, std::optional<platform::FileTime> written) {
  Step step{.kind = Step::kClose};
  step.size = size;
  step.perm = perm;
  step.written = written;
  return Push(std::move(step));
}

// Gathers a step for the writer; the gathered steps go over together, so
// that the two lanes do not wake each other for every small file. Fails once
// the writer has failed.
std::string Extractor::Push(Step step) {
  if (writerFailed_.load()) return kWriterStopped;
  batchBytes_ += step.data.size();
  batch_.push_back(std::move(step));
  if (batchBytes_ >= kBatchBytes || batch_.size() >= kBatchSteps) return HandOver(false);
  return {};
}

// Hands the gathered steps to the writer (last: the reading is over); waits
// while too much is ahead.
std::string Extractor::HandOver(bool last) {
  std::unique_lock lock(mutex_);
  roomy_.wait(lock, [&] { return writerFailed_.load() || ahead_ == 0 || ahead_ + batchBytes_ <= kAheadBytes; });
  if (writerFailed_.load()) {
    batch_.clear();
    batchBytes_ = 0;
    if (last) {
      readingDone_ = true;
      ready_.notify_one();
    }
    return kWriterStopped;
  }
  if (!batch_.empty()) {
    batches_.push_back(Batch{std::move(batch_), batchBytes_});
    ahead_ += batchBytes_;
  }
  batch_ = {};
  batchBytes_ = 0;
  readingDone_ = last;
  ready_.notify_one();
  return {};
}

void Extractor::WriteSteps() {
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !batches_.empty() || readingDone_; });
      if (batches_.empty()) return;
      batch = std::move(batches_.front());
      batches_.pop_front();
    }
    for (Step& step : batch.steps) {
      std::string failure;
      try {
        switch (step.kind) {
          case Step::kFolder:
            failure = writer_->Folder(step.relative);
            break;
          case Step::kCopy:
            failure = writer_->Copy(step.source, step.relative);
            break;
          case Step::kOpen:
            failure = writer_->Open(step.relative);
            break;
          case Step::kData:
            failure = writer_->Write(step.offset, step.data.data(), step.data.size());
            break;
          case Step::kClose:
            failure = writer_->Close(step.size, step.perm, step.written);
            break;
        }
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (!failure.empty()) {
        std::lock_guard lock(mutex_);
        writeFailure_ = std::move(failure);
        writerFailed_.store(true);
        roomy_.notify_one();
        return;
      }
      if (step.kind == Step::kData) GiveBack(std::move(step.data));
    }
    std::lock_guard lock(mutex_);
    ahead_ -= batch.bytes;
    roomy_.notify_one();
  }
}

// Data buffers go back and forth between the two lanes instead of being
// allocated for every block: fresh memory costs a page fault per page.
std::vector<char> Extractor::SpareBuffer() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::vector<char> buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void Extractor::GiveBack(std::vector<char> buffer) {
  std::lock_guard lock(mutex_);
  if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(buffer));
}

}  // namespace install
