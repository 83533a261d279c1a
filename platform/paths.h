// Windows path texts to host paths and back.
//
// "C:\Program Files\X" goes through <prefix>/dosdevices/c: and then matches each
// component exactly first, then ignoring case (a per-folder cache of folded
// names keeps a walk over thousands of files linear). Components that do not
// exist yet keep the case they were given. Both '\' and '/' separate.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Host path for a Windows path text. A relative path is taken against the
// process's current folder. Fails with last error 3 for a drive letter that
// does not exist, 123 for a malformed text, 183 when two names in one folder
// differ only in case and the wanted one matches neither exactly.
std::optional<std::filesystem::path> ToHostPath(std::string_view windowsPath);
// What resolving a path saw of its result, so that the caller need not look
// at the entry again (a caller about to create a file need not look whether
// it is there). False fields say nothing either way.
struct PathLook {
  bool missing = false;      // the lstat of the result failed with ENOENT
  bool parentIsDir = false;  // with missing: the result's folder is a real folder
  bool found = false;        // st holds the lstat of the result
  struct stat st {};
};
std::optional<std::filesystem::path> ToHostPath(std::string_view windowsPath, PathLook* look);
// Convenience for callers that have already checked the path: an empty path on
// failure.
std::filesystem::path HostPathOrEmpty(std::string_view windowsPath);

// Windows path text for a host path: the drive whose target is the longest
// prefix of it wins, Z: (the whole host) last. Relative host paths are made
// absolute first.
std::string ToWindowsPath(const std::filesystem::path& hostPath);

// The running program's own file and folder as Windows paths ("Z:\...\Install"
// when it lies outside the drives; the folder with a trailing backslash).
std::string GetModuleFileName();
std::string GetModuleDir();
// The folder of the shared library that contains the given address (for code
// that runs inside a plug-in), with a trailing backslash; falls back to the
// program's folder.
std::string GetModuleDirOf(const void* address);
// The file of the library or program that contains the address; empty when
// none does.
std::string GetModuleFileNameOf(const void* address);

// Current folder as a Windows path (with no trailing backslash) and setting it.
std::string GetCurrentDirectory();
bool SetCurrentDirectory(std::string_view windowsPath);

// The layer keeps, per folder, the names folded to lower case so that a name
// given in another case is found without listing the folder again. A cached
// folder whose modification time changed is listed anew, so outside changes
// are seen; the layer's own creations and removals update the cache in place
// (a walk that creates thousands of files stays linear).
void NotePathAdded(const std::filesystem::path& hostPath);
void NotePathRemoved(const std::filesystem::path& hostPath);
// Forgets the cache of one host folder / of every folder.
void InvalidatePathCache(const std::filesystem::path& hostDir);
void ClearPathCache();

}  // namespace platform
