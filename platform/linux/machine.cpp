/*
 * Keeps the process's one current prefix, a host folder standing for a Windows machine: drive
 * links under dosdevices, a drive_c tree with a user profile, and a machine.ini holding the
 * Windows version, code page, user and drives. UsePrefix lays out or reopens a prefix under
 * g_machineMutex, reads or writes machine.ini, swaps the new Machine in while the old one stays
 * alive, then closes the old registry, clears the path cache and, if asked or the prefix is new,
 * opens the registry. Machine::Current builds the default prefix on first use, from
 * NORVANE_PREFIX, HOME or the temp folder. MapDrive and SaveConfig change drive links and rewrite
 * machine.ini through a temporary file.
 */
#include "platform/machine.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/delay_load.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Guards g_machine and g_retired; UsePrefix holds it across the whole layout, so the swap happens
// only after a prefix is complete.
std::mutex g_machineMutex;
// The current machine; null until InitMachine or UsePrefix succeeds.
std::unique_ptr<Machine> g_machine;
// Machines replaced by UsePrefix stay alive: a reference handed out earlier
// must never dangle.
std::vector<std::unique_ptr<Machine>> g_retired;

struct DriveTypeName {
  DriveType type;
  const char* name;
};
// Both lookups scan in this order; a name is matched with ASCII case ignored, so "Fixed" and
// "FIXED" both read as kFixed.
constexpr DriveTypeName kDriveTypeNames[] = {
    {DriveType::kFixed, "fixed"},   {DriveType::kRemovable, "removable"}, {DriveType::kCdrom, "cdrom"},
    {DriveType::kRemote, "remote"}, {DriveType::kRamdisk, "ramdisk"},     {DriveType::kUnknown, "unknown"},
};

// A type missing from the table is written as "unknown", which DriveTypeFromName reads back as
// kUnknown.
const char* DriveTypeToName(DriveType t) {
  for (const auto& d : kDriveTypeNames)
    if (d.type == t) return d.name;
  return "unknown";
}

std::optional<DriveType> DriveTypeFromName(std::string_view n) {
  for (const auto& d : kDriveTypeNames)
    if (SameText(d.name, n)) return d.type;
  return std::nullopt;
}

// USER first, then the password entry of the real user id, then the fixed "user", so the profile
// path below drive_c never has an empty name.
std::string CurrentUserName() {
  if (const char* u = std::getenv("USER"); u && *u) return u;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return "user";
}

// A C drive with default settings and a remote Z drive, matching the c: and z: links OpenOrCreate
// makes.
MachineConfig DefaultConfig() {
  MachineConfig cfg;
  cfg.userName = CurrentUserName();
  cfg.drives['C'] = DriveConfig{};
  DriveConfig z;
  z.type = DriveType::kRemote;
  cfg.drives['Z'] = z;
  return cfg;
}

// Accepts 1/0, true/false and yes/no with ASCII case ignored; anything else returns false and
// leaves out untouched.
bool ParseBool(std::string_view v, bool& out) {
  if (v == "1" || SameText(v, "true") || SameText(v, "yes")) {
    out = true;
    return true;
  }
  if (v == "0" || SameText(v, "false") || SameText(v, "no")) {
    out = false;
    return true;
  }
  return false;
}

// Bare digits only: no sign, blank or 0x prefix; hex digits may be either case. An empty value is
// refused.
bool ParseUnsigned(std::string_view v, uint64_t& out, int base = 10) {
  if (v.empty()) return false;
  uint64_t r = 0;
  for (char c : v) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Refuses when r*base+d would pass UINT64_MAX. Base 10, r = 1844674407370955161: the limit for
    // d=6 is 1844674407370955160, so 6 is refused; for d=5 it is 1844674407370955161, so 5 gives
    // exactly UINT64_MAX.
    if (r > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    r = r * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  out = r;
  return true;
}

void EnsureDir(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) throw std::runtime_error("cannot create folder " + p.string() + ": " + ec.message());
}

