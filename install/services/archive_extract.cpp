#include "install/services/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/printf.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "install/services/archive_entry_names.h"
#include "install/services/log.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/winpath.h"

namespace install {
namespace {

constexpr size_t kReadBlock = 1 << 20;

struct ArchiveFormat {
  std::string_view signature;
  ArchiveKind kind;
  int (*enable)(struct archive*);
  const char* options;  // names without the UTF-8 flag are in the suite's code page
};

int EnableRar(struct archive* a) {
  int rc = archive_read_support_format_rar(a);
  return rc == ARCHIVE_OK ? archive_read_support_format_rar5(a) : rc;
}

constexpr ArchiveFormat kFormats[] = {
    {"PK", ArchiveKind::kZip, archive_read_support_format_zip, "zip:hdrcharset=CP936"},
    {"Ra", ArchiveKind::kRar, EnableRar, "rar:hdrcharset=CP936"},
    {"7z", ArchiveKind::k7z, archive_read_support_format_7zip, nullptr},
};

const ArchiveFormat* FormatOf(ArchiveKind kind) {
  for (const auto& f : kFormats)
    if (f.kind == kind) return &f;
  return nullptr;
}

struct ArchiveReadDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadDeleter>;

// libarchive leaves the text empty on some truncated inputs.
std::string ArchiveErrorText(struct archive* a) {
  const char* text = archive_error_string(a);
  if (text && *text) return text;
  return "压缩文件已损坏或不完整";
}

std::string WriteErrorText(std::string_view what, std::string_view path) {
  return SystemFailureText(what, path, platform::GetLastError());
}

// What unpacking makes of one entry, decided from its header alone.
struct EntryPlan {
  enum Kind { kNothing, kFolder, kFile, kCopy } kind = kNothing;
  std::string relative;  // the safe relative path (Windows form)
  std::string source;    // kCopy: the safe relative path of the entry it copies
  std::string refusal;   // set: the entry is refused with this message
};

EntryPlan PlanEntry(struct archive_entry* entry) {
  EntryPlan plan;
  const char* utf8 = archive_entry_pathname_utf8(entry);
  const char* native = utf8 ? utf8 : archive_entry_pathname(entry);
  const std::string name = native ? native : "";
  std::optional<std::string> relative = SafeEntryPath(name);
  if (!relative) {
    plan.refusal = fmt::sprintf("拒绝解压条目[%s]: 路径指向目标文件夹之外", name);
    return plan;
  }
  plan.relative = std::move(*relative);
  if (const char* link = archive_entry_symlink(entry)) {
    // The host layer makes no links; one that stays inside is left out,
    // one that leaves the folder is refused.
    if (!LinkStaysInside(plan.relative, link))
      plan.refusal = fmt::sprintf("拒绝解压条目[%s]: 链接[%s]指向目标文件夹之外", name, std::string(link));
    return plan;
  }
  if (const char* hard = archive_entry_hardlink(entry)) {
    std::optional<std::string> source = SafeEntryPath(hard);
    if (!source) {
      plan.refusal = fmt::sprintf("拒绝解压条目[%s]: 链接[%s]指向目标文件夹之外", name, std::string(hard));
      return plan;
    }
    plan.kind = EntryPlan::kCopy;
    plan.source = std::move(*source);
    return plan;
  }
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) {
    plan.kind = EntryPlan::kFolder;
  } else if (type == AE_IFREG || type == 0) {
    plan.kind = EntryPlan::kFile;
  }
  return plan;
}

// Reads every header of an open archive and hands each entry's plan to fn,
// which returns an error message or nothing; the first message ends the run.
template <typename Fn>
std::string ForEachEntry(struct archive* reader, Fn fn) {
  for (;;) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader, &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return ArchiveErrorText(reader);
    EntryPlan plan = PlanEntry(entry);
    if (!plan.refusal.empty()) return plan.refusal;
    std::string message = fn(plan, entry);
    if (!message.empty()) return message;
  }
}

// What unpacking writes, one step at a time in archive order, on the thread
// that runs it: folders, files (opened, written in blocks, closed with their
// time and attributes) and copies of files written before.
class EntryWriter {
 public:
  explicit EntryWriter(std::string destDir) : destDir_(std::move(destDir)) {}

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

  // size: the stored size, or -1; perm: the stored permission bits.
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

// One step for the writer, made by the reader.
struct WriteStep {
  enum Kind { kFolder, kCopy, kOpen, kData, kClose } kind = kFolder;
  std::string relative{};  // kFolder, kCopy, kOpen
  std::string source{};    // kCopy
  std::vector<char> data{};  // kData, at offset
  int64_t offset = 0;
  int64_t size = -1;  // kClose
  unsigned perm = 0;
  std::optional<platform::FileTime> written{};
};

// Unpacking in two lanes: the calling thread reads the archive (the
// decompression) while a second thread writes what it read (the file
// system's work), so that the two overlap. The writer takes the steps in
// archive order; what waits between them is bounded. The first failure in
// archive order is the result: the writer's, which always lies before the
// reader's position, or else the reader's.
class Extractor {
 public:
  Extractor(struct archive* reader, std::string destDir) : reader_(reader), writer_(std::move(destDir)) {}

