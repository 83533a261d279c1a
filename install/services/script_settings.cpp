/*
 * Reads the hook-script time limit. ParseScriptSettings turns the text of a settings file into a
 * ScriptSettings, keeping the one-minute default for anything absent or unusable.
 * CurrentScriptSettings reads the file beside the program, converts it from the ANSI code page to
 * UTF-8, parses it, and keeps the result for the rest of the process.
 */
#include "install/services/script_settings.h"

#include <charconv>
#include <optional>
#include <string>

#include "install/services/ini_file.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace install {

ScriptSettings ParseScriptSettings(std::string_view utf8) {
  ScriptSettings settings;
  const std::optional<std::string> value = IniFile::Parse(utf8).Find("Scripts", "TimeLimit");
  if (!value) return settings;
  const std::string text = platform::Trim(*value);
  long long seconds = 0;
  // The whole trimmed text must be consumed: "30" gives 30 seconds, while "30s", "1.5" or "-5"
  // keep the default.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Up to a day: a larger number is a slip (and a huge one would overflow
  // the deadline's arithmetic).
  if (ec == std::errc() && end == text.data() + text.size() && seconds > 0 && seconds <= 24 * 3600) {
    settings.timeLimit = std::chrono::seconds(seconds);
  }
  return settings;
}

const ScriptSettings& CurrentScriptSettings() {
  // A function-local static is initialised once, even when called from several threads, so later
  // edits to the file take effect only in a new process.
  static const ScriptSettings settings = [] {
    std::optional<std::string> text =
        platform::ReadFileToString(platform::GetModuleDir() + std::string(kScriptSettingsFile));
    return text ? ParseScriptSettings(platform::AnsiToUtf8(*text)) : ScriptSettings{};
  }();
  return settings;
}

}  // namespace install
