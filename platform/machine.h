// The machine prefix: a folder laid out like a Wine prefix that holds the
// Windows drives, the machine's description and its registry.
//
//   <prefix>/dosdevices/c: -> ../drive_c, z: -> /, further letters -> any folder
//   <prefix>/drive_c/{Windows/System32,Program Files,users/<user>/...}
//   <prefix>/machine.ini   Windows version, code page, user, drive types
//   <prefix>/registry.db   HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE
//
// The prefix is NORVANE_PREFIX, else ~/.local/share/norvane/prefix. It is
// created on first use. Programs call InitMachine() first and report its error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class DriveType : uint32_t {
  kUnknown = 0,
  kNoRootDir = 1,
  kRemovable = 2,
  kFixed = 3,
  kRemote = 4,
  kCdrom = 5,
  kRamdisk = 6,
};

struct DriveConfig {
  DriveType type = DriveType::kFixed;
  bool usb = false;
  std::optional<uint64_t> freeBytes;    // overrides what the host reports
  std::optional<uint64_t> totalBytes;
  std::optional<std::string> volumeName;
  std::optional<uint32_t> serial;
  std::optional<std::string> fileSystem;
  bool ready = true;
};

struct WindowsVersionInfo {
  uint32_t platformId = 2;  // 1 = 9x family, 2 = NT
  uint32_t major = 10;
  uint32_t minor = 0;
  uint32_t build = 19045;
  std::string serviceText;  // "Service Pack 1", "A", "B", ...
};

struct MachineConfig {
  WindowsVersionInfo version;
  uint32_t ansiCodePage = 936;
  std::string userName;
  std::string computerName = "NORVANE-PC";
  std::map<char, DriveConfig> drives;  // upper-case letter -> settings
};

// When the machine's registry opens: at once, so that a registry that cannot
// be used fails InitMachine, or at the registry's first use, for a program
// that opens it where it has the time (OpenRegistry, on a worker). A new
// prefix always opens it at once: its user folders are registered. At once
// also loads the program's late libraries (platform/delay_load.h); at first
// use leaves them to the checks before the operation.
enum class RegistryOpening { kNow, kAtFirstUse };

class Machine {
 public:
  // The process's machine. Opens (and on first use creates) the prefix named by
  // NORVANE_PREFIX. Throws std::runtime_error naming the damaged file when the
  // prefix cannot be used; programs call InitMachine() first to report it.
  static Machine& Current();

  const std::filesystem::path& root() const { return root_; }
  const MachineConfig& config() const { return config_; }
  std::filesystem::path dosdevices() const { return root_ / "dosdevices"; }
  std::filesystem::path registryFile() const { return root_ / "registry.db"; }
  std::filesystem::path machineIni() const { return root_ / "machine.ini"; }
  // Settings of one drive letter (defaults for letters not in machine.ini).
  DriveConfig drive(char letter) const;

  // Maps a further drive letter to a host folder (a symlink in dosdevices) and
  // records its settings in machine.ini. Used by tests and the demo.
  bool MapDrive(char letter, const std::filesystem::path& target, const DriveConfig& cfg);
  // Rewrites machine.ini with the given configuration.
  bool SaveConfig(const MachineConfig& cfg);

 private:
  explicit Machine(std::filesystem::path root);
  std::filesystem::path root_;
  MachineConfig config_;
  friend bool InitMachine(std::string* error, RegistryOpening registry);
  friend bool UsePrefix(const std::filesystem::path& prefix, std::string* error, RegistryOpening registry);
};

// Unless TZ says otherwise, the host's zone file is named outright: with TZ
// unset the C library looks at /etc/localtime again at every conversion to
// local time (unpacking converts the time of each zip entry). The same zone,
// read once. For the start of main, before other threads exist.
void ReadTimeZoneOnce();

// Opens the process's machine; false with a message naming the file on error.
bool InitMachine(std::string* error, RegistryOpening registry = RegistryOpening::kNow);
// Switches the process to another prefix (sets NORVANE_PREFIX, so that child
// processes follow it) and drops every cache of the layer. For tests and tools.
bool UsePrefix(const std::filesystem::path& prefix, std::string* error,
               RegistryOpening registry = RegistryOpening::kNow);
// The prefix folder that NORVANE_PREFIX names, or the default.
std::filesystem::path DefaultPrefixPath();
// The same choice for the environment values of any process: NORVANE_PREFIX
// when it is set and not empty, else the default prefix below HOME (or below
// the temporary folder without HOME). A relative NORVANE_PREFIX stays relative.
std::filesystem::path PrefixPathFor(std::string_view norvanePrefix, std::string_view home);

// Parse / format of machine.ini, exposed for tests.
bool ParseMachineIni(const std::string& text, MachineConfig& out, std::string* error);
std::string FormatMachineIni(const MachineConfig& cfg);

}  // namespace platform
