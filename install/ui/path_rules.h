// The wizard's rules for the destination folder: a folder chosen in the
// browse dialog, and a path typed into the path box.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace install::ui {

struct FolderChoice {
  bool accepted = false;
  std::string path;     // with a trailing backslash, when accepted
  std::string message;  // the error to show, when refused
};

struct FolderFacts {
  std::function<bool(std::string_view folder)> isFixedDrive;
  std::function<bool(std::string_view folder)> isWritable;
};
// The host layer's drive type and the write test ("IsDirWrite.txt").
FolderFacts HostFolderFacts();

// A folder chosen in the browse dialog (trimmed): on a drive that is not a
// fixed disk it must take a test file; it may contain no blank.
FolderChoice CheckChosenFolder(std::string_view chosen, const FolderFacts& facts);

// The path box: a text whose second character (trimmed) is ":" becomes the
// destination; other texts are ignored (nullopt-like empty result).
bool TypedPathAccepted(std::string_view text);

}  // namespace install::ui