  // Empty on success, else the message.
  std::string Run() {
    std::string readFailure;
    {
      std::thread lane([this] { WriteSteps(); });
      // The writer finishes what it was given, also when reading throws.
      struct Finish {
        Extractor& self;
        std::thread& lane;
        ~Finish() {
          self.HandOver(true);
          lane.join();
        }
      } finish{*this, lane};
      readFailure = ForEachEntry(reader_, [this](const EntryPlan& plan, struct archive_entry* entry) {
        return Read(plan, entry);
      });
    }
    return writeFailure_.empty() ? readFailure : writeFailure_;
  }

 private:
  // The bytes read ahead of the writer at most.
  static constexpr size_t kAheadBytes = 8 << 20;
  static constexpr size_t kSpareBuffers = 16;
  // A hand-over holds this much data, or this many steps, at most.
  static constexpr size_t kBatchBytes = 1 << 20;
  static constexpr size_t kBatchSteps = 256;
  struct Batch {
    std::vector<WriteStep> steps;
    size_t bytes = 0;
  };
  // The message a reader gets once the writer has failed: the writer's own
  // message is the result.
  static constexpr char kWriterStopped[] = "writer stopped";

  std::string Read(const EntryPlan& plan, struct archive_entry* entry) {
    switch (plan.kind) {
      case EntryPlan::kNothing:
        return {};
      case EntryPlan::kFolder:
        return Push(WriteStep{.kind = WriteStep::kFolder, .relative = plan.relative});
      case EntryPlan::kCopy: {
        WriteStep step{.kind = WriteStep::kCopy, .relative = plan.relative};
        step.source = plan.source;
        return Push(std::move(step));
      }
      case EntryPlan::kFile:
        break;
    }
    if (std::string stopped = Push(WriteStep{.kind = WriteStep::kOpen, .relative = plan.relative}); !stopped.empty()) return stopped;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int rc = archive_read_data_block(reader_, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      // A warning here is data that does not match its checksum: the file
      // would be installed damaged.
      if (rc != ARCHIVE_OK) return ArchiveErrorText(reader_);
      WriteStep step{.kind = WriteStep::kData};
      step.data = SpareBuffer();
      step.data.assign(static_cast<const char*>(block), static_cast<const char*>(block) + size);
      step.offset = offset;
      if (std::string stopped = Push(std::move(step)); !stopped.empty()) return stopped;
    }
    WriteStep close{.kind = WriteStep::kClose};
    close.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    close.perm = archive_entry_perm(entry);
    if (archive_entry_mtime_is_set(entry))
      close.written = std::chrono::system_clock::from_time_t(archive_entry_mtime(entry)) +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::nanoseconds(archive_entry_mtime_nsec(entry)));
    return Push(std::move(close));
  }

  // Gathers a step for the writer; the gathered steps go over together, so
  // that the two lanes do not wake each other for every small file. Fails once
  // the writer has failed.
  std::string Push(WriteStep step) {
    if (writerFailed_.load()) return kWriterStopped;
    batchBytes_ += step.data.size();
    batch_.push_back(std::move(step));
    if (batchBytes_ >= kBatchBytes || batch_.size() >= kBatchSteps) return HandOver(false);
    return {};
  }

  // Hands the gathered steps to the writer (last: the reading is over); waits
  // while too much is ahead.
  std::string HandOver(bool last) {
    std::unique_lock lock(mutex_);
    roomy_.wait(lock, [&] { return writerFailed_.load() || ahead_ == 0 || ahead_ + batchBytes_ <= kAheadBytes; });
    if (writerFailed_.load()) {
      batch_.clear();
      batchBytes_ = 0;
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

  void WriteSteps() {
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !batches_.empty() || readingDone_; });
        if (batches_.empty()) return;
        batch = std::move(batches_.front());
        batches_.pop_front();
      }
      for (WriteStep& step : batch.steps) {
        std::string failure;
        try {
          failure = Apply(step);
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
        if (step.kind == WriteStep::kData) GiveBack(std::move(step.data));
      }
      std::lock_guard lock(mutex_);
      ahead_ -= batch.bytes;
      roomy_.notify_one();
    }
  }

  // Data buffers go back and forth between the two lanes instead of being
  // allocated for every block: fresh memory costs a page fault per page.
  std::vector<char> SpareBuffer() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<char> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }

  void GiveBack(std::vector<char> buffer) {
    std::lock_guard lock(mutex_);
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(buffer));
  }

  std::string Apply(const WriteStep& step) {
    switch (step.kind) {
      case WriteStep::kFolder:
        return writer_.Folder(step.relative);
      case WriteStep::kCopy:
        return writer_.Copy(step.source, step.relative);
      case WriteStep::kOpen:
        return writer_.Open(step.relative);
      case WriteStep::kData:
        return writer_.Write(step.offset, step.data.data(), step.data.size());
      case WriteStep::kClose:
        return writer_.Close(step.size, step.perm, step.written);
    }
    return {};
  }

  struct archive* reader_;
  EntryWriter writer_;
  std::mutex mutex_;
  std::condition_variable ready_, roomy_;
  std::vector<WriteStep> batch_;  // the reader's, not yet handed over
  size_t batchBytes_ = 0;
  std::deque<Batch> batches_;
  std::vector<std::vector<char>> spare_;
  size_t ahead_ = 0;  // data handed over and not yet written
  bool readingDone_ = false;
  std::atomic<bool> writerFailed_{false};
  std::string writeFailure_;  // set by the writer before writerFailed_
};

