// The checks before an operation touches anything. An operation acts on a
// folder only when that folder is, or is about to become, this installation:
// the registry value that names the folder can be written by any program of
// the user, and a destination can be any folder the user picks, so neither
// is taken on trust.
//
// - The package set: "Files\Syscfg.ini" lies beside the installer.
// - The folder: not empty, relative or a drive's root, and none of the
//   folders that no removal may empty (platform::IsProtectedFolder); an
//   installation there could never be removed again.
// - Uninstall and repair: the folder is this installation. The registry, the
//   record folder (its InstallRecord.ini names the folder) and the folder's
//   own "AppComs\Main\ZelStatic.cfg" (type and region) agree. Installations
//   of earlier versions have no folder in their record; their static
//   information stands for them.
// - Install and upgrade: the destination is new, empty, an installation of
//   this suite, or the folder this installation's record names (a run that
//   was cut short); a folder holding anything else is refused.
//
// - The libraries the program loads late (platform/delay_load.h) all load:
//   a missing one is named before anything is touched, never half way
//   through.
//
// Every front end asks CheckBeforeTouching before it starts, so that it can
// show the reason where the user can choose again; the handlers ask once more
// before they touch anything, so that no front end can leave a check out.
#pragma once

#include <string>
#include <string_view>

namespace install {

class IPackagesHandler;

enum class SetupFault {
  kNone,
  kNoPackageSet,         // no Files\Syscfg.ini beside the installer
  kNoFolder,             // the folder is empty, relative or a drive's root
  kProtectedFolder,      // a system, program or user folder
  kForeignFolder,        // install, upgrade: holds files and is no installation of this suite
  kNotThisInstallation,  // uninstall, repair: the folder, its records and the registry disagree
  kLibraryMissing,       // a library the program loads late cannot be loaded
};

struct SetupCheck {
  SetupFault fault = SetupFault::kNone;
  std::string text;  // for the user: what was expected and what was found
  bool ok() const { return fault == SetupFault::kNone; }
};

// What the package set, the record folder and the registry say.
struct InstallationFacts {
  std::string folder;            // the folder the operation acts on
  std::string registeredFolder;  // the registry's; empty when it names none
  std::string recordFile;        // the record folder's InstallRecord.ini
  std::string appType;           // Syscfg.ini's
  std::string areaCode;
  std::string operation;         // the operation's word in texts ("卸载")
};

// Both name the same folder (letter case, "\\" at the end and "." or ".."
// parts aside).
bool SameFolder(std::string_view a, std::string_view b);

SetupCheck CheckPackageSet(std::string_view sourcePath, std::string_view operation);
// Whether the folder may take a new installation (install, upgrade).
SetupCheck CheckNewDestination(const InstallationFacts& facts);
// Whether the folder is this installation (uninstall, repair).
SetupCheck CheckThisInstallation(const InstallationFacts& facts);

// The checks the handler's operation needs, with the handler's set, folder
// and registry. Handlers that are not the engine's pass.
SetupCheck CheckBeforeTouching(IPackagesHandler& handler);

}  // namespace install
