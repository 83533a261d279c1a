#include "install/services/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/printf.h>

#include <memory>
#include <optional>
#include <vector>

#include "install/services/archive_entry_names.h"
#include "install/services/archive_unpack.h"
#include "install/services/log.h"
#include "install/services/system_utils.h"
#include "install/services/zip_entry_data.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/seven_zip.h"
#include "platform/winpath.h"

namespace install {
namespace {

constexpr size_t kReadBlock = 1 << 20;

std::string WriteErrorText(std::string_view what, std::string_view path) {
  return SystemFailureText(what, path, platform::GetLastError());
}

// ---- RAR, read with libarchive (Debian's 7-Zip library has no RAR decoders).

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

EntryPlan PlanLibarchiveEntry(struct archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  const char* native = utf8 ? utf8 : archive_entry_pathname(entry);
  const auto type = archive_entry_filetype(entry);
  EntryHeader header;
  header.name = native ? native : "";
  header.type = type == AE_IFDIR ? EntryHeader::kFolder
                : (type == AE_IFREG || type == 0) ? EntryHeader::kFile
                                                  : EntryHeader::kOther;
  if (const char* link = archive_entry_symlink(entry)) header.symlink = link;
  if (const char* hard = archive_entry_hardlink(entry)) header.hardlink = hard;
  return PlanEntry(header);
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
    EntryPlan plan = PlanLibarchiveEntry(entry);
    if (!plan.refusal.empty()) return plan.refusal;
    std::string message = fn(plan, entry);
    if (!message.empty()) return message;
  }
}

std::string UnpackLibarchiveEntry(struct archive* reader, Extractor& out, const EntryPlan& plan,
                                  struct archive_entry* entry) {
  switch (plan.kind) {
    case EntryPlan::kNothing:
    case EntryPlan::kLinkData:
      return {};
    case EntryPlan::kFolder:
      return out.Folder(plan.relative);
    case EntryPlan::kCopy:
      return out.Copy(plan.source, plan.relative);
    case EntryPlan::kFile:
      break;
  }
  if (std::string stopped = out.Open(plan.relative); !stopped.empty()) return stopped;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    // A warning here is data that does not match its checksum: the file
    // would be installed damaged.
    if (rc != ARCHIVE_OK) return ArchiveErrorText(reader);
    if (std::string stopped = out.Data(offset, block, size); !stopped.empty()) return stopped;
  }
  std::optional<platform::FileTime> written;
  if (archive_entry_mtime_is_set(entry))
    written = std::chrono::system_clock::from_time_t(archive_entry_mtime(entry)) +
              std::chrono::duration_cast<std::chrono::system_clock::duration>(
                  std::chrono::nanoseconds(archive_entry_mtime_nsec(entry)));
  return out.Close(archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1, archive_entry_perm(entry),
                   written);
}

// Opens a RAR archive and runs body over it; the message of what failed, or nothing.
template <typename Body>
std::string ReadRar(std::string_view archive, Body body) {
  Utf8LocaleScope utf8;
  ArchiveReader reader(archive_read_new());
  if (!reader) return "archive_read_new failed";
  int rc = archive_read_support_format_rar(reader.get());
  if (rc == ARCHIVE_OK) rc = archive_read_support_format_rar5(reader.get());
  if (rc != ARCHIVE_OK) return ArchiveErrorText(reader.get());
  // Names without the Unicode flag are in the suite's code page.
  archive_read_set_options(reader.get(), "rar:hdrcharset=CP936");
  std::optional<platform::File> in =
      platform::File::Open(archive, platform::FileAccess::kRead, platform::kShareRead | platform::kShareWrite,
                           platform::FileDisposition::kOpenExisting);
  if (!in) return WriteErrorText("打开文件", archive);
  if (archive_read_open_fd(reader.get(), in->fd(), kReadBlock) != ARCHIVE_OK) return ArchiveErrorText(reader.get());
  std::string message = body(reader.get());
  if (archive_read_close(reader.get()) != ARCHIVE_OK && message.empty()) message = ArchiveErrorText(reader.get());
  return message;
}

std::string UnpackRar(std::string_view archive, const std::string& dest) {
  return ReadRar(archive, [&](struct archive* reader) {
    Extractor out(dest);
    return out.Run([&] {
      return ForEachEntry(reader, [&](const EntryPlan& plan, struct archive_entry* entry) {
        return UnpackLibarchiveEntry(reader, out, plan, entry);
      });
    });
  });
}

std::string ListRar(std::string_view archive, std::vector<ArchiveListEntry>& listed) {
  return ReadRar(archive, [&](struct archive* reader) {
    return ForEachEntry(reader, [&](const EntryPlan& plan, struct archive_entry*) {
      if (plan.kind != EntryPlan::kNothing) listed.push_back({plan.relative, plan.kind == EntryPlan::kFolder});
      return std::string();
    });
  });
}

