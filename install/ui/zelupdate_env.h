// What the manual upgrade window works with: the program folder, the view
// configuration, the clock, the upgrade handler, the device, the folder
// dialog, the host's folders and processes, and the program's end. The
// program builds one from its own services; tests build one with their own
// handler, device and end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "install/core/packages_handler.h"
#include "install/core/rkb_interfaces.h"
#include "install/ui/view_config.h"
#include "install/ui/wizard_clock.h"

class QWidget;
class QString;

namespace install::ui {

// Whether a folder exists, and whether a program file is running (host).
bool HostFolderExists(const std::string& folder);
bool HostProgramRunning(const std::string& program);

struct ZelUpdateEnv {
  std::string programDir;  // Windows path, trailing backslash
  ViewCfg* view = nullptr;
  UiClock* clock = nullptr;
  // The upgrade handler (operation kind 3), or null when the program has no
  // upgrade operation.
  std::function<HandlerPtr()> newHandler;
  // The device install service and the device's product records.
  std::function<std::shared_ptr<IRkbServ>()> newDeviceService;
  std::function<std::shared_ptr<IRkbAppsInstallInfoInt>()> deviceInfo;
  // The folder browse dialog: a Windows path, or empty when cancelled.
  std::function<std::string(QWidget* parent, const std::string& title)> browseFolder;
  std::function<bool(const std::string& folder)> folderExists = HostFolderExists;
  std::function<bool(const std::string& program)> programRunning = HostProgramRunning;
  // The application title (the task bar's text).
  std::function<void(const std::string& title)> setApplicationTitle;
  // Ends the program (ExitProgram); does not return in the real program.
  std::function<void()> exitProgram;

  QString Picture(const std::string& name) const;
};

// The program's own environment: the process-wide view, the real clock, the
// handler factory's kind 3, the registered device objects, ExitProgram.
ZelUpdateEnv& ProgramZelUpdateEnv();

}  // namespace install::ui
