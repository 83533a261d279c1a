// nvmachine: the machine prefix at a glance, for the people who run the suite
// on Linux: what Windows it stands for, its drives, and mapping a further
// drive letter (a USB stick, a second disk) to a host folder.
#include <CLI/CLI.hpp>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <string>

#include "platform/codepage.h"
#include "platform/drives.h"
#include "platform/machine.h"
#include "platform/shell_link.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "standins/uniqudisk/emulated_device.h"
#include "tools/common/cli_errors.h"
#include "tools/common/prefix_use.h"

namespace {

// Gives the word shown in the "type" column for each DriveType, and "unknown" for any value
// outside the five listed cases.
const char* TypeName(platform::DriveType t) {
  switch (t) {
    case platform::DriveType::kFixed: return "fixed";
    case platform::DriveType::kRemovable: return "removable";
    case platform::DriveType::kRemote: return "remote";
    case platform::DriveType::kCdrom: return "cdrom";
    case platform::DriveType::kRamdisk: return "ramdisk";
    default: return "unknown";
  }
}

// Converts bytes to binary gigabytes (1024³) with two decimals. For example, 5368709120 bytes
// gives "5.00 GB". Even the largest uint64_t, about "17179869184.00 GB", fits the 32-byte buffer.
std::string Gb(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  return buf;
}

// Reads Machine::Current(), so main calls OpenPrefix before this runs. platformId 1 is shown as
// "9x" and any other value as "NT". It always returns 0.
int ShowInfo() {
  const auto& m = platform::Machine::Current();
  const auto v = platform::GetVersionInfo();
  std::printf("prefix:        %s\n", m.root().c_str());
  std::printf("windows:       %s %u.%u.%u %s\n", v.platformId == 1 ? "9x" : "NT", v.major, v.minor, v.build,
              v.serviceText.c_str());
  std::printf("code page:     %u\n", platform::GetACP());
  std::printf("user:          %s on %s\n", platform::GetUserName().c_str(), platform::GetComputerName().c_str());
  std::printf("windows dir:   %s\nsystem dir:    %s\ntemp dir:      %s\n", platform::GetWindowsDirectory().c_str(),
              platform::GetSystemDirectory().c_str(), platform::GetTempPath().c_str());
  return 0;
}

// The header and each row use the same format string, so the columns line up. There is one row per
// letter from GetLogicalDrives.
int ShowDrives() {
  std::printf("%-6s %-10s %-4s %-6s %12s %12s  %-8s %-8s %s\n", "drive", "type", "bus", "ready", "free", "total",
              "serial", "fs", "volume");
  for (char letter : platform::GetLogicalDrives()) {
    const std::string root = std::string(1, letter) + ":\\";
    const auto type = platform::GetDriveType(root);
    const bool ready = platform::IsDriveReady(root);
    platform::DiskSpace space;
    platform::VolumeInfo vol;
    // The "ready &&" short-circuits, so a drive that is not ready is never asked for space or
    // volume data. Its columns print "-", and its volume name prints as empty.
    const bool haveSpace = ready && platform::GetDiskFreeSpace(root, space);
    const bool haveVol = ready && platform::GetVolumeInformation(root, vol);
    // The strings from Gb() are temporaries, but they live until printf returns, so their c_str()
    // pointers stay valid for the call.
    std::printf("%-6s %-10s %-4s %-6s %12s %12s  %-8s %-8s %s\n", root.c_str(), TypeName(type),
                platform::IsUsbBus(root) ? "usb" : "-", ready ? "yes" : "no",
                haveSpace ? Gb(space.freeBytesAvailable).c_str() : "-", haveSpace ? Gb(space.totalBytes).c_str() : "-",
                haveVol ? platform::FormatVolumeSerial(vol.serial).c_str() : "-",
                haveVol ? vol.fileSystem.c_str() : "-", haveVol ? vol.volumeName.c_str() : "");
  }
  return 0;
}

// Returns 1 for a file ReadShellLink cannot read, so main can combine the results of several
// files. Target, arguments and working dir are printed even when empty; description and icon are
// printed only when set.
int ShowShortcut(const std::string& path) {
  auto link = platform::ReadShellLink(path);
  if (!link) {
    std::fprintf(stderr, "nvmachine: %s is not a readable shortcut\n", path.c_str());
    return 1;
  }
  std::printf("%s\n  target:      %s\n  arguments:   %s\n  working dir: %s\n", path.c_str(), link->target.c_str(),
              link->arguments.c_str(), link->workingDir.c_str());
  if (!link->description.empty()) std::printf("  description: %s\n", link->description.c_str());
  if (!link->iconLocation.empty()) std::printf("  icon:        %s,%d\n", link->iconLocation.c_str(), link->iconIndex);
  return 0;
}

// Printed after every usage error: by CheckSubcommand, by CliExit and by the drive-letter checks
// below.
constexpr const char* kShortUsage =
    "usage: nvmachine [--prefix DIR] info | drives | map-drive LETTER FOLDER [--type T] [--usb] [--volume NAME] | "
    "shortcut FILE.lnk... | plug DEVICE [LETTER] | unplug DEVICE";

}  // namespace

