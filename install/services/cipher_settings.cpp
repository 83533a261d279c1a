/*
 * Builds the passphrase settings from a table of key, default and member pointer: the defaults
 * fill every member first, and then each non-empty value found in the Passphrases section of the
 * settings text replaces its member. The program's settings are read from the file in the module
 * folder on the first call and kept for the rest of the run, and a file that cannot be read gives
 * the defaults.
 */
#include "install/services/cipher_settings.h"

#include <optional>

#include "install/services/ini_file.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace install {
namespace {

constexpr std::string_view kSection = "Passphrases";

struct PassphraseSetting {
  std::string_view key;
  std::string_view defaultValue;
  // A member pointer through which both the defaults and the parsed values are written, so a new
  // key needs only a new table row.
  std::string CipherSettings::*field;
};

constexpr PassphraseSetting kSettings[] = {
    {"Framed", "NxvoQA47BLOCKS", &CipherSettings::framedPassphrase},
    {"Unframed", "QMW4718_Lantor", &CipherSettings::unframedPassphrase},
};

}  // namespace

CipherSettings DefaultCipherSettings() {
  CipherSettings settings;
  for (const auto& s : kSettings) settings.*s.field = std::string(s.defaultValue);
  return settings;
}

CipherSettings LoadCipherSettings(std::string_view iniPath) {
  std::optional<std::string> text = platform::ReadFileToString(iniPath);
  return text ? ParseCipherSettings(platform::AnsiToUtf8(*text)) : DefaultCipherSettings();
}

CipherSettings ParseCipherSettings(std::string_view utf8) {
  CipherSettings settings = DefaultCipherSettings();
  const IniFile ini = IniFile::Parse(utf8);
  for (const auto& s : kSettings) {
    std::optional<std::string> value = ini.Find(kSection, s.key);
    // An empty value counts as absent, so the default stays.
    if (value && !value->empty()) settings.*s.field = *value;
  }
  return settings;
}

const CipherSettings& CurrentCipherSettings() {
  // A function-local static is initialised once, on the first call, so later edits to the file are
  // not seen by this run.
  static const CipherSettings settings =
      LoadCipherSettings(platform::GetModuleDir() + std::string(kCipherSettingsFile));
  return settings;
}

}  // namespace install