// Opens the archive with the reader of its format and runs body over it;
// the message of what failed, or nothing.
template <typename Body>
std::string ReadWith(const ArchiveFormat& format, std::string_view archive, Body body) {
  Utf8LocaleScope utf8;
  ArchiveReader reader(archive_read_new());
  if (!reader) return "archive_read_new failed";
  if (format.enable(reader.get()) != ARCHIVE_OK) return ArchiveErrorText(reader.get());
  if (format.options) archive_read_set_options(reader.get(), format.options);
  std::optional<platform::File> in =
      platform::File::Open(archive, platform::FileAccess::kRead, platform::kShareRead | platform::kShareWrite,
                           platform::FileDisposition::kOpenExisting);
  if (!in) return WriteErrorText("打开文件", archive);
  if (archive_read_open_fd(reader.get(), in->fd(), kReadBlock) != ARCHIVE_OK) return ArchiveErrorText(reader.get());
  std::string message = body(reader.get());
  if (archive_read_close(reader.get()) != ARCHIVE_OK && message.empty()) message = ArchiveErrorText(reader.get());
  return message;
}

// The steps every read of a package archive takes, with their error texts:
// the archive must be there, loses its read-only attribute, and is read by
// the format its first two bytes name. destDir only goes into the texts.
template <typename Body>
bool ReadCompressFile(std::string_view archive, std::string_view destDir, std::string& errorText, Body body) {
  errorText.clear();
  const std::string src(archive), dest(destDir);
  if (!platform::FileExists(archive)) {
    errorText = fmt::sprintf("ExtractCompressFile Failed. Cannot Find the src File[%s]", src);
    return false;
  }
  platform::SetFileAttributes(archive, platform::kFileAttributeArchive);
  char signature[2] = {};
  int64_t got = -1;
  if (auto in = platform::File::Open(archive, platform::FileAccess::kRead, platform::kShareRead | platform::kShareWrite,
                                     platform::FileDisposition::kOpenExisting))
    got = in->Read(signature, sizeof signature);
  const ArchiveFormat* format =
      got == 2 ? FormatOf(ArchiveKindOfSignature(std::string_view(signature, 2))) : nullptr;
  if (!format) {
    errorText = fmt::sprintf("ExtractCompressFile Failed. 未知的压缩文件类型[%s]", src);
    return false;
  }
  std::string message;
  try {
    message = ReadWith(*format, archive, body);
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (!message.empty()) {
    errorText = fmt::sprintf("ExtractCompressFile Failed.[src:%s,dest:%s] err:%s", src, dest, message);
    return false;
  }
  return true;
}

}  // namespace

ArchiveKind ArchiveKindOfSignature(std::string_view firstBytes) {
  for (const auto& f : kFormats)
    if (firstBytes.substr(0, 2) == f.signature) return f.kind;
  return ArchiveKind::kUnknown;
}

bool ExtractCompressFile(std::string_view archive, std::string_view destDir, std::string& errorText,
                         std::string_view /*fileMask*/) {
  return ReadCompressFile(archive, destDir, errorText, [&](struct archive* reader) {
    const std::string dest = platform::ExcludeTrailingBackslash(destDir);
    if (!platform::DirectoryExists(dest) && !platform::ForceDirectories(dest))
      return WriteErrorText("创建文件夹", dest);
    return Extractor(reader, dest).Run();
  });
}

bool ListCompressFile(std::string_view archive, std::string_view destDir, std::string& errorText,
                      std::vector<ArchiveListEntry>& entries) {
  std::vector<ArchiveListEntry> listed;
  const bool ok = ReadCompressFile(archive, destDir, errorText, [&](struct archive* reader) {
    return ForEachEntry(reader, [&](const EntryPlan& plan, struct archive_entry*) {
      if (plan.kind != EntryPlan::kNothing) listed.push_back({plan.relative, plan.kind == EntryPlan::kFolder});
      return std::string();
    });
  });
  // A listing that fails part way gives nothing: its caller must not act on
  // half of it.
  if (ok) entries.insert(entries.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  return ok;
}

}  // namespace install