// Parses with CLI11 and checks drive letters by hand. It then opens the prefix and runs exactly
// one subcommand. Exit status is 0 on success, 1 on failure and 2 on wrong use.
int main(int argc, char** argv) {
  // Makes the C library treat multibyte text as UTF-8. If the locale does not exist, setlocale
  // changes nothing.
  std::setlocale(LC_ALL, "C.UTF-8");
  CLI::App app{"nvmachine: the Windows machine a Norvane prefix stands for"};
  std::string prefix;
  app.add_option("--prefix", prefix, "the machine prefix (default: NORVANE_PREFIX or ~/.local/share/norvane/prefix)");
  // Exactly one subcommand is required, so the dispatch below runs only one branch.
  app.require_subcommand(1);
  auto* info = app.add_subcommand("info", "Windows version, code page, user and folders (creates the prefix when new)");
  auto* drives = app.add_subcommand("drives", "the drive letters with type, bus, space, serial and volume name");
  auto* map = app.add_subcommand("map-drive", "maps a drive letter to a host folder");
  auto* lnk = app.add_subcommand("shortcut", "shows the fields of shortcut files (.lnk)");
  std::vector<std::string> links;
  lnk->add_option("FILE", links, "Windows paths of .lnk files")->required();
  // Without --type, map-drive maps a removable drive.
  std::string letter, target, type = "removable", volume;
  bool usb = false;
  map->add_option("LETTER", letter, "drive letter, e.g. E")->required();
  // ExistingDirectory refuses a host folder that does not exist while parsing, before any prefix
  // is opened.
  map->add_option("FOLDER", target, "host folder")->required()->check(CLI::ExistingDirectory);
  map->add_option("--type", type, "fixed, removable, cdrom or remote")
      ->check(CLI::IsMember({"fixed", "removable", "cdrom", "remote"}));
  map->add_flag("--usb", usb, "the drive sits on the USB bus");
  map->add_option("--volume", volume, "volume name");
  // Emulated portable devices (<prefix>/devices/<n>, made by "nvpack device").
  int deviceNumber = 0;
  auto* plug = app.add_subcommand("plug", "plugs an emulated device in: its public area becomes its drive letter");
  auto* unplug = app.add_subcommand("unplug", "pulls an emulated device out");
  // plug and unplug share deviceNumber. This is safe because only one subcommand is ever parsed.
  for (auto* c : {plug, unplug}) c->add_option("DEVICE", deviceNumber, "device number")->required();
  std::string plugLetter;
  plug->add_option("LETTER", plugLetter,
                   "drive letter for its public area (default: the letter it had while free, else the next free "
                   "one, as Windows gives); a letter in use is refused");
  // A result of 0 or more ends the program with that status. A negative result lets normal parsing
  // go on.
  if (int rc = tools::CheckSubcommand(app, argc, argv, "nvmachine", kShortUsage); rc >= 0) return rc;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports both parse errors and --help as a ParseError. CliExit turns it into the exit
    // status.
    return tools::CliExit(app, e, "nvmachine", kShortUsage);
  }
  // The plug letter is optional. When given, it must be a single ASCII letter; for example, "EF"
  // or "1" ends with status 2. The unsigned char cast keeps isalpha defined for bytes above 127.
  if (*plug && !plugLetter.empty() &&
      (plugLetter.size() != 1 || !std::isalpha(static_cast<unsigned char>(plugLetter[0])))) {
    std::fprintf(stderr, "nvmachine: drive letter '%s': one letter\n%s\n", plugLetter.c_str(), kShortUsage);
    return 2;
  }
  // The letter must be single, alphabetic, and not C or Z in either case: AsciiUpper makes "c"
  // fail like "C". Both checks run before OpenPrefix, so wrong use never creates a prefix.
  if (*map && (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) ||
               platform::AsciiUpper(letter[0]) == 'C' || platform::AsciiUpper(letter[0]) == 'Z')) {
    std::fprintf(stderr, "nvmachine: drive letter '%s': one letter other than C and Z\n%s\n", letter.c_str(),
                 kShortUsage);
    return 2;
  }

  // info makes a new prefix (the way to start one); drives and shortcut only
  // read and refuse a prefix that is not there.
  const bool writes = *info || *map || *plug || *unplug;
  // OpenPrefix prints its own reason on standard error. Read-only subcommands fail here on a
  // missing prefix instead of showing an empty machine.
  if (!tools::OpenPrefix("nvmachine", prefix, writes ? tools::PrefixUse::kWrite : tools::PrefixUse::kRead)) return 1;
  if (*plug || *unplug) {
    std::string error;
    const auto root = platform::Machine::Current().root();
    // An empty LETTER is passed as 0, which leaves the choice of letter to PlugDevice. Either call
    // reports its failure through error.
    const bool ok = *plug ? uniqudisk::PlugDevice(root, deviceNumber, error, plugLetter.empty() ? 0 : plugLetter[0])
                          : uniqudisk::UnplugDevice(root, deviceNumber, error);
    if (!ok) {
      std::fprintf(stderr, "nvmachine: %s\n", error.c_str());
      return 1;
    }
    // After a successful plug or unplug, the drive table is shown so the new or vanished letter is
    // visible.
    return ShowDrives();
  }
  if (*info) return ShowInfo();
  if (*drives) return ShowDrives();
  if (*lnk) {
    int rc = 0;
    // OR-ing the results keeps going past an unreadable shortcut. Every file is shown, and the
    // exit is 1 if any one failed.
    for (const auto& l : links) rc |= ShowShortcut(l);
    return rc;
  }
  if (*map) {
    platform::DriveConfig cfg;
    // IsMember already limited type to four words, so the last branch only ever receives
    // "removable".
    cfg.type = type == "fixed" ? platform::DriveType::kFixed
               : type == "cdrom" ? platform::DriveType::kCdrom
               : type == "remote" ? platform::DriveType::kRemote
                                  : platform::DriveType::kRemovable;
    cfg.usb = usb;
    // The volume name is set only when given; otherwise cfg keeps its own default.
    if (!volume.empty()) cfg.volumeName = volume;
    // letter[0] is passed in the case the user typed it.
    if (!platform::Machine::Current().MapDrive(letter[0], target, cfg)) {
      std::fprintf(stderr, "nvmachine: cannot map %s: to %s\n", letter.c_str(), target.c_str());
      return 1;
    }
    return ShowDrives();
  }
  // The branches above cover all six subcommands, so this line is reached only if none of them was
  // parsed.
  return 0;
}
