// The window front end's entry, called by Install's main when the run is not
// unattended. Free of Qt so that main stays light.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace install::ui {

// Runs the windowed program: StartUp (font check, one instance per mode, the
// main window), the message loop, ExitProgram. The program registers the
// engine's classes and names the mode's instance mutex; a second start of the
// mode brings the first one's window to the front. Returns only for a second
// instance (0) or when there is no display to show the window on (2).
int RunWindowed(int argc, char** argv, bool upgradeMode, const char* mutexName);

// Ends the program at once with exit code 255 (0xFFFFFFFF as Windows reports
// it), after releasing the instance mutex and, when the device was
// initialised, the device library. Does not return.
[[noreturn]] void ExitProgram();

// The device release step of ExitProgram, installed by the device support.
void SetDeviceReleaseHook(std::function<void()> hook);

// The UI font check: when the font "微软雅黑" is missing, start
// programDir + "Resource\FONTINST.EXE" (if it exists) hidden and do not wait.
// Returns whether the installer was started.
struct FontCheck {
  std::function<bool(std::string_view family)> fontInstalled;
  std::function<bool(std::string_view path)> fileExists;
  std::function<bool(std::string_view file, std::string_view directory)> shellOpenHidden;
};
bool EnsureUiFont(const std::string& programDir, const FontCheck& check);
FontCheck HostFontCheck();

}  // namespace install::ui
