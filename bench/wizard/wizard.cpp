// The wizard as Install builds it, for measuring its memory:
//   bench_wizard install <package set folder>  runs the fast install through the
//                                              pages and prints the peak memory
// The package set is given as a host folder; message boxes are answered with
// their left button and printed. (The start-up time is taken of Install
// itself: run.sh and paint_probe.cpp.)
#include <sys/resource.h>

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "install/core/operation_handlers.h"
#include "install/services/log.h"
#include "install/services/message_box.h"
#include "install/ui/frame_process.h"
#include "install/ui/frame_setup.h"
#include "install/ui/install_window.h"
#include "platform/machine.h"
#include "platform/message_pump.h"
#include "platform/paths.h"

using namespace install::ui;

namespace {

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "install") != 0) {
    std::fprintf(stderr, "usage: bench_wizard install <package set folder>\n");
    return 2;
  }
  std::string error;
  if (!platform::InitMachine(&error)) {
    std::fprintf(stderr, "bench_wizard: %s\n", error.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  platform::SetMessagePump([] { QCoreApplication::processEvents(); });
  install::SetMsgBoxHook([](int, std::string_view m, std::string_view, std::string_view, bool) {
    std::printf("message: %.*s\n", int(m.size()), m.data());
    return 1;
  });
  const std::string setFolder = platform::ToWindowsPath(std::filesystem::absolute(argv[2])) + "\\";
  // The engine reads the package set beside "the program": the set's Install.
  install::SetLogProgramPath(setFolder + "Install");
  install::RegisterEngineClasses();
  WizardEnv env = ProgramWizardEnv();
  env.programDir = setFolder;
  ViewCfg view(setFolder + "Files\\FormView.ini");
  env.view = &view;
  env.newHandler = [&](uint8_t kind) {
    auto h = install::GetPackagesHandlerAs<install::IPackagesHandler>(kind);
    if (h) h->SetSourcePath(setFolder);
    return h;
  };
  bool ended = false;
  env.exitProgram = [&] {
    ended = true;
    QCoreApplication::quit();
  };
  TfrmInstall window(env);
  window.show();
  window.setupPage()->OnQuickDo();
  TframeProcess* progress = env.processPage;
  if (!progress || ended) {
    std::fprintf(stderr, "bench_wizard: the install did not run\n");
    return 1;
  }
  const double peakMiB = PeakKiB() / 1024.0;
  std::printf("packages: %d, peak memory: %.1f MiB = %.1f MB (target: 80 MB or less)\n", progress->packageCount(),
              peakMiB, peakMiB * 1.048576);
  return 0;
}
