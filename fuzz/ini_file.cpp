// INI text: the installer's reader (sections, keys, write-back) and the
// updater's own look-up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "emergency/ini_lib.h"
#include "fuzz/fuzz_support.h"
#include "install/services/ini_file.h"

using install::IniFile;
using install::IniNameMatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  for (IniNameMatch match : {IniNameMatch::kExact, IniNameMatch::kIgnoreCase}) {
    IniFile ini = IniFile::Parse(text, match);
    const auto sections = ini.Sections();

    // Writing the text out and reading it again gives the same entries.
    IniFile again = IniFile::Parse(ini.Text(), match);
    fuzz::Check(again.Sections() == sections, "sections change when the text is read again");
    for (const auto& section : sections) {
      const auto entries = ini.Entries(section);
      fuzz::Check(again.Entries(section) == entries, "entries change when the text is read again", section);
      for (const auto& [key, value] : entries) {
        fuzz::Check(ini.Find(section, key) == value, "Find disagrees with Entries", key);
        std::string found;
        emergency::FindIniValue(text, section, key, found);
      }
    }

    // A value written to a key that exists is the value read back.
    for (const auto& section : sections) {
      const auto entries = ini.Entries(section);
      if (entries.empty()) continue;
      const std::string key = entries.front().first;
      ini.WriteString(section, key, "written");
      fuzz::Check(ini.ReadString(section, key) == "written", "a written value is not read back", key);
      break;
    }
    // So is a key in a new section.
    ini.WriteString("Fuzz New Section", "Key", "new");
    fuzz::Check(ini.ReadString("Fuzz New Section", "Key") == "new", "a new section's value is not read back");
  }
  return 0;
}