// ---- 7z and zip, read with the 7-Zip library.

namespace sz = platform::seven_zip;

EntryPlan PlanItem(const sz::Item& item) {
  EntryHeader header;
  header.name = item.path;
  header.type = item.isFolder ? EntryHeader::kFolder : EntryHeader::kFile;
  if (item.isLink && !item.linkTarget.empty()) header.symlink = item.linkTarget;
  header.symlinkInData = item.isLink && item.linkTarget.empty();
  if (!item.hardLinkTarget.empty()) header.hardlink = item.hardLinkTarget;
  return PlanEntry(header);
}

// The permission bits of an item: its own when the archive keeps them (an
// archive made on this host), else read-only or not from its attributes.
unsigned PermOf(const sz::Item& item) {
  if (item.posixMode) return *item.posixMode & 07777;
  return (item.attributes & platform::kFileAttributeReadonly) ? 0444 : 0644;
}

// An archive opened with the library, every item planned. A refused item
// fails the opening, before anything is written.
struct PlannedArchive {
  std::unique_ptr<sz::Archive> archive;
  std::vector<EntryPlan> plans;  // by position in archive->items()
};

std::string OpenPlanned(sz::Format format, std::string_view path, PlannedArchive& out) {
  std::string error;
  std::shared_ptr<sz::Library> library = sz::Library::Load(SevenZipLibraryPath(GetProgramDir()), error);
  if (!library) return error;
  out.archive = sz::Archive::Open(std::move(library), format, path, error);
  if (!out.archive) return error;
  for (const sz::Item& item : out.archive->items()) {
    if (item.encrypted) return fmt::sprintf("拒绝解压条目[%s]: 条目已加密, 不提供密码", item.path);
    EntryPlan plan = PlanItem(item);
    if (!plan.refusal.empty()) return plan.refusal;
    out.plans.push_back(std::move(plan));
  }
  return {};
}

// Writes the items through the extractor as the library hands them over;
// with checkLinksOnly only the targets of links kept in data are read.
class ItemWriter final : public sz::ItemSink {
 public:
  ItemWriter(const PlannedArchive& planned, Extractor* out) : planned_(planned), out_(out) {
    for (size_t i = 0; i < planned.plans.size(); ++i) position_[planned.archive->items()[i].index] = i;
  }

  std::string Begin(const sz::Item& item, bool& wantData) override {
    plan_ = &planned_.plans[position_.at(item.index)];
    offset_ = 0;
    linkTarget_.clear();
    wantData = false;
    switch (plan_->kind) {
      case EntryPlan::kNothing:
        return {};
      case EntryPlan::kLinkData:
        wantData = true;
        return {};
      case EntryPlan::kFolder:
        return out_ ? out_->Folder(plan_->relative) : std::string();
      case EntryPlan::kCopy:
        return out_ ? out_->Copy(plan_->source, plan_->relative) : std::string();
      case EntryPlan::kFile:
        break;
    }
    if (!out_) return {};
    wantData = true;
    return out_->Open(plan_->relative);
  }

  std::string Data(const sz::Item&, const void* data, size_t size) override {
    if (plan_->kind == EntryPlan::kLinkData) {
      // A link's target is a path: a long one is no link of any use.
      if (linkTarget_.size() + size > 4096) return CheckLinkTarget("", *plan_, "..");
      linkTarget_.append(static_cast<const char*>(data), size);
      return {};
    }
    std::string message = out_->Data(offset_, data, size);
    offset_ += static_cast<int64_t>(size);
    return message;
  }

  std::string End(const sz::Item& item) override {
    if (plan_->kind == EntryPlan::kLinkData) return CheckLinkTarget(item.path, *plan_, linkTarget_);
    if (plan_->kind != EntryPlan::kFile || !out_) return {};
    return out_->Close(item.size ? static_cast<int64_t>(*item.size) : -1, PermOf(item), item.written);
  }

 private:
  const PlannedArchive& planned_;
  Extractor* out_;
  std::unordered_map<uint32_t, size_t> position_;
  const EntryPlan* plan_ = nullptr;
  int64_t offset_ = 0;
  std::string linkTarget_;
};

