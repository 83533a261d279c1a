/*
 * Implements the emulated devices: it finds device folders under <prefix>/devices, reads and edits
 * each device.ini, turns [Fail] entries into injected failures, maps device paths into the private
 * area, and plugs or unplugs the public area as a drive letter. Settings are read from the file at
 * every call with no caching, so a change made by a test or another process shows at once. Writes
 * go through a small line-keeping INI editor that writes a temporary file and renames it over
 * device.ini. Plugging and unplugging change the drive links and saved configuration of
 * platform::Machine.
 */
#include "standins/uniqudisk/emulated_device.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/drives.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace uniqudisk {
namespace fs = std::filesystem;

namespace {

// One line of the file as read; text is kept verbatim so that rewriting keeps comments and layout,
// and section is the section the line falls in (for a header, its own name).
struct IniLine {
  std::string text;
  std::string section;
  std::string key;  // empty for headers, comments and odd lines
  std::string value;
};

// A missing or unreadable file gives an empty list, not an error.
std::vector<IniLine> ReadIni(const fs::path& file) {
  std::vector<IniLine> lines;
  std::ifstream in(file, std::ios::binary);
  std::string raw, section;
  while (std::getline(in, raw)) {
    // Strips the CR of CRLF lines; WriteIni writes CRLF back.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    IniLine line{raw, section, {}, {}};
    const std::string t = platform::Trim(raw);
    // A header such as "[ Fail ]" gives the section "Fail".
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      section = platform::Trim(t.substr(1, t.size() - 2));
      line.section = section;
    } else if (const size_t eq = t.find('='); eq != std::string::npos && t.front() != ';') {
      line.key = platform::Trim(t.substr(0, eq));
      line.value = platform::Trim(t.substr(eq + 1));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

bool WriteIni(const fs::path& file, const std::vector<IniLine>& lines) {
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) out << l.text << "\r\n";
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  return !ec;
}

// Digits only: "007" passes and becomes device 7.
bool IsNumber(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

fs::path DevicesFolder(const fs::path& prefix) { return prefix / "devices"; }

std::vector<EmulatedDevice> AllDevices(const fs::path& prefix) {
  std::vector<EmulatedDevice> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DevicesFolder(prefix), ec)) {
    const std::string name = e.path().filename().string();
    // Names longer than six digits are skipped, which keeps stoi within int range; linked folders
    // are skipped as well.
    if (!IsNumber(name) || name.size() > 6 || !e.is_directory(ec) || e.is_symlink(ec)) continue;
    EmulatedDevice d{std::stoi(name), e.path()};
    // A folder counts as a device only when it holds device.ini.
    if (fs::is_regular_file(d.iniFile(), ec)) out.push_back(d);
  }
  // Directory order is unspecified, so devices are sorted by number; the library's device indexes
  // count in this order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return out;
}

std::vector<EmulatedDevice> PluggedDevices(const fs::path& prefix) {
  std::vector<EmulatedDevice> out;
  for (auto& d : AllDevices(prefix))
    if (ReadDeviceSetting(d, "Device", "Plugged") != "0") out.push_back(d);
  return out;
}

std::optional<EmulatedDevice> FindDevice(const fs::path& prefix, int number) {
  // Searches every device, plugged or not.
  for (auto& d : AllDevices(prefix))
    if (d.number == number) return d;
  return std::nullopt;
}

std::string ReadDeviceSetting(const EmulatedDevice& device, std::string_view section, std::string_view key) {
  std::string value;
  for (const auto& l : ReadIni(device.iniFile()))
    if (!l.key.empty() && platform::SameText(l.section, section) && platform::SameText(l.key, key)) value = l.value;
  return value;
}

bool WriteDeviceSetting(const EmulatedDevice& device, std::string_view section, std::string_view key,
                        std::string_view value) {
  std::vector<IniLine> lines = ReadIni(device.iniFile());
  const std::string text = std::string(key) + "=" + std::string(value);
  bool sectionSeen = false;
  size_t insertAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!platform::SameText(lines[i].section, section)) continue;
    // The first line of the section is its header, so in an empty section the key goes right after
    // it.
    if (!sectionSeen) insertAt = i + 1;
    sectionSeen = true;
    // An existing key is replaced in place and the file written at once.
    if (!lines[i].key.empty() && platform::SameText(lines[i].key, key)) {
      lines[i].text = text;
      return WriteIni(device.iniFile(), lines);
    }
    // Blank lines do not move the point, so a new key goes after the section's last non-blank line
    // and before the blank lines that part it from the next section.
    if (!platform::Trim(lines[i].text).empty()) insertAt = i + 1;
  }
  // With no such section, a header is appended at the end of the file and the key after it.
  if (!sectionSeen) {
    lines.push_back({"[" + std::string(section) + "]", std::string(section), {}, {}});
    insertAt = lines.size();
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), IniLine{text, std::string(section), {}, {}});
  return WriteIni(device.iniFile(), lines);
}