void EnsureLink(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  // Any existing link is kept even if it points elsewhere; a real folder or file at that name
  // makes the create fail and throw.
  if (fs::is_symlink(fs::symlink_status(link, ec))) return;
  fs::create_directory_symlink(target, link, ec);
  if (ec) throw std::runtime_error("cannot create drive link " + link.string() + ": " + ec.message());
}

}  // namespace

// A given prefix is used as it is; otherwise home "/home/a" gives
// "/home/a/.local/share/norvane/prefix", and with no home the temp folder stands in.
std::filesystem::path PrefixPathFor(std::string_view norvanePrefix, std::string_view home) {
  if (!norvanePrefix.empty()) return fs::path(norvanePrefix);
  const fs::path base = !home.empty() ? fs::path(home) : fs::temp_directory_path();
  return base / ".local/share/norvane/prefix";
}

std::filesystem::path DefaultPrefixPath() {
  const char* prefix = std::getenv("NORVANE_PREFIX");
  const char* home = std::getenv("HOME");
  return fs::absolute(PrefixPathFor(prefix ? prefix : "", home ? home : ""));
}

// Fills a fresh config and assigns out only on success, so a failed parse leaves out as it was.
// Section and key names ignore ASCII case, unknown sections and keys are skipped, and the error's
// line number counts blank and comment lines too.
bool ParseMachineIni(const std::string& text, MachineConfig& out, std::string* error) {
  MachineConfig cfg;
  cfg.userName = CurrentUserName();
  std::string section;
  int lineNo = 0;
  auto fail = [&](const std::string& what) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      // "[]" passes and selects an empty section, whose keys are then skipped.
      if (line.back() != ']') return fail("unterminated section header '" + line + "'");
      // "[ Drive d ]" trims to "Drive d".
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected name=value, found '" + line + "'");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    uint64_t n = 0;
    if (SameText(section, "Windows")) {
      if (SameText(key, "Platform")) {
        if (SameText(value, "NT")) cfg.version.platformId = 2;
        else if (SameText(value, "9x")) cfg.version.platformId = 1;
        else return fail("Platform must be NT or 9x");
      } else if (SameText(key, "Major") || SameText(key, "Minor") || SameText(key, "Build")) {
        if (!ParseUnsigned(value, n) || n > UINT32_MAX) return fail(key + " must be a whole number");
        (SameText(key, "Major") ? cfg.version.major : SameText(key, "Minor") ? cfg.version.minor : cfg.version.build) =
            static_cast<uint32_t>(n);
      } else if (SameText(key, "ServiceText")) {
        cfg.version.serviceText = value;
      }
    } else if (SameText(section, "Machine")) {
      if (SameText(key, "CodePage")) {
        if (!ParseUnsigned(value, n) || n == 0 || n > 65535) return fail("CodePage must be a code page number");
        cfg.ansiCodePage = static_cast<uint32_t>(n);
      } else if (SameText(key, "UserName")) {
        if (value.empty()) return fail("UserName is empty");
        cfg.userName = value;
      } else if (SameText(key, "ComputerName")) {
        cfg.computerName = value;
      }
    } else if (StartsWithText(section, "Drive ") && section.size() == 7) {
      const char letter = AsciiUpper(section[6]);
      if (letter < 'A' || letter > 'Z') return fail("bad drive section [" + section + "]");
      DriveConfig& d = cfg.drives[letter];
      if (SameText(key, "Type")) {
        auto t = DriveTypeFromName(value);
        if (!t) return fail("unknown drive type '" + value + "'");
        d.type = *t;
      } else if (SameText(key, "Bus")) {
        // Any value but "usb" means not USB, and FormatMachineIni writes it back as "ata".
        d.usb = SameText(value, "usb");
      } else if (SameText(key, "Ready")) {
        if (!ParseBool(value, d.ready)) return fail("Ready must be 0 or 1");
      } else if (SameText(key, "FreeBytes")) {
        if (!ParseUnsigned(value, n)) return fail("FreeBytes must be a whole number");
        d.freeBytes = n;
      } else if (SameText(key, "TotalBytes")) {
        if (!ParseUnsigned(value, n)) return fail("TotalBytes must be a whole number");
        d.totalBytes = n;
      } else if (SameText(key, "VolumeName")) {
        d.volumeName = value;
      } else if (SameText(key, "Serial")) {
        // Read as hex and limited to 32 bits; leading zeros pass, so "0001A2B3C4D" is accepted as
        // 0x1A2B3C4D.
        if (!ParseUnsigned(value, n, 16) || n > UINT32_MAX) return fail("Serial must be 8 hexadecimal digits");
        d.serial = static_cast<uint32_t>(n);
      } else if (SameText(key, "FileSystem")) {
        d.fileSystem = value;
      }
    }
  }
  // C and Z are always present, even in a file that leaves them out.
  if (!cfg.drives.count('C')) cfg.drives['C'] = DriveConfig{};
  if (!cfg.drives.count('Z')) {
    DriveConfig z;
    z.type = DriveType::kRemote;
    cfg.drives['Z'] = z;
  }
  out = std::move(cfg);
  return true;
}

