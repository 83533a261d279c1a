#include "install/ui/app_entry.h"

#include <QApplication>
#include <QFont>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "install/core/operation_handlers.h"
#include "install/core/unattended.h"
#include "install/services/log.h"
#include "install/services/system_utils.h"
#include "install/controls/picture_store.h"
#include "install/controls/skin_style.h"
#include "install/ui/frame_setup.h"
#include "install/ui/install_window.h"
#include "install/ui/msg_dlg.h"
#include "install/ui/zelupdate_window.h"
#include "platform/local_channel.h"
#include "platform/message_pump.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace install::ui {

namespace {

std::unique_ptr<platform::NamedMutex> g_instanceMutex;
std::unique_ptr<platform::LocalChannelListener> g_activation;
std::function<void()> g_deviceRelease;
QPointer<QWidget> g_mainWindow;

// The mutex decides; the local channel named after it only carries the "show
// yourself" request to the running instance.
bool CheckSingleInstance(const char* mutexName) {
  bool existed = false;
  g_instanceMutex = platform::NamedMutex::Create(mutexName, true, existed);
  if (!existed) return false;
  platform::KnockLocalChannel(mutexName, 1000);
  return true;
}

void ListenForActivation(const char* mutexName, QObject* owner) {
  std::string error;
  // We hold the mutex, so a socket of that name is left over from a crash;
  // the listener replaces it.
  g_activation = platform::LocalChannelListener::Listen(mutexName, &error);
  if (!g_activation) {
    WriteLog("Install: no activation socket: " + error);
    return;
  }
  auto* notifier = new QSocketNotifier(g_activation->descriptor(), QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    if (g_activation->TakeKnocks() == 0 || !g_mainWindow) return;
    g_mainWindow->showNormal();
    g_mainWindow->raise();
    g_mainWindow->activateWindow();
    WriteLog(std::string(g_mainWindow->objectName().toStdString()) + " activated by a second start");
  });
}

void SetUiFont(QApplication& app) {
  QFont f = app.font();
  f.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                 QStringLiteral("Noto Sans CJK SC")});
  f.setPixelSize(13);
  app.setFont(f);
}

}  // namespace

void SetDeviceReleaseHook(std::function<void()> hook) { g_deviceRelease = std::move(hook); }

void ExitProgram() {
  // The socket goes before the mutex, so that it never outlives our claim.
  g_activation.reset();
  if (g_instanceMutex) g_instanceMutex->Release();
  if (g_deviceRelease) g_deviceRelease();
  std::fflush(nullptr);
  std::_Exit(255);
}

// Qt ends the process with an abort when it finds no display; a scripted run
// without one is told how to run unattended instead.
namespace {
bool HasDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}
}  // namespace

int RunWindowed(int argc, char** argv, bool upgradeMode, const char* mutexName) {
  if (!HasDisplay()) {
    std::fprintf(stderr, "Install: there is no display to show the window on (DISPLAY is not set).\n"
                 "Run unattended: %s\n", UnattendedUsage().c_str());
    return 2;
  }
  QApplication app(argc, argv);
  // Qt fills large areas on the threads of its global pool and makes those
  // threads at the first such fill, which the splash's first paint would wait
  // for; they are made now, while the start goes on.
  QThreadPool* fillThreads = QThreadPool::globalInstance();
  for (int i = 0; i < fillThreads->maxThreadCount(); ++i) fillThreads->start([] {});
  // The set-up page's pictures decode on a worker while the rest of the start
  // and the window's build go on.
  if (!upgradeMode) controls::PrefetchPictures(TFrameSetUp::StartPictures(ProgramWizardEnv()));
  app.setStyle(new controls::TSkinStyle);
  SetUiFont(app);
  platform::SetMessagePump([] { QCoreApplication::processEvents(); });

  // StartUp: the font, one instance per mode, the main window of the mode.
  EnsureUiFont(GetProgramDir(), HostFontCheck());
  if (CheckSingleInstance(mutexName)) return 0;
  BindMsgBoxToDialog();
  std::unique_ptr<QWidget> window;
  if (upgradeMode) {
    window = std::make_unique<TFrm_ZelupdateMain>(ProgramZelUpdateEnv());
  } else {
    // The set-up page's install session reads the package set on a worker
    // while the splash shows and the window is built, and is handed over
    // whole; the page waits for it where it would have loaded it itself.
    // Loading reads files and the registry and logs; it shows nothing and
    // waits on nothing of the window.
    WizardEnv& env = ProgramWizardEnv();
    env.installSessionAhead = std::async(std::launch::async, [newHandler = env.newHandler] {
                                LoadedSession loaded;
                                loaded.session = std::make_shared<SetupSession>(Operation::kInstall, newHandler);
                                if (!platform::OpenRegistry(&loaded.failure)) {
                                  loaded.loadResult = -1;
                                  return loaded;
                                }
                                loaded.loadResult = loaded.session->Load();
                                return loaded;
                              }).share();
    window = std::make_unique<TfrmInstall>(env);
  }
  g_mainWindow = window.get();
  ListenForActivation(mutexName, window.get());
  window->show();
  WriteLog(window->objectName().toStdString() + " shown");
  try {
    app.exec();
  } catch (...) {
    WriteLog("Install: the message loop ended by an exception");
  }
  ExitProgram();
}

}  // namespace install::ui