bool FailsQuietly(const EmulatedDevice& device, std::string_view call) {
  // Only the value "quiet", in any case, suppresses the message.
  return platform::SameText(ReadDeviceSetting(device, "Fail", call), "quiet");
}

// A count is used up one call at a time: WriteFile=2 fails this call and writes 1, the next call
// fails and writes 0, and later calls succeed. "always" and "quiet" never count down; zero,
// negative or non-numeric values never fail.
bool TakeFailure(const EmulatedDevice& device, std::string_view call) {
  const std::string value = ReadDeviceSetting(device, "Fail", call);
  if (platform::SameText(value, "always") || platform::SameText(value, "quiet")) return true;
  long long count = 0;
  if (!platform::TryParseInt(value, count) || count <= 0) return false;
  WriteDeviceSetting(device, "Fail", call, std::to_string(count - 1));
  return true;
}

std::optional<fs::path> ResolvePrivatePath(const EmulatedDevice& device, std::string_view devicePath) {
  fs::path current = device.privateArea();
  std::error_code ec;
  // A private area that is missing or is itself a link resolves nothing.
  if (fs::is_symlink(current, ec) || !fs::is_directory(current, ec)) return std::nullopt;
  std::string part;
  auto step = [&](const std::string& name) -> bool {
    // Refusing "." and ".." and any ':' keeps the walk inside the area; a drive prefix such as
    // "C:" is refused this way.
    if (name == "." || name == ".." || name.find(':') != std::string::npos) return false;
    fs::path next = current / name;
    auto st = fs::symlink_status(next, ec);
    // The exact name is tried first; only when it does not exist is the folder scanned, and the
    // first name matching in any case, in directory order, is taken.
    if (!fs::exists(st)) {
      // The FAT file system of the device ignores case.
      for (const auto& e : fs::directory_iterator(current, ec)) {
        if (platform::SameText(e.path().filename().string(), name)) {
          next = e.path();
          st = fs::symlink_status(next, ec);
          break;
        }
      }
    }
    // Only links are refused: a name that does not exist is kept as written, at any level, so
    // callers can create it.
    if (fs::is_symlink(st)) return false;
    current = next;
    return true;
  };
  // Both separators split names, and empty parts from leading, doubled or trailing separators are
  // skipped: "\a\\b\" walks a and then b.
  for (char c : devicePath) {
    if (c == '\\' || c == '/') {
      if (!part.empty() && !step(part)) return std::nullopt;
      part.clear();
    } else if (c == '\0') {
      // A NUL inside the view refuses the whole path.
      return std::nullopt;
    } else {
      part += c;
    }
  }
  if (!part.empty() && !step(part)) return std::nullopt;
  // An empty path, or one made only of separators, resolves to the private area itself.
  return current;
}

char PublicLetter(const EmulatedDevice& device) {
  const std::string drive = platform::Trim(ReadDeviceSetting(device, "Device", "PublicDrive"));
  // A letter and a colon are needed: "f:\" gives 'F', while "F" or an empty value gives 0.
  if (drive.size() < 2 || drive[1] != ':') return 0;
  const char l = platform::AsciiUpper(drive[0]);
  return (l >= 'A' && l <= 'Z') ? l : 0;
}