// Writes only what ParseMachineIni reads back: Ready only when false, optional drive fields only
// when set, Serial as eight upper-case hex digits.
std::string FormatMachineIni(const MachineConfig& cfg) {
  std::ostringstream o;
  o << "; The Windows machine this prefix stands for.\n";
  o << "[Windows]\n";
  o << "Platform=" << (cfg.version.platformId == 1 ? "9x" : "NT") << "\n";
  o << "Major=" << cfg.version.major << "\nMinor=" << cfg.version.minor << "\nBuild=" << cfg.version.build << "\n";
  o << "ServiceText=" << cfg.version.serviceText << "\n\n";
  o << "[Machine]\nCodePage=" << cfg.ansiCodePage << "\nUserName=" << cfg.userName
    << "\nComputerName=" << cfg.computerName << "\n";
  for (const auto& [letter, d] : cfg.drives) {
    o << "\n[Drive " << letter << "]\nType=" << DriveTypeToName(d.type) << "\nBus=" << (d.usb ? "usb" : "ata") << "\n";
    if (!d.ready) o << "Ready=0\n";
    if (d.freeBytes) o << "FreeBytes=" << *d.freeBytes << "\n";
    if (d.totalBytes) o << "TotalBytes=" << *d.totalBytes << "\n";
    if (d.volumeName) o << "VolumeName=" << *d.volumeName << "\n";
    if (d.serial) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%08X", *d.serial);
      o << "Serial=" << buf << "\n";
    }
    if (d.fileSystem) o << "FileSystem=" << *d.fileSystem << "\n";
  }
  return o.str();
}

Machine::Machine(fs::path root) : root_(std::move(root)) {}

DriveConfig Machine::drive(char letter) const {
  const char l = AsciiUpper(letter);
  auto it = config_.drives.find(l);
  if (it != config_.drives.end()) return it->second;
  return DriveConfig{};
}

// Writing a temporary file and renaming it over machine.ini means a reader sees the old or the new
// file, never half of one; config_ changes only after the rename succeeds.
bool Machine::SaveConfig(const MachineConfig& cfg) {
  const fs::path tmp = machineIni().string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << FormatMachineIni(cfg);
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, machineIni(), ec);
  if (ec) return false;
  config_ = cfg;
  return true;
}

// The link "<lower letter>:" is replaced first; the remove's error is dropped because a failed
// create reports it anyway. The path cache is cleared since cached paths may run through the old
// link, and the link stays even if saving the config fails.
bool Machine::MapDrive(char letter, const fs::path& target, const DriveConfig& cfg) {
  const char l = AsciiUpper(letter);
  if (l < 'A' || l > 'Z') return false;
  const fs::path link = dosdevices() / (std::string(1, AsciiLower(l)) + ":");
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_directory_symlink(fs::absolute(target), link, ec);
  if (ec) return false;
  MachineConfig next = config_;
  next.drives[l] = cfg;
  ClearPathCache();
  return SaveConfig(next);
}

