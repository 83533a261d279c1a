/*
 * Finds the per-user desktop or programs folder from the Explorer's Shell Folders registry values
 * and creates or deletes a shortcut there. CreateLinkFile first resolves the folder through
 * ShellLinkFolder, then builds the shortcut's file name, and then either deletes that path or
 * fills a platform::ShellLink and writes it.
 */
#include "install/services/link_file.h"

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/winpath.h"

namespace install {

namespace {
constexpr char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Cuts at the last dot, so "setup.exe" gives "setup"; a name without a dot is kept whole. It is
// given only a file name, so dots in folder names play no part.
std::string WithoutExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}
}  // namespace

std::optional<std::string> ShellLinkFolder(LinkLocation location, std::string_view subFolder) {
  platform::RegKey key;
  if (platform::RegKey::Open(platform::RegRoot::kCurrentUser, kShellFoldersKey, key) != 0) return std::nullopt;
  std::string folder;
  // A nonzero result from opening the key or reading the value, or an empty value, all mean there
  // is no folder.
  if (key.ReadString(location == LinkLocation::kDesktop ? "Desktop" : "Programs", folder) != 0 || folder.empty())
    return std::nullopt;
  if (location == LinkLocation::kPrograms && !subFolder.empty()) {
    folder = platform::IncludeTrailingBackslash(folder) + std::string(subFolder);
    // Also when a shortcut is being deleted: the folder is what the start menu shows.
    platform::ForceDirectories(folder);
  }
  return folder;
}

bool CreateLinkFile(std::string_view target, std::string_view subFolder, std::string_view description, bool create,
                    std::string_view iconFile, LinkLocation location, std::string_view name,
                    std::string_view arguments) {
  auto folder = ShellLinkFolder(location, subFolder);
  if (!folder) return false;
  // With an empty name, "C:\App\run.exe" gives "run.Lnk"; a given name is used as it stands, with
  // ".lnk" added.
  std::string fileName = name.empty() ? WithoutExtension(platform::ExtractFileName(target)) + ".Lnk"
                                      : std::string(name) + ".lnk";
  std::string linkPath = platform::IncludeTrailingBackslash(*folder) + fileName;
  // The folder lookup above has already run for a delete too, so it may still create the programs
  // sub-folder.
  if (!create) return platform::DeleteFile(linkPath);

  platform::ShellLink link;
  link.target = std::string(target);
  link.arguments = std::string(arguments);
  link.description = std::string(description);
  link.workingDir = platform::ExtractFileDir(target);
  // A missing icon file leaves the ShellLink's icon fields untouched.
  if (!iconFile.empty() && platform::FileExists(iconFile)) {
    link.iconLocation = std::string(iconFile);
    link.iconIndex = 0;
  }
  return platform::WriteShellLink(linkPath, link);
}

}  // namespace install
