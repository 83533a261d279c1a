// The passphrases of the encrypted files are settings: "Cipher.ini" beside the
// program (section Passphrases, keys Framed and Unframed) may replace them; a
// missing file or key keeps the suite's own values, so that an installer copied
// without the file still reads the descriptors that the suite wrote.
#pragma once

#include <string>
#include <string_view>

namespace install {

struct CipherSettings {
  std::string framedPassphrase;    // "*.app" descriptors, device version files
  std::string unframedPassphrase;  // files read from the portable device
};

// The suite's values, used for keys that the file does not give.
CipherSettings DefaultCipherSettings();
// Settings from the text of a settings file, already in UTF-8; defaults for
// what it lacks.
CipherSettings ParseCipherSettings(std::string_view utf8IniText);
// Reads one settings file (a Windows path, ANSI code page); defaults when it
// is missing.
CipherSettings LoadCipherSettings(std::string_view iniPath);
// The program's settings: "Cipher.ini" in the program folder, read once.
const CipherSettings& CurrentCipherSettings();
constexpr std::string_view kCipherSettingsFile = "Cipher.ini";

}  // namespace install
