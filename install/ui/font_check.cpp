// The font check of the entry, without Qt.
#include "install/ui/app_entry.h"

#include "platform/files.h"
#include "platform/fonts.h"
#include "platform/processes.h"

#include <functional>

namespace install::ui {

bool EnsureUiFont(const std::string& programDir, const FontCheck& check) {
  if (check.fontInstalled("微软雅黑")) return false;
  const std::string installer = programDir + "Resource\\FONTINST.EXE";
  if (!check.fileExists(installer)) return false;
  const std::string folder = installer.substr(0, installer.find_last_of('\\'));
  check.shellOpenHidden(installer, folder);
  return true;
}

FontCheck HostFontCheck() {
  return {
      [](std::string_view family) { return platform::IsFontFamilyInstalled(family); },
      [](std::string_view path) { return platform::FileExists(path); },
      [](std::string_view file, std::string_view dir) { return platform::ShellOpen(file, {}, dir); },
  };
}

}  // namespace install::ui
