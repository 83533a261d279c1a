// Shortcuts on the desktop and in the start menu's programs folder, at the
// places the Explorer's per-user "Shell Folders" values name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace install {

enum class LinkLocation { kDesktop, kPrograms };

// The folder for a location, from HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"; for the
// programs folder with a sub-folder, that sub-folder (created when missing).
// nullopt when the value is not there.
std::optional<std::string> ShellLinkFolder(LinkLocation location, std::string_view subFolder);

// Creates (create true) or deletes the shortcut name + ".lnk" (with an empty
// name: the target's file name with ".Lnk") in the location's folder. The
// working folder is the target's folder; the icon is used when the file exists.
// Returns whether the shortcut was written or deleted.
bool CreateLinkFile(std::string_view target, std::string_view subFolder, std::string_view description,
                    bool create, std::string_view iconFile, LinkLocation location, std::string_view name,
                    std::string_view arguments);

}  // namespace install