namespace {

// Lays out a new prefix, or completes one that lacks parts. Never overwrites
// an existing machine.ini.
// Returns true when the prefix was new.
bool OpenOrCreate(const fs::path& root, MachineConfig& cfg) {
  EnsureDir(root);
  EnsureDir(root / "dosdevices");
  EnsureDir(root / "drive_c");
  EnsureLink(root / "dosdevices" / "c:", "../drive_c");
  EnsureLink(root / "dosdevices" / "z:", "/");

  const fs::path ini = root / "machine.ini";
  std::error_code ec;
  const bool created = !fs::exists(ini, ec);
  if (!created) {
    std::ifstream in(ini, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + ini.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string why;
    if (!ParseMachineIni(ss.str(), cfg, &why)) throw std::runtime_error("damaged " + ini.string() + ": " + why);
  } else {
    cfg = DefaultConfig();
    std::ofstream out(ini, std::ios::binary | std::ios::trunc);
    out << FormatMachineIni(cfg);
    if (!out) throw std::runtime_error("cannot write " + ini.string());
  }

  const fs::path c = root / "drive_c";
  EnsureDir(c / "Windows" / "System32");
  EnsureDir(c / "Program Files");
  // The profile follows the configured UserName, so a machine.ini naming another user gets that
  // user's folders made here.
  const fs::path user = c / "users" / cfg.userName;
  EnsureDir(user / "Desktop");
  EnsureDir(user / "Start Menu" / "Programs");
  EnsureDir(user / "Temp");
  return created;
}

// What Windows writes when it makes a user profile: the Explorer's folders
// that shortcuts go to.
void WriteShellFolders(const MachineConfig& cfg) {
  RegKey key;
  if (RegKey::Create(RegRoot::kCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                     key) != 0)
    return;
  const std::string profile = "C:\\users\\" + cfg.userName;
  key.WriteString("Desktop", profile + "\\Desktop");
  key.WriteString("Programs", profile + "\\Start Menu\\Programs");
}

}  // namespace

// The lock is released before the registry steps: WriteShellFolders calls Machine::Current, which
// takes the same non-recursive mutex.
bool UsePrefix(const fs::path& prefix, std::string* error, RegistryOpening registry) {
  bool created = false;
  {
    std::lock_guard lock(g_machineMutex);
    try {
      const fs::path root = fs::absolute(prefix);
      MachineConfig cfg;
      created = OpenOrCreate(root, cfg);
      std::unique_ptr<Machine> m(new Machine(root));
      m->config_ = std::move(cfg);
      ::setenv("NORVANE_PREFIX", root.c_str(), 1);
      // The replaced machine moves to g_retired rather than being destroyed.
      if (g_machine) g_retired.push_back(std::move(g_machine));
      g_machine = std::move(m);
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
  }
  // The registry of the previous prefix must not serve this one.
  CloseRegistry();
  ClearPathCache();
  std::string registryError;
  // A program that opens its registry at once loads its late libraries at
  // once too: a missing one is named at its start. (The window's start leaves
  // both to its worker and to the checks before the operation.)
  if (registry == RegistryOpening::kNow && !LoadLateLibraries(&registryError)) {
    if (error) *error = registryError;
    return false;
  }
  // A new prefix always opens the registry, since its shell folders are written below.
  if ((registry == RegistryOpening::kNow || created) && !OpenRegistry(&registryError)) {
    if (error) *error = registryError;
    return false;
  }
  if (created) WriteShellFolders(Machine::Current().config());
  return true;
}

// Returns at once when a machine is in place; otherwise sets up the default prefix.
bool InitMachine(std::string* error, RegistryOpening registry) {
  {
    std::lock_guard lock(g_machineMutex);
    if (g_machine) return true;
  }
  return UsePrefix(DefaultPrefixPath(), error, registry);
}

Machine& Machine::Current() {
  {
    std::lock_guard lock(g_machineMutex);
    if (g_machine) return *g_machine;
  }
  std::string error;
  // The thrown message carries the default prefix path and the reason InitMachine gave.
  if (!InitMachine(&error)) throw std::runtime_error("machine prefix " + DefaultPrefixPath().string() + ": " + error);
  std::lock_guard lock(g_machineMutex);
  return *g_machine;
}

// Overwrite is 0, so a TZ already in the environment wins; otherwise the C library reads the zone
// from /etc/localtime.
void ReadTimeZoneOnce() { ::setenv("TZ", ":/etc/localtime", 0); }

}  // namespace platform
