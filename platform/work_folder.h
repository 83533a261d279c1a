// Work folders: folders that a run makes for itself and removes when it is
// done (the installer unpacks each package into one). A run that is killed
// cannot remove its folder, so each work folder is held by its run (a lock
// that ends with the process, whatever ends it) and marked as a work folder
// (an extended attribute on the host, not seen from the Windows side). A
// marked folder that no run holds was left by a run that ended without
// removing it, and a later run may take it away.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Holds and marks a folder that the caller has just made (a Windows path),
// until the process ends or ReleaseWorkFolder. False (with last error) when
// the folder cannot be opened, locked or marked: it then works as before but
// is never recognised as left behind.
bool HoldWorkFolder(std::string_view folder);
// Lets go of a folder held by HoldWorkFolder or ClaimLeftWorkFolders (its
// removal need not come first).
void ReleaseWorkFolder(std::string_view folder);
// The marked folders directly inside parent (a Windows folder) that no run
// holds, as Windows paths with a trailing backslash, each now held by the
// caller so that no other run takes it at the same time. Links and unmarked
// folders are never returned.
std::vector<std::string> ClaimLeftWorkFolders(std::string_view parent);

}  // namespace platform
