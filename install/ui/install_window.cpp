/*
 * Builds the wizard window: an optional splash shown at once, then the set-up page, whose Init
 * loads the package set, over the whole fixed client area. The splash closes when the window
 * shows, and a close request asks, exits or cancels according to the process page held in the
 * environment.
 */
#include "install/ui/install_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "install/controls/splash.h"
#include "install/ui/frame_process.h"
#include "install/ui/frame_setup.h"

namespace install::ui {

TfrmInstall::TfrmInstall(WizardEnv& env, bool showSplash) : env_(env) {
  setObjectName("TfrmInstall");
  setWindowTitle(QStringLiteral("安装向导"));
  if (showSplash) {
    splash_ = std::make_unique<controls::TSplash>();
    splash_->setStatus(QStringLiteral("正在启动"));
    splash_->ShowNow();
  }
  setup_ = new TFrameSetUp(env_, this);
  setup_->setGeometry(0, 0, 620, 420);
  setup_->Init();
  setFixedSize(620, 420);
  // 310 × 210 is half the fixed 620 × 420, so the window's centre lands on the centre of the
  // screen's free area.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(310, 210));
}

TfrmInstall::~TfrmInstall() = default;

void TfrmInstall::showEvent(QShowEvent* e) {
  TFrm_Coustom::showEvent(e);
  if (splash_) splash_->close();
}

void TfrmInstall::closeEvent(QCloseEvent* e) {
  // The program ends only through ExitProgram, never by a closed window.
  e->ignore();
  TframeProcess* process = env_.processPage;
  if (!process) {
    AskCloseInstall(env_);
  } else if (process->finishPage()) {
    env_.exitProgram();  // the finish page's cross ends without a question
  } else {
    process->OnCancel();
  }
}

}  // namespace install::ui