// Zip items stored or deflated are read here (see ZipEntryReader), the rest
// by the library, all in archive order.
std::string UnpackZipItems(const PlannedArchive& planned, std::string_view archive, ItemWriter& writer) {
  std::optional<platform::File> file =
      platform::File::Open(archive, platform::FileAccess::kRead, platform::kShareRead | platform::kShareWrite,
                           platform::FileDisposition::kOpenExisting);
  if (!file) return WriteErrorText("打开文件", archive);
  ZipEntryReader reader(*file);
  std::vector<uint32_t> byLibrary;  // items waiting for the library, in order
  auto libraryReads = [&] {
    std::string error;
    const bool ok = planned.archive->Extract(byLibrary, writer, error);
    byLibrary.clear();
    return ok ? std::string() : error;
  };
  for (const sz::Item& item : planned.archive->items()) {
    const std::optional<int64_t> dataStart = reader.Locate(item);
    if (!dataStart) {
      byLibrary.push_back(item.index);
      continue;
    }
    if (std::string message = libraryReads(); !message.empty()) return message;
    bool wantData = false;
    std::string message = writer.Begin(item, wantData);
    if (message.empty() && wantData) {
      message = reader.Read(item, *dataStart, [&](const void* data, size_t size) { return writer.Data(item, data, size); });
      if (message.empty()) message = writer.End(item);
    }
    if (!message.empty()) return message;
  }
  return libraryReads();
}

std::string UnpackWithLibrary(sz::Format format, std::string_view archive, const std::string& dest) {
  PlannedArchive planned;
  if (std::string message = OpenPlanned(format, archive, planned); !message.empty()) return message;
  Extractor out(dest);
  return out.Run([&] {
    ItemWriter writer(planned, &out);
    if (format == sz::Format::kZip) return UnpackZipItems(planned, archive, writer);
    std::string error;
    return planned.archive->Extract(writer, error) ? std::string() : error;
  });
}

std::string ListWithLibrary(sz::Format format, std::string_view archive, std::vector<ArchiveListEntry>& listed) {
  PlannedArchive planned;
  if (std::string message = OpenPlanned(format, archive, planned); !message.empty()) return message;
  // Links that keep their target in their data are read, so that the listing
  // refuses what unpacking refuses.
  bool linksInData = false;
  for (const EntryPlan& plan : planned.plans) linksInData |= plan.kind == EntryPlan::kLinkData;
  if (linksInData) {
    ItemWriter checker(planned, nullptr);
    std::string error;
    if (!planned.archive->Extract(checker, error)) return error;
  }
  for (const EntryPlan& plan : planned.plans)
    if (plan.kind != EntryPlan::kNothing && plan.kind != EntryPlan::kLinkData)
      listed.push_back({plan.relative, plan.kind == EntryPlan::kFolder});
  return {};
}

// ---- The formats by their first two bytes.

struct ArchiveFormat {
  std::string_view signature;
  ArchiveKind kind;
  std::string (*unpack)(std::string_view archive, const std::string& dest);
  std::string (*list)(std::string_view archive, std::vector<ArchiveListEntry>& listed);
};

constexpr ArchiveFormat kFormats[] = {
    {"PK", ArchiveKind::kZip,
     [](std::string_view a, const std::string& d) { return UnpackWithLibrary(sz::Format::kZip, a, d); },
     [](std::string_view a, std::vector<ArchiveListEntry>& l) { return ListWithLibrary(sz::Format::kZip, a, l); }},
    {"Ra", ArchiveKind::kRar, UnpackRar, ListRar},
    {"7z", ArchiveKind::k7z,
     [](std::string_view a, const std::string& d) { return UnpackWithLibrary(sz::Format::k7z, a, d); },
     [](std::string_view a, std::vector<ArchiveListEntry>& l) { return ListWithLibrary(sz::Format::k7z, a, l); }},
};

const ArchiveFormat* FormatOf(ArchiveKind kind) {
  for (const auto& f : kFormats)
    if (f.kind == kind) return &f;
  return nullptr;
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
    message = body(*format);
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

std::string SevenZipLibraryPath(std::string_view programDir) {
  const std::string dir = platform::IncludeTrailingBackslash(programDir);
  const std::string resource = dir + "Resource\\7z.dll";
  // The module loader finds "7z.dll" as 7z.so beside that name.
  for (const char* hostName : {"7z.dll", "7z.so", "lib7z.so"})
    if (platform::FileExists(dir + "Resource\\" + hostName)) return resource;
  return dir + "7z.dll";
}

bool ExtractCompressFile(std::string_view archive, std::string_view destDir, std::string& errorText,
                         std::string_view /*fileMask*/) {
  return ReadCompressFile(archive, destDir, errorText, [&](const ArchiveFormat& format) {
    const std::string dest = platform::ExcludeTrailingBackslash(destDir);
    if (!platform::DirectoryExists(dest) && !platform::ForceDirectories(dest))
      return WriteErrorText("创建文件夹", dest);
    return format.unpack(archive, dest);
  });
}

bool ListCompressFile(std::string_view archive, std::string_view destDir, std::string& errorText,
                      std::vector<ArchiveListEntry>& entries) {
  std::vector<ArchiveListEntry> listed;
  const bool ok = ReadCompressFile(archive, destDir, errorText,
                                   [&](const ArchiveFormat& format) { return format.list(archive, listed); });
  // A listing that fails part way gives nothing: its caller must not act on
  // half of it.
  if (ok) entries.insert(entries.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  return ok;
}

}  // namespace install
