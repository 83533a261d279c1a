// What the stand-in serves, read from its INI file:
//
//   [SubApp]
//   Code=SB10418          ; served for every library path
//   Path=C:\Norvane\SB\   ; the sub-application folder, a Windows path
//   ByPath=0              ; optional: GetSubAppMoudleByPath answers null, so that
//                         ; callers fall back to GetCurSubAppCode
//   [Params]
//   hdwsxx=10418.WSXXS.[YJFS_DM]=2;...
//
// Values are kept as raw bytes (the suite's INI files are in the machine's ANSI
// code page, and so are the strings this library hands out).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace modulelib {

struct ServedConfig {
  std::string code;
  std::string path;
  bool byPath = true;
  bool hasParams = false;  // a [Params] section exists
  std::vector<std::pair<std::string, std::string>> params;  // in file order

  bool operator==(const ServedConfig&) const = default;
};

// Parses INI text; section and key names ignore ASCII case, values are trimmed.
ServedConfig ParseServedConfig(std::string_view text);

// NORVANE_MODULELIB_INI, else ModuleLib.ini beside this library. Empty when
// neither can be determined.
std::string ConfigFilePath();

// Reads the configuration file; a missing or unreadable file serves nothing.
ServedConfig LoadServedConfig();

bool SameCode(std::string_view a, std::string_view b);

}  // namespace modulelib
