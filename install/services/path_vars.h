// Path variables and the escaped name=value list convention.
#pragma once

#include <string>
#include <string_view>

namespace install {

// The values of "%WINSYSDIR%", "%WINDIR%" and "%PROGRAMFILES%", without
// trailing backslashes. The install processor takes them once at creation.
struct PathVarValues {
  std::string winSysDir;
  std::string winDir;
  std::string programFiles;
  // From the machine: the system and Windows folders, and the system drive
  // (first two characters of the system folder) + "\Program Files".
  static PathVarValues FromSystem();
};

// Replaces "%WINSYSDIR%", then "%WINDIR%", then "%PROGRAMFILES%"; of each only
// the first occurrence, ignoring case.
std::string ExpandPathVars(std::string_view text, const PathVarValues& values);

// Replaces the first occurrence of from (ignoring ASCII case) by to.
std::string ReplaceFirstText(std::string_view text, std::string_view from, std::string_view to);

// "&RootReg&" in a package's registry key becomes the installation's root key
// (first occurrence, ignoring case).
std::string ExpandRootReg(std::string_view key, std::string_view rootRegPath);

// Every "&eq%" becomes "=", then every "&lim%" becomes ";", ignoring case.
std::string DecodeParamText(std::string_view text);
// The reverse, for writers of lists.
std::string EncodeParamText(std::string_view text);

// The value of the first item name=value of a ";"-separated list whose name
// equals name (case-sensitive), decoded; empty when none matches.
std::string GetListValue(std::string_view list, std::string_view name);

}  // namespace install
