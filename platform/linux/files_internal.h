// Pieces shared by the files facility's translation units: path resolution
// with Windows error codes, the mapping of host modes to attributes, and the
// two "in use" rules (running images and share locks).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <string_view>

#include "platform/files.h"
#include "platform/paths.h"

namespace platform::files_detail {

class OpenFilesSnapshot;

// Host path of a Windows path text; on failure the last error is already set
// (3 for a missing drive, 123 for a malformed text or a file named with a
// trailing backslash, 5 for a device name: this machine has no consoles or
// ports, and no file may take such a name).
std::optional<std::filesystem::path> Resolve(std::string_view windowsPath);
// The same with everything the resolution saw (see PathLook in paths.h), which
// saves the caller a second look at the entry.
std::optional<std::filesystem::path> Resolve(std::string_view windowsPath, PathLook* look);

// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, ignoring case.
bool IsDeviceName(std::string_view name);

// Sets 2 when only the last component is missing, 3 when its folder is missing
// too (as Windows tells "file not found" from "path not found"); returns false.
bool FailMissing(const std::filesystem::path& host);
// errno after a call on host: ENOENT and ENOTDIR become FailMissing, the rest
// goes through the common mapping.
bool FailErrnoOn(const std::filesystem::path& host, int err);

// Read-only means that nobody may write: no write bit at all. The layer checks
// it itself because a process running as root would otherwise write anyway.
inline bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }
uint32_t AttributesFromStat(const struct stat& st);
FileTime FromTimespec(const struct timespec& ts);

// Entries the layer itself adds or removes are noted in the case-folding
// cache (NotePathAdded / NotePathRemoved of paths.h) rather than dropping the
// folder's cache, so that a walk creating thousands of files stays linear.

// A running program's image: same device and inode as some /proc/<pid>/exe.
// Only files that can be images are looked up (executable bits or an image
// extension), so that deleting thousands of data files stays cheap.
bool IsRunningImage(const std::filesystem::path& host, const struct stat& st);

// Share locks. Every open holds open file description locks on marker bytes
// far beyond any real content; each marker says what the holder denies to
// others or what it does itself. Other opens, deletes and
// renames probe the markers with F_OFD_GETLK.
enum class LockMarker : int { kDenyWrite = 0, kDenyRead = 1, kDenyDelete = 2, kReading = 3, kWriting = 4 };
constexpr int kLockMarkerCount = 5;

// Whether an open file description other than fd's holds the marker.
bool MarkerHeldByOther(int fd, LockMarker marker);
// Whether any open file description holds the marker (any marker when empty).
bool MarkerHeld(const std::filesystem::path& host, std::optional<LockMarker> marker);
// Takes the markers that describe an open with this access and share.
// False when another open holds a conflicting marker.
bool TakeShareLocks(int fd, bool readable, FileAccess access, uint32_t share);

// Other programs' opens of a file: descriptors of other processes that are
// not the layer's own opens. locked: one of them holds flock() or a record
// lock over the whole file.
struct OtherOpens {
  bool any = false;
  bool reading = false;
  bool writing = false;
  bool locked = false;
};
// Looks at every other process's descriptors (a few milliseconds): for the
// rare file that the kernel says is open elsewhere.
OtherOpens FindOtherOpens(const struct stat& file);
// Whether another program has the file open. fd, an open of the file by the
// caller (or -1), lets the kernel answer "nobody" cheaply, which is the
// common case.
bool OpenedByOtherPrograms(int fd, const struct stat& st);
// For an open fd that denies others reading or writing (share): whether
// another program's open stands against it as on Windows: it reads and share
// lacks kShareRead, it writes and share lacks kShareWrite, or it holds a lock
// over the whole file.
bool OtherProgramsForbidOpen(int fd, const struct stat& st, uint32_t share);
// Whether an open stands against deleting (kDenyDelete) or overwriting
// (kDenyWrite) the regular file st: a layer open whose marker denies it (an
// overwrite replaces the whole file, so a denied deletion counts for it too),
// or another program's open.
// With a snapshot, the exact look is taken only at the files it names.
bool HeldAgainst(const std::filesystem::path& host, const struct stat& st, LockMarker denied,
                 const OpenFilesSnapshot* snapshot = nullptr);

// What stands against deleting files, from one look at the machine: the
// files that other processes hold open (all their descriptors), the files on
// which an open of this layer may deny deletion (the kernel's lock table) and
// the processes' current folders. A walk over many files asks the exact
// question only for the few files these name. What the look saw ages: a walk
// takes it again once it is older than InUseSnapshot::kMaxAge (Renewed), so
// that a file another program opens while a long walk runs is still seen.
class OpenFilesSnapshot {
 public:
  OpenFilesSnapshot();
  // Looks again when the last look is older than InUseSnapshot::kMaxAge.
  OpenFilesSnapshot& Renewed();
  bool MayBeOpen(const struct stat& st) const;
  // Whether an open of this layer may hold one of its markers on st.
  bool MayHoldMarker(const struct stat& st) const;
  // Whether the folder st is some process's current folder.
  bool IsCurrentFolder(const struct stat& st) const;
  // FolderHoldsWhatIsInUse from this look: the places that processes hold
  // are read once, at the first folder asked about.
  bool FolderHoldsWhatIsInUse(const std::filesystem::path& host);

 private:
  void Take();

  std::set<std::pair<dev_t, ino_t>> files_;
  std::set<std::pair<dev_t, ino_t>> folders_;
  // The lock table names files by inode (and a device numbering of its own).
  std::set<ino_t> marked_;
  bool markedUnknown_ = true;  // the table could not be read
  // The current folders, running programs and open files of the processes,
  // as the paths that /proc names (sorted); read at the first folder asked.
  std::vector<std::string> heldPlaces_;
  bool heldPlacesRead_ = false;
  std::chrono::steady_clock::time_point taken_;
};

// Folders in use. A folder that is some process's current folder (this
// one's too) cannot be removed or renamed; one that holds another process's
// current folder, running program or open file cannot be renamed.
bool IsCurrentFolderOfAProcess(const struct stat& st);
bool FolderHoldsWhatIsInUse(const std::filesystem::path& host);

// The checks a delete or an overwrite of an existing file passes: read-only
// (5), running image (5 for a delete or a rename onto it, 32 for an
// overwrite), or another open that denies it (32; kDenyDelete for a delete or
// a rename onto it, kDenyWrite for an overwrite). st describes
// what would go: the entry itself (lstat) for a delete, the file behind a link
// for an overwrite. Sets the last error and returns false on a refusal.
bool CheckCanReplace(const std::filesystem::path& host, const struct stat& st, LockMarker denied,
                     const OpenFilesSnapshot* snapshot = nullptr);

// Copies an open file's contents from its offset to the end through the
// kernel's copy path (copy_file_range, then sendfile), falling back to a fixed
// buffer. errno on failure. size, when known (the source's size at open),
// ends the copy as soon as that much is across.
bool CopyContents(int from, int to, int64_t size = -1);

}  // namespace platform::files_detail
