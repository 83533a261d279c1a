// Files and folders through the Windows API: the system enforces the rules
// the layer describes (read-only files, running images, share modes) itself.
#include <vector>

#include "platform/fault_hook.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/winpath.h"
#include "platform/windows/file_time.h"
#include "platform/windows/win32.h"

namespace platform {

namespace files_detail {
// The system answers every question about a file at the call itself: a walk
// has nothing to keep between its calls.
class OpenFilesSnapshot {};
}  // namespace files_detail

namespace {

// Success paths end here so the last error reads success, not what an earlier call left.
bool Done() {
  SetLastError(kErrorSuccess);
  return true;
}

// Fills the attribute data in one call; on failure the system's error is recorded.
bool GetData(std::string_view path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  if (!::GetFileAttributesExW(win::Wide(path).c_str(), GetFileExInfoStandard, &data)) return win::FailFromSystem();
  return true;
}

}  // namespace

// On failure the system's error stays set, which ForceDirectories reads to tell a missing path
// from other failures.
uint32_t GetFileAttributes(std::string_view path) {
  const DWORD a = ::GetFileAttributesW(win::Wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    win::FailFromSystem();
    return kInvalidFileAttributes;
  }
  SetLastError(kErrorSuccess);
  return a;
}

bool SetFileAttributes(std::string_view path, uint32_t attributes) {
  if (!::SetFileAttributesW(win::Wide(path).c_str(), attributes)) return win::FailFromSystem();
  return Done();
}

// A folder is not a file here; PathExists accepts both.
bool FileExists(std::string_view path) {
  const uint32_t a = GetFileAttributes(path);
  return a != kInvalidFileAttributes && (a & kFileAttributeDirectory) == 0;
}

bool DirectoryExists(std::string_view path) {
  const uint32_t a = GetFileAttributes(path);
  return a != kInvalidFileAttributes && (a & kFileAttributeDirectory) != 0;
}

bool PathExists(std::string_view path) { return GetFileAttributes(path) != kInvalidFileAttributes; }

// A folder has no size to report: it fails with kErrorAccessDenied.
int64_t GetFileSize(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetData(path, data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    FailWith(kErrorAccessDenied);
    return -1;
  }
  SetLastError(kErrorSuccess);
  return static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
}

// A null pointer skips that time.
bool GetFileTimes(std::string_view path, FileTime* created, FileTime* accessed, FileTime* written) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetData(path, data)) return false;
  if (created) *created = win::FromFileTime(data.ftCreationTime);
  if (accessed) *accessed = win::FromFileTime(data.ftLastAccessTime);
  if (written) *written = win::FromFileTime(data.ftLastWriteTime);
  return Done();
}

bool SetFileWriteTime(std::string_view path, FileTime written) {
  // FILE_FLAG_BACKUP_SEMANTICS: a folder's time is set through a handle too.
  HANDLE h = ::CreateFileW(win::Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::FailFromSystem();
  const FILETIME ft = win::ToFileTime(written);
  const bool ok = ::SetFileTime(h, nullptr, nullptr, &ft);
  // Read before CloseHandle so that call cannot replace it.
  const DWORD error = ::GetLastError();
  ::CloseHandle(h);
  return ok ? Done() : FailWith(error);
}

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
  // The fault hook is checked against the destination, the file that would be written.
  if (FaultInjected(FaultOp::kWrite, to)) return false;
  if (!::CopyFileW(win::Wide(from).c_str(), win::Wide(to).c_str(), failIfExists)) return win::FailFromSystem();
  return Done();
}

bool MoveFile(std::string_view from, std::string_view to, uint32_t flags) {
  // Here the hook checks the source path.
  if (FaultInjected(FaultOp::kRename, from)) return false;
  // The layer's flags are MoveFileEx's own.
  if (!::MoveFileExW(win::Wide(from).c_str(), win::Wide(to).c_str(), flags)) return win::FailFromSystem();
  return Done();
}

bool DeleteFile(std::string_view path) {
  if (FaultInjected(FaultOp::kDelete, path)) return false;
  if (!::DeleteFileW(win::Wide(path).c_str())) return win::FailFromSystem();
  return Done();
}

// Nothing is kept between calls: Renew does nothing and Current only creates an empty snapshot on
// first use.
InUseSnapshot::InUseSnapshot() = default;
InUseSnapshot::~InUseSnapshot() = default;
void InUseSnapshot::Renew() {}
files_detail::OpenFilesSnapshot& InUseSnapshot::Current() {
  if (!snapshot_) snapshot_ = std::make_unique<files_detail::OpenFilesSnapshot>();
  return *snapshot_;
}

// These overloads ignore the snapshot and do the plain operation.
bool DeleteFile(std::string_view path, InUseSnapshot&) { return DeleteFile(path); }
bool RemoveDirectory(std::string_view path, InUseSnapshot&) { return RemoveDirectory(path); }
bool MoveFile(std::string_view from, std::string_view to, uint32_t flags, InUseSnapshot&) {
  return MoveFile(from, to, flags);
}

bool CreateDirectory(std::string_view path) {
  // Creates one folder only; its parent must exist, which ForceDirectories arranges.
  if (FaultInjected(FaultOp::kCreateFolder, path)) return false;
  if (!::CreateDirectoryW(win::Wide(path).c_str(), nullptr)) return win::FailFromSystem();
  return Done();
}

