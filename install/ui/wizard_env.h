// What every page of the wizard shares: the program folder, the view
// configuration, the handler source, the clock, the folder browse dialog and
// the program's end. The window builds one for the real program; tests build
// one with their own handlers, clock and end.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "install/core/packages_handler.h"
#include "install/core/setup_rules.h"
#include "install/core/setup_session.h"
#include "install/ui/wizard_clock.h"
#include "install/ui/view_config.h"

class QWidget;
class QString;

namespace install::ui {

class TframeProcess;

// A session with its package set loaded: Load's result beside it.
struct LoadedSession {
  std::shared_ptr<SetupSession> session;
  int loadResult = 0;
  std::string failure;  // why loading failed before the handler could say (the registry)
};

struct WizardEnv {
  std::string programDir;  // Windows path, trailing backslash
  ViewCfg* view = nullptr;
  UiClock* clock = nullptr;
  // A new handler of a kind (1 install, 2 uninstall); each call gives a new one.
  std::function<HandlerPtr(uint8_t kind)> newHandler;
  // The folder browse dialog, opened at start: a Windows path, or empty
  // when cancelled.
  std::function<std::string(QWidget* parent, const std::string& title, const std::string& start)> browseFolder;
  FolderFacts folderFacts;
  // Free gigabytes of a path's drive.
  std::function<double(const std::string& path)> freeGB;
  // Opens a file with the shell; false with the last error set.
  std::function<bool(const std::string& file)> shellOpen;
  // Ends the program (ExitProgram); does not return in the real program.
  std::function<void()> exitProgram;

  // The set-up page's first install session, when the program made it and
  // loaded its package set ahead of the page (on a worker while the window
  // was built, then handed over whole). The page takes it instead of making
  // its own.
  std::shared_future<LoadedSession> installSessionAhead;

  // The progress page while it lives.
  TframeProcess* processPage = nullptr;

  // programDir + "Files\Images\" + name as a host path, or empty when the
  // name is empty or the file does not exist.
  QString Picture(const std::string& name) const;
  std::string ImagesDir() const { return programDir + "Files\\Images\\"; }
};

// The program's own environment: the process-wide view, real clock, handler
// factory, host folders and ExitProgram.
WizardEnv& ProgramWizardEnv();

// programDir + "Files\Images\" + name as a host path, or empty when the name
// is empty or the file does not exist.
QString SkinPicture(const std::string& programDir, const std::string& name);

}  // namespace install::ui
