// Files and folders with the Windows semantics the suite depends on:
// - read-only attribute = no write bits; a read-only file cannot be deleted or
//   overwritten (error 5) until its attributes are cleared;
// - the image of a running program cannot be deleted (error 5) or written to
//   (error 32) but can be renamed, which is how updaters move files in use
//   aside;
// - a file that an open denies deletion cannot be deleted, renamed or
//   replaced (error 32): an open of this layer without kShareDelete (in any
//   process), and any open by another program (whose opens share reading and
//   writing but not deletion, as the C run-time's do on Windows);
// - an open that denies sharing fails (32) against opens that do what it
//   denies, and against another program's flock() or whole-file record lock.
// All paths are Windows path texts (UTF-8). Every call sets the last error.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr uint32_t kFileAttributeReadonly = 0x1;
constexpr uint32_t kFileAttributeHidden = 0x2;
constexpr uint32_t kFileAttributeSystem = 0x4;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kFileAttributeNormal = 0x80;
// A symbolic link, listed as itself: the directory bit tells where it leads.
constexpr uint32_t kFileAttributeReparsePoint = 0x400;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

using FileTime = std::chrono::system_clock::time_point;

uint32_t GetFileAttributes(std::string_view path);
// Only the read-only bit changes anything on the host; others are accepted.
bool SetFileAttributes(std::string_view path, uint32_t attributes);
bool FileExists(std::string_view path);       // a file, not a folder
bool DirectoryExists(std::string_view path);  // a folder
bool PathExists(std::string_view path);       // either

// -1 and last error on failure.
int64_t GetFileSize(std::string_view path);
bool GetFileTimes(std::string_view path, FileTime* created, FileTime* accessed, FileTime* written);
bool SetFileWriteTime(std::string_view path, FileTime written);

// Copies contents, write time and the read-only attribute through the kernel's
// copy path. failIfExists: error 80 when the target exists. An existing target
// that is read-only fails with 5, one that is running or open elsewhere with 32.
bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);

constexpr uint32_t kMoveFileReplaceExisting = 0x1;
constexpr uint32_t kMoveFileCopyAllowed = 0x2;
// Renames a file or folder. A folder that is a process's current folder fails
// with 32, one that holds another process's current folder, running program
// or open file with 5. Without kMoveFileReplaceExisting an existing target
// fails with 183; across file systems kMoveFileCopyAllowed copies and deletes.
bool MoveFile(std::string_view from, std::string_view to, uint32_t flags = 0);

bool DeleteFile(std::string_view path);

namespace files_detail {
class OpenFilesSnapshot;
}
// What other programs hold (open files, current folders, opens of this layer
// that deny deletion), looked at once for a walk that deletes many files
// rather than at every process for each file; the exact look is taken only at
// the files it names. The look is taken at the walk's first call that needs
// it, and again once it is a fraction of a second old, so that a file opened
// while a long walk runs is still seen, and at the next call after Renew
// (after a program was ended, say).
class InUseSnapshot {
 public:
  // How long a look is kept before a walk looks again.
  static constexpr std::chrono::milliseconds kMaxAge{200};
  InUseSnapshot();
  ~InUseSnapshot();
  InUseSnapshot(const InUseSnapshot&) = delete;
  InUseSnapshot& operator=(const InUseSnapshot&) = delete;
  void Renew();
  // For the layer's own calls.
  files_detail::OpenFilesSnapshot& Current();

 private:
  std::unique_ptr<files_detail::OpenFilesSnapshot> snapshot_;
};
// DeleteFile, RemoveDirectory and MoveFile with the rules and results of the
// plain calls, inside a walk that holds a snapshot.
bool DeleteFile(std::string_view path, InUseSnapshot& inUse);
bool RemoveDirectory(std::string_view path, InUseSnapshot& inUse);
bool MoveFile(std::string_view from, std::string_view to, uint32_t flags, InUseSnapshot& inUse);

bool CreateDirectory(std::string_view path);  // parent must exist; 183 if it exists
bool ForceDirectories(std::string_view path);  // with parents; true if it exists
// Only an empty folder (145), and none that is a process's current folder (32).
bool RemoveDirectory(std::string_view path);
// Removes a folder with everything in it, each entry as DeleteFile and
// RemoveDirectory would: read-only entries, running images and files that an
// open denies deletion stay, and so do the folders that hold them and the
// folders that are a process's current folder. A link is
// removed, never followed. True when the folder is gone; otherwise the last
// error is the first refusal's.
bool DeleteFolderTree(std::string_view path);

// Whether a file is in use: the image of a running program, open in another
// program, or held by an open of this layer that denies deletion or writing.
// Sets nothing.
bool IsFileInUse(std::string_view path);

