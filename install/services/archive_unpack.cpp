/*
 * Turns one entry header into a plan and carries the plans out below the destination folder.
 * PlanEntry refuses names and links that leave the folder and picks the entry's kind; Extractor
 * then writes each plan as Folder, Copy, or Open followed by Data calls and Close. Open sets the
 * target path and open file that Data and Close use, so each file's calls must finish before the
 * next Open. knownDirs_ records folders made or found, so each parent is checked on disk only once
 * per run.
 */
#include "install/services/archive_unpack.h"

#include <fmt/printf.h>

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

void ClearReadOnly(const std::string& target) {
  const uint32_t attributes = platform::GetFileAttributes(target);
  if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeReadonly))
    platform::SetFileAttributes(target, platform::kFileAttributeNormal);
}

// Existing files are overwritten, read-only ones too: the attribute is
// cleared only when the first open is refused, so that the common case
// costs one lookup.
std::optional<platform::File> OpenForOverwrite(const std::string& target) {
  auto open = [&] {
    return platform::File::Open(target, platform::FileAccess::kWrite, platform::kShareRead | platform::kShareWrite,
                                platform::FileDisposition::kCreateAlways);
  };
  std::optional<platform::File> out = open();
  // Only an access-denied failure is retried, after clearing read-only; other failures come back
  // at once, and the caller's error text reads the last error of the final attempt.
  if (!out && platform::GetLastError() == platform::kErrorAccessDenied) {
    ClearReadOnly(target);
    out = open();
  }
  return out;
}

}  // namespace

// Checks run in a fixed order: name, symbolic link in the header, link kept in data, hard link,
// then type. A kOther entry with no link keeps kNothing and is skipped.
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
    // When the target stays inside, the refusal is empty and the kind stays kNothing, so nothing
    // is written.
    return plan;
  }
  if (header.symlinkInData) {
    plan.kind = EntryPlan::kLinkData;
    return plan;
  }
  if (header.hardlink) {
    // The hard-link source must pass the same name checks as an entry name; when it fails, the
    // refusal names the link.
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

Extractor::Extractor(std::string destDir) : destDir_(std::move(destDir)) {}

Extractor::~Extractor() = default;

std::string Extractor::Folder(const std::string& relative) {
  const std::string target = platform::JoinPath(destDir_, relative);
  // A folder already made in this run is not checked on disk again.
  if (!knownDirs_.count(target) && !platform::ForceDirectories(target)) return WriteErrorText("创建文件夹", target);
  knownDirs_.insert(target);
  return {};
}

std::string Extractor::Copy(const std::string& source, const std::string& relative) {
  const std::string target = platform::JoinPath(destDir_, relative);
  if (!EnsureParent(target)) return WriteErrorText("创建文件夹", platform::ExtractFileDir(target));
  // An existing read-only target has the attribute cleared first, so that the copy can replace it.
  ClearReadOnly(target);
  if (!platform::CopyFile(platform::JoinPath(destDir_, source), target, false)) return WriteErrorText("写入文件", target);
  return {};
}

std::string Extractor::Open(const std::string& relative) {
  target_ = platform::JoinPath(destDir_, relative);
  // Starting at 0 means a first block at offset 0 needs no seek.
  position_ = 0;
  if (!EnsureParent(target_)) return WriteErrorText("创建文件夹", platform::ExtractFileDir(target_));
  out_ = OpenForOverwrite(target_);
  if (!out_) return WriteErrorText("写入文件", target_);
  return {};
}

std::string Extractor::Data(int64_t offset, const void* data, size_t size) {
  // A seek happens only when a block does not follow the previous one. After bytes 0 to 4096, a
  // block at 8192 seeks and leaves a gap.
  if (offset != position_ && !out_->Seek(offset)) return WriteErrorText("写入文件", target_);
  if (size && !out_->WriteAll(data, size)) return WriteErrorText("写入文件", target_);
  position_ = offset + static_cast<int64_t>(size);
  return {};
}

std::string Extractor::Close(int64_t size, unsigned perm, std::optional<platform::FileTime> written) {
  // A sparse tail leaves the file short of its stored size.
  if (size > position_) out_->Truncate(size);
  // Programs packed with their execute bits must start once installed.
  if ((perm & 0111) != 0) out_->SetExecutable();
  // Close passes -1 as the size when it is unknown; since position_ is never negative, that size
  // never truncates.
  if (written) out_->SetWriteTime(*written);
  // The file is closed before its attributes are set on the path.
  out_.reset();
  // Read-only entries stay read-only, as the stored attributes say.
  if ((perm & 0222) == 0) platform::SetFileAttributes(target_, platform::kFileAttributeReadonly);
  return {};
}

bool Extractor::EnsureParent(const std::string& target) {
  const std::string parent = platform::ExtractFileDir(target);
  // A target with no folder part has no parent to make.
  if (parent.empty() || knownDirs_.count(parent)) return true;
  if (!platform::DirectoryExists(parent) && !platform::ForceDirectories(parent)) return false;
  knownDirs_.insert(parent);
  return true;
}

}  // namespace install