namespace {

// Whether a drive letter is in use by anything but this device's public area.
bool LetterTaken(char letter, const EmulatedDevice& device) {
  // C: and Z: are never offered, whatever the drive list says.
  if (letter == 'C' || letter == 'Z') return true;
  const auto present = platform::GetLogicalDrives();
  // A letter missing from the logical drives is free.
  if (std::find(present.begin(), present.end(), letter) == present.end()) return false;
  const fs::path link =
      platform::Machine::Current().dosdevices() / (std::string(1, platform::AsciiLower(letter)) + ":");
  std::error_code ec;
  // A listed letter is free only when its dosdevices entry is a link to this device's public area,
  // so plugging a device again keeps its own letter.
  return !(fs::is_symlink(link, ec) && fs::equivalent(fs::read_symlink(link, ec), device.publicArea(), ec));
}

}  // namespace

bool PlugDevice(const fs::path& prefix, int number, std::string& error, char askedLetter) {
  auto device = FindDevice(prefix, number);
  if (!device) {
    error = "no device " + std::to_string(number) + " in " + DevicesFolder(prefix).string();
    return false;
  }
  char letter = PublicLetter(*device);
  // An asked-for letter is used or the call fails; it is never swapped for another.
  if (askedLetter) {
    letter = platform::AsciiUpper(askedLetter);
    if (letter < 'A' || letter > 'Z' || LetterTaken(letter, *device)) {
      error = std::string("drive ") + letter + ": is taken (C: and Z: always are); ask for a free letter or none";
      return false;
    }
  } else if (letter && LetterTaken(letter, *device)) {
    // As Windows does: the letter the stick had before when it is free,
    // otherwise the next free one.
    letter = 0;
    // Searches D: to Y: in order and takes the first free letter.
    for (char l = 'D'; l <= 'Y' && !letter; ++l)
      if (!LetterTaken(l, *device)) letter = l;
    if (!letter) {
      error = "no free drive letter for device " + std::to_string(number);
      return false;
    }
  }
  // A letter of 0 (none in device.ini and none asked for) plugs the device without a drive.
  if (letter) {
    std::error_code ec;
    fs::create_directories(device->publicArea(), ec);
    platform::DriveConfig cfg;
    cfg.type = platform::DriveType::kRemovable;
    cfg.usb = true;
    cfg.volumeName = "ROAMKEY";
    cfg.fileSystem = "FAT32";
    if (!platform::Machine::Current().MapDrive(letter, device->publicArea(), cfg)) {
      error = std::string("cannot map drive ") + letter + ": to " + device->publicArea().string();
      return false;
    }
    // The library reports the letter the device got.
    if (letter != PublicLetter(*device) &&
        !WriteDeviceSetting(*device, "Device", "PublicDrive", std::string(1, letter) + ":")) {
      error = "cannot write " + device->iniFile().string();
      return false;
    }
  }
  // Plugged=1 is written last, so a failed mapping leaves the device unplugged.
  if (!WriteDeviceSetting(*device, "Device", "Plugged", "1")) {
    error = "cannot write " + device->iniFile().string();
    return false;
  }
  return true;
}

bool UnplugDevice(const fs::path& prefix, int number, std::string& error) {
  auto device = FindDevice(prefix, number);
  if (!device) {
    error = "no device " + std::to_string(number) + " in " + DevicesFolder(prefix).string();
    return false;
  }
  if (const char letter = PublicLetter(*device)) {
    auto& machine = platform::Machine::Current();
    const fs::path link = machine.dosdevices() / (std::string(1, platform::AsciiLower(letter)) + ":");
    std::error_code ec;
    // Only the letter that points at this device goes; another drive that
    // took the letter meanwhile stays.
    if (fs::is_symlink(link, ec) && fs::equivalent(fs::read_symlink(link, ec), device->publicArea(), ec)) {
      fs::remove(link, ec);
      platform::ClearPathCache();
      // The letter is also dropped from the machine's saved configuration, by copying it, erasing
      // and saving.
      platform::MachineConfig cfg = machine.config();
      cfg.drives.erase(letter);
      if (!machine.SaveConfig(cfg)) {
        error = "cannot write " + machine.machineIni().string();
        return false;
      }
    }
  }
  // Plugged=0 is written even when there was no letter or the letter now belongs to another drive.
  if (!WriteDeviceSetting(*device, "Device", "Plugged", "0")) {
    error = "cannot write " + device->iniFile().string();
    return false;
  }
  return true;
}

}  // namespace uniqudisk