// Which file a name leads to: volume and index (on the host: device and
// inode). Two names of one folder (a folder mounted a second time) share it.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  auto operator<=>(const FileId&) const = default;
};
// The identity of what the path leads to (links followed); nullopt and the
// last error when it cannot be looked at.
std::optional<FileId> GetFileId(std::string_view path);

struct FindData {
  std::string name;  // as stored on disk
  uint32_t attributes = 0;  // of what a link leads to, plus kFileAttributeReparsePoint
  uint64_t size = 0;        // of what a link leads to
  FileTime written;
  FileId id;  // of the entry itself for a folder; of what it leads to for a link
  bool isDirectory() const { return (attributes & kFileAttributeDirectory) != 0; }
  bool isLink() const { return (attributes & kFileAttributeReparsePoint) != 0; }
};

// Windows mask matching as FindFirstFile does it, ignoring letter case as
// Windows does (FoldName): '*',
// '?', and the DOS rules for '?' and '*' next to a '.' ("file?.txt" matches
// "file.txt", "*." matches names without an extension). "*.*" matches every
// name, also names without a dot. '[' is an ordinary character.
bool MatchesMask(std::string_view name, std::string_view mask);

// Lists the entries of the folder part of pattern whose names match its last
// component ("C:\x\*.ini"). "." and ".." are never listed. An empty match
// sets error 2 and returns false; a missing folder sets 3.
bool FindFiles(std::string_view pattern, std::vector<FindData>& out);

// The folders a walk over a tree has gone into. A walk goes into a listed
// entry only when Enter says so: never through a link, which is an entry of
// its own (removing it removes the link; what it leads to lies outside the
// walk), and never twice into one folder (a folder mounted again below itself
// or in two places), so that a walk stays inside the folder it was given and
// ends.
class FolderWalk {
 public:
  // Starts at the folder; false when it cannot be looked at.
  bool Start(std::string_view folder);
  // A folder the walk must not go into, such as the destination of a copy
  // that lies inside its source.
  void Exclude(std::string_view folder);
  // Whether to go into an entry that the listing of a walked folder gave.
  bool Enter(const FindData& entry);

 private:
  std::set<FileId> seen_;
};

// Whether no tree removal may touch the folder: a drive's root, the Windows
// or system folder, the Program Files folder, a user's profile or Desktop
// (those of the host's user too), or a folder that holds one of them; also
// an empty or relative path, which names no folder of its own. Links and ".."
// on the way are followed first, so another spelling of such a folder is
// caught as well.
bool IsProtectedFolder(std::string_view path);

// Copies the link `from` as a link to `to`, replacing a link or file there.
// The copy leads to the same place relative to itself, so a link is copied
// only when it leads into the folder `tree` being copied (or to the folder
// itself); one that leads outside fails with error 5 and nothing is made.
bool CopySymbolicLink(std::string_view from, std::string_view to, std::string_view tree);

// Reads a whole file (for small configuration files) / writes one.
std::optional<std::string> ReadFileToString(std::string_view path);
bool WriteStringToFile(std::string_view path, std::string_view data);

enum class FileAccess : uint32_t { kRead = 1, kWrite = 2, kReadWrite = 3 };
enum FileShare : uint32_t { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };
enum class FileDisposition : uint32_t {
  kCreateNew = 1,         // fails with 80 when it exists
  kCreateAlways = 2,      // truncates
  kOpenExisting = 3,      // fails with 2 when missing
  kOpenAlways = 4,
  kTruncateExisting = 5,
};

// An open file. Every open takes locks that other opens of the layer respect
// (in this process and in others): an open that its share mode denies, and a
// delete or a rename of the file without kShareDelete, fail with 32 while this
// object lives.
class File {
 public:
  File();
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static std::optional<File> Open(std::string_view path, FileAccess access, uint32_t share,
                                  FileDisposition disposition);
  bool IsOpen() const;
  // Bytes read (0 at the end); -1 on error.
  int64_t Read(std::span<std::byte> buffer);
  int64_t Read(void* buffer, size_t size);
  // Bytes read at offset, leaving the file position alone (0 at the end);
  // -1 on error.
  int64_t ReadAt(int64_t offset, void* buffer, size_t size);
  bool WriteAll(const void* data, size_t size);
  bool Seek(int64_t offset);
  int64_t Size() const;
  bool Truncate(int64_t size);
  bool Flush();
  // Programs on this host need execute bits to start (Windows needs none):
  // unpacking keeps them for entries that carried them.
  bool SetExecutable();
  // The last-written time, through the open file (what SetFileWriteTime sets
  // by name); a later write changes it again.
  bool SetWriteTime(FileTime written);
  void Close();
#ifndef _WIN32
  int fd() const { return fd_; }
#endif

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // the file's HANDLE
#else
  int fd_ = -1;
#endif
  std::string path_;  // as opened, for the fault hook
};

}  // namespace platform
