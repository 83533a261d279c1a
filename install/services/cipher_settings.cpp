#include "install/services/cipher_settings.h"

#include <optional>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace install {
namespace {

constexpr std::string_view kSection = "Passphrases";

struct PassphraseSetting {
  std::string_view key;
  std::string_view defaultValue;
  std::string CipherSettings::*field;
};

constexpr PassphraseSetting kSettings[] = {
    {"Framed", "NxvoQA47BLOCKS", &CipherSettings::framedPassphrase},
    {"Unframed", "QMW4718_Lantor", &CipherSettings::unframedPassphrase},
};

// The value of key in section of an INI text, matched exactly as the suite's
// INI readers do; nullopt when absent.
std::optional<std::string> IniValue(std::string_view text, std::string_view section, std::string_view key) {
  bool inSection = false;
  for (const std::string& raw : platform::Split(text, '\n')) {
    std::string line = platform::Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      inSection = std::string_view(line).substr(1, line.size() - 2) == section;
      continue;
    }
    size_t eq = line.find('=');
    if (inSection && eq != std::string::npos && platform::Trim(line.substr(0, eq)) == key)
      return platform::Trim(line.substr(eq + 1));
  }
  return std::nullopt;
}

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
  for (const auto& s : kSettings) {
    std::optional<std::string> value = IniValue(utf8, kSection, s.key);
    if (value && !value->empty()) settings.*s.field = *value;
  }
  return settings;
}

const CipherSettings& CurrentCipherSettings() {
  static const CipherSettings settings =
      LoadCipherSettings(platform::GetModuleDir() + std::string(kCipherSettingsFile));
  return settings;
}

}  // namespace install
