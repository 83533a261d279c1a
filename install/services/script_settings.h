// How long a hook script may run is a setting: "Scripts.ini" beside the
// program (section Scripts, key TimeLimit, whole seconds). A missing file,
// key or usable value keeps one minute, long enough for what the suite's
// scripts do (shortcuts, files, ending and starting programs) and short
// enough that a script that never returns does not hang an operation.
#pragma once

#include <chrono>
#include <string_view>

namespace install {

struct ScriptSettings {
  std::chrono::milliseconds timeLimit{std::chrono::minutes(1)};
};

// Settings from the text of a settings file, already in UTF-8; defaults for
// what it lacks.
ScriptSettings ParseScriptSettings(std::string_view utf8IniText);
// The program's settings: "Scripts.ini" in the program folder, read once.
const ScriptSettings& CurrentScriptSettings();
constexpr std::string_view kScriptSettingsFile = "Scripts.ini";

}  // namespace install