// Example: for C:\a\b\c where only C:\a exists, the loop records C:\a\b\c then C:\a\b and stops at
// C:\a; the second loop creates C:\a\b, then C:\a\b\c. A path that already is a folder succeeds
// with nothing created.
bool ForceDirectories(std::string_view path) {
  const std::string folder = ExcludeTrailingBackslash(std::string(path));
  if (folder.empty()) return FailWith(kErrorPathNotFound);
  // Walk up to the first folder that exists, then create downwards.
  std::vector<std::string> missing;
  std::string cur = folder;
  for (;;) {
    const uint32_t a = GetFileAttributes(cur);
    if (a != kInvalidFileAttributes) {
      if ((a & kFileAttributeDirectory) == 0) {
        // The path itself being a file gives kErrorAlreadyExists; a file in place of a parent
        // folder gives kErrorPathNotFound.
        return FailWith(missing.empty() ? kErrorAlreadyExists : kErrorPathNotFound);
      }
      break;
    }
    const uint32_t error = GetLastError();
    // Errors other than not-found, such as access denied, end the call with that error still set.
    if (error != kErrorFileNotFound && error != kErrorPathNotFound) return false;
    missing.push_back(cur);
    const std::string parent = ExcludeTrailingBackslash(ExtractFilePath(cur));
    // Climbing past the root without finding a folder gives kErrorPathNotFound.
    if (parent.empty() || parent == cur) return FailWith(kErrorPathNotFound);
    cur = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may have made it in the meantime.
    if (!CreateDirectory(*it) && !(GetLastError() == kErrorAlreadyExists && DirectoryExists(*it))) return false;
  }
  return Done();
}

bool RemoveDirectory(std::string_view path) {
  if (FaultInjected(FaultOp::kDelete, path)) return false;
  if (!::RemoveDirectoryW(win::Wide(path).c_str())) return win::FailFromSystem();
  return Done();
}

// The caller's last error is restored afterwards, so this probe leaves no trace; a missing or
// unreadable file counts as not in use.
bool IsFileInUse(std::string_view path) {
  const uint32_t saved = GetLastError();
  // An open that shares nothing fails with 32 while any other open, or the
  // image of a running program, holds the file.
  HANDLE h = ::CreateFileW(win::Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const bool inUse = h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION;
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  SetLastError(saved);
  return inUse;
}

std::optional<FileId> GetFileId(std::string_view path) {
  // Access 0 and FILE_FLAG_BACKUP_SEMANTICS let files and folders alike be opened only to read
  // their identity.
  HANDLE h = ::CreateFileW(win::Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    win::FailFromSystem();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info);
  const DWORD error = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) {
    FailWith(error);
    return std::nullopt;
  }
  SetLastError(kErrorSuccess);
  // Volume serial and 64-bit file index together identify one file under any of its paths.
  return FileId{info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// The found names are joined to the pattern's folder to fetch each entry's FileId; when that fails
// the entry keeps its default id.
bool FindFiles(std::string_view pattern, std::vector<FindData>& out) {
  out.clear();
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(win::Wide(pattern).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return win::FailFromSystem();
  const std::string folder = ExtractFilePath(std::string(pattern));
  do {
    const std::wstring_view name = data.cFileName;
    // . and .. are skipped, so a folder holding nothing else reports kErrorFileNotFound.
    if (name == L"." || name == L"..") continue;
    FindData entry;
    entry.name = win::Narrow(name);
    entry.attributes = data.dwFileAttributes;
    entry.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    entry.written = win::FromFileTime(data.ftLastWriteTime);
    if (auto id = GetFileId(folder + entry.name)) entry.id = *id;
    out.push_back(std::move(entry));
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return out.empty() ? FailWith(kErrorFileNotFound) : Done();
}

// Start forgets earlier walks and records the root, so the root is not entered again through
// another path.
bool FolderWalk::Start(std::string_view folder) {
  seen_.clear();
  auto id = GetFileId(folder);
  if (!id) return false;
  seen_.insert(*id);
  return true;
}

void FolderWalk::Exclude(std::string_view folder) {
  if (auto id = GetFileId(folder)) seen_.insert(*id);
}

// insert's second is false for an id already seen, so each folder is entered once; links are never
// entered.
bool FolderWalk::Enter(const FindData& entry) {
  return entry.isDirectory() && !entry.isLink() && seen_.insert(entry.id).second;
}

bool CopySymbolicLink(std::string_view, std::string_view, std::string_view) {
  // Links need a privilege that the suite's programs do not ask for.
  return FailWith(kErrorNotSupported);
}

bool WriteStringToFile(std::string_view path, std::string_view data) {
  // A file is written whole or not at all: the new contents go into a file
  // beside it, which then takes its name.
  const uint32_t attributes = GetFileAttributes(path);
  if (attributes != kInvalidFileAttributes) {
    // The same refusals as writing it in place: read-only (5), in use (32).
    auto probe = File::Open(path, FileAccess::kWrite, kShareRead, FileDisposition::kOpenExisting);
    if (!probe) return false;
  }
  // The temporary name is the target's own plus ".tmp~", so it sits in the same folder and the
  // move is a rename there.
  const std::string fresh = std::string(path) + ".tmp~";
  auto file = File::Open(fresh, FileAccess::kWrite, kShareRead, FileDisposition::kCreateAlways);
  bool ok = file && file->WriteAll(data.data(), data.size());
  // Closed before the move, since it was opened without delete sharing and could not be renamed
  // while open.
  if (file) file->Close();
  if (ok) ok = MoveFile(fresh, path, kMoveFileReplaceExisting);
  if (!ok) {
    // The error is saved first, since deleting the temporary file would change it; a failure
    // before the move leaves the target as it was.
    const uint32_t error = GetLastError();
    DeleteFile(fresh);
    return FailWith(error);
  }
  return Done();
}

}  // namespace platform
