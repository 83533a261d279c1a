/*
 * Runs the chosen operation, shows its progress and then the finish page. StartOperation begins
 * the session, builds the process page, records it in env.processPage and calls Run, which blocks
 * in the handler's DoProcess while the progress callback and three timers move the bar, repainted
 * through processEvents in Display. The bar follows two values: ceiling_, raised as each package
 * starts, and shown_, which the timer steps up to it. tmr1_ waits for the bar to pass 99 and then
 * lays TframeFinish on top. While DoProcess runs, Cancel only flags the handler.
 */
#include "install/ui/frame_process.h"

#include <QCoreApplication>
#include <algorithm>
#include <QKeyEvent>

#include "install/controls/borderless_window.h"
#include "install/controls/colors.h"
#include "install/core/setup_checks.h"
#include "install/services/log.h"
#include "install/services/message_box.h"
#include "install/ui/page_look.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "ui_frame_finish.h"
#include "ui_frame_process.h"

#include <fmt/printf.h>

namespace install::ui {

namespace cc = controls::colors;

// Three outcomes: kFailed without a session or handler or on any exception; kRefused after the
// session's own message, an information box when space is short and an error otherwise; kStarted
// once Run returns, whatever Run returned.
StartResult StartOperation(WizardEnv& env, const std::shared_ptr<SetupSession>& session, Operation operation,
                           QWidget* callingPage) {
  try {
    if (!session || !session->handler()) return StartResult::kFailed;
    if (const SessionCheck check = session->Begin(); !check.ok()) {
      ShowMsgBox(check.fault == SessionFault::kNotEnoughSpace ? kMsgInfo : kMsgError, check.text);
      return StartResult::kRefused;
    }
    // The page is a child of the calling page and covers it at 620×420. InitProgress comes after
    // SetHandler because it reads the handler's packages before starting the timers.
    auto* page = new TframeProcess(env, callingPage);
    env.processPage = page;
    page->SetHandler(session->handler(), operation);
    page->LoadPictures();
    page->InitProgress();
    page->setGeometry(0, 0, 620, 420);
    page->show();
    page->raise();
    page->setFocus();
    page->Run();
    return StartResult::kStarted;
  } catch (...) {
    return StartResult::kFailed;
  }
}

TframeProcess::TframeProcess(WizardEnv& env, QWidget* parent)
    : QWidget(parent), env_(env), ui_(std::make_unique<Ui::TframeProcess>()) {
  ui_->setupUi(this);
  setAutoFillBackground(true);
  ui_->pnlHead->setDecorated(true);
  SetTextStyle(ui_->lblHeadTitle, 26, cc::kTextOnBrand, true);
  ui_->lblHeadTitle->setAlignment(Qt::AlignCenter);
  SetTextStyle(ui_->lblProcess, 14, cc::kText);
  SetTextStyle(ui_->lblTip, 12, cc::kTextSecondary);
  ui_->btnCancel->setLook(controls::TImageButton::Look::kSecondary);
  // The bar's built-in look: a light track and a brand-blue fill.
  ui_->imgProcessOuter->setStyleSheet("background: #E6ECF3; border-radius: 5px;");
  ui_->imgProcessInner->setStyleSheet(
      "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0B6FD1, stop:1 #19A7E8); border-radius: 5px;");
  controls::MakeDragHandle(ui_->imgHead);
  controls::MakeDragHandle(ui_->pnlHead);
  connect(ui_->btnCancel, &QAbstractButton::clicked, this, &TframeProcess::OnCancel);

  // The three timers run at 1000, 500 and 500 ms; tmr1_ already starts here, and InitProgress
  // starts it again along with the other two.
  tmrImgChange_ = env_.clock->NewTimer(1000);
  tmrProcess_ = env_.clock->NewTimer(500);
  tmr1_ = env_.clock->NewTimer(500);
  tmrImgChange_->onTick = [this] { TickPicture(); };
  tmrProcess_->onTick = [this] { TickProcess(); };
  tmr1_->onTick = [this] { TickFinish(); };
  tmr1_->start();
}

TframeProcess::~TframeProcess() {
  // The pointer is cleared only while it still names this page, so a newer page recorded there
  // stays.
  if (env_.processPage == this) env_.processPage = nullptr;
}

void TframeProcess::SetHandler(HandlerPtr handler, Operation operation) {
  handler_ = std::move(handler);
  operation_ = operation;
  ui_->lblHeadTitle->setText(QString::fromStdString("正在为您" + OperationWord(operation)));
  ui_->lblTip->setText(QString::fromStdString(OperationWord(operation) + "过程需要一点时间，请稍候……"));
}

void TframeProcess::LoadPictures() {
  const TInstallFrmView& v = env_.view->InstallView();
  const bool head = LoadPicture(ui_->imgHead, env_.Picture(v.ImageInstallingTop1));
  ui_->imgHead->setVisible(head);
  ui_->lblHeadTitle->setVisible(!head);
  // A loaded picture replaces the bar's style-sheet look; without one the gradient stays.
  if (LoadPicture(ui_->imgProcessInner, env_.Picture(v.ImageProcessFront))) ui_->imgProcessInner->setStyleSheet({});
  if (LoadPicture(ui_->imgProcessOuter, env_.Picture(v.ImageProcessBack))) ui_->imgProcessOuter->setStyleSheet({});
  SetButtonPictures(ui_->btnCancel, env_.Picture(v.ImageSmallButton), env_.Picture(v.ImageSmallButtonOver));
  resize(620, 420);
  ui_->imgProcessInner->show();
  ui_->imgProcessOuter->show();
  // The fill starts at zero width; Display widens it from there.
  ui_->imgProcessInner->resize(0, ui_->imgProcessInner->height());
}

void TframeProcess::InitProgress() {
  index_ = ceiling_ = shown_ = displayed_ = pictureTick_ = 0;
  auto packages = handler_ ? handler_->GetPackages() : nullptr;
  count_ = packages ? packages->Count() : 0;
  // ProgressStep gives each package's share of the bar, and OnProgress multiplies it by the
  // package index.
  step_ = ProgressStep(count_);
  done_ = false;
  if (handler_) handler_->SetOnProgress([this](int index) { OnProgress(index); });
  ui_->lblProcess->setText(QString::fromStdString(ProgressText(operation_, 0)));
  tmrImgChange_->start();
  tmrProcess_->start();
  tmr1_->start();
}

int TframeProcess::progressInterval() const { return tmrProcess_->interval(); }

// The set's completion text speaks of the install it was written for; a
// repair or an uninstall names itself in the same words.
std::string CompletionText(Operation operation, const std::string& configured) {
  // For example, a repair with a configured text gets the repair word followed by "完成，感谢您的使用！"; an
  // empty configured text stays empty for every operation, so Run shows no box.
  if (configured.empty() || operation == Operation::kInstall) return configured;
  return OperationWord(operation) + "完成，感谢您的使用！";
}

bool TframeProcess::Run() {
  if (!handler_) return false;
  running_ = true;
  // DoProcess blocks, yet timers and the Cancel button still run through processEvents in Display;
  // running_ tells OnCancel not to end the program meanwhile.
  const int result = handler_->DoProcess();
  running_ = false;
  if (result != 0) {
    // A cancel was the user's own choice: the handler has stopped between
    // files and kept what it wrote findable; there is nothing to report.
    if (!handler_->GetCancelled()) ShowMsgBox(kMsgError, handler_->GetErrorText());
    // Any failure, a cancel included, ends the program.
    env_.exitProgram();
    return false;
  }
  // The work is done: the bar says so before any box does.
  done_ = true;
  // Ceiling and bar go to 100 before the box, and the faster interval lets the timer catch up;
  // TickFinish then sees displayed_ above 99.
  ceiling_ = 100;
  Display(100);
  tmrProcess_->setInterval(100);
  const std::string info = CompletionText(operation_, handler_->GetCompleteInfo());
  if (!info.empty()) ShowMsgBox(kMsgInfo, info);
  return true;
}

void TframeProcess::OnProgress(int index) {
  tmrImgChange_->stop();
  // With step_ 20 and index 2, the bar jumps to 40, ceiling_ becomes 60 and TickProcess creeps
  // shown_ towards 60.
  index_ = index + 1;
  ceiling_ = (index + 1) * step_;
  // Restarting the picture timer puts the next header change a full second after each package's
  // start.
  Display(index * step_);
  tmrImgChange_->start();
}

// The bar only moves forward: a package's start may come after the timer
// has already shown more.
void TframeProcess::Display(int percent) {
  displayed_ = std::max(displayed_, ClampPercent(percent));
  shown_ = std::max(shown_, displayed_);
  ui_->imgProcessInner->resize(BarFillWidth(ui_->imgProcessOuter->width(), displayed_), ui_->imgProcessInner->height());
  const QString text = QString::fromStdString(ProgressText(operation_, displayed_));
  ui_->lblProcess->setText(text);
  ui_->lblProcess->setAccessibleName(text);
  // This pump lets the page repaint while DoProcess holds the thread.
  QCoreApplication::processEvents();
}

void TframeProcess::TickPicture() {
  tmrImgChange_->stop();
  const std::string key = HeaderPictureKey(pictureTick_);
  // An empty key leaves the picture as it is, but pictureTick_ still advances.
  if (!key.empty()) {
    headerKey_ = key;
    if (LoadPicture(ui_->imgHead, env_.Picture(platform::Trim(env_.view->ReadKey(key))))) {
      ui_->imgHead->show();
      ui_->lblHeadTitle->hide();
    }
  }
  ++pictureTick_;
  tmrImgChange_->start();
}

void TframeProcess::TickProcess() {
  tmrProcess_->stop();
  // shown_ climbs one step per tick and stops one past ceiling_ until the next package raises it.
  if (shown_ <= ceiling_) {
    Display(shown_);
    ++shown_;
  }
  tmrProcess_->start();
}

// Once the bar has passed 99 % the finish page follows after two seconds.
void TframeProcess::TickFinish() {
  // finishTried_ makes this one-shot; after it tmr1_ stays stopped.
  if (finishTried_) return;
  tmr1_->stop();
  if (displayed_ > 99) {
    finishTried_ = true;
    env_.clock->After(2000, this, [this] {
      tmrProcess_->stop();
      tmrImgChange_->stop();
      // Once finish_ is set, Escape on this page no longer cancels.
      finish_ = new TframeFinish(env_, handler_, operation_, this);
      finish_->Init();
      finish_->setGeometry(0, 0, 620, 420);
      finish_->show();
      finish_->raise();
      finish_->form().btnFinish->setFocus();  // Enter takes the page's one action
    });
    return;
  }
  tmr1_->start();
}

// While the operation runs, a confirmed cancel only asks the handler to
// stop: it ends at the next file or package, and Run ends the program once
// the handler has put its work in order. Ending here would leave unpacked
// files and an installation that nothing can remove.
void TframeProcess::OnCancel() {
  // A second cancel while the first waits for the handler is ignored.
  if (cancelling_) return;
  tmrProcess_->stop();
  // The left button confirms; the bar's timer stays stopped while the box is open.
  if (ShowMsgBox(kMsgConfirm, "确定退出安装吗？") == kMsgResultLeft) {
    if (handler_) handler_->SetCancelled(true);
    if (running_) {
      cancelling_ = true;
      ui_->btnCancel->setEnabled(false);
      return;
    }
    env_.exitProgram();
    return;
  }
  tmrProcess_->start();
  // A declined cancel resumes the bar and clears the handler's flag.
  if (handler_) handler_->SetCancelled(false);
}

void TframeProcess::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && !finish_) {
    OnCancel();
    return;
  }
  QWidget::keyPressEvent(e);
}

TframeFinish::TframeFinish(WizardEnv& env, HandlerPtr handler, Operation operation, QWidget* parent)
    : QWidget(parent), env_(env), ui_(std::make_unique<Ui::TframeFinish>()), handler_(std::move(handler)),
      operation_(operation) {
  ui_->setupUi(this);
  setAutoFillBackground(true);
  ui_->pnlBg->setDecorated(true);
  ui_->pnlBg->setHorizontal(false);
  SetTextStyle(ui_->lblDone, 28, cc::kTextOnBrand, true);
  ui_->lblDone->setAlignment(Qt::AlignCenter);
  SetupCloseMark(ui_->btnClose, cc::kTextOnBrand);
  ui_->btnFinish->setLook(controls::TImageButton::Look::kPrimary);
  QFont f = ui_->btnFinish->font();
  f.setPixelSize(17);
  ui_->btnFinish->setFont(f);
  controls::MakeDragHandle(ui_->imgBg);
  controls::MakeDragHandle(ui_->pnlBg);
  connect(ui_->btnFinish, &QAbstractButton::clicked, this, &TframeFinish::OnFinish);
  connect(ui_->btnClose, &QAbstractButton::clicked, this, [this] { env_.exitProgram(); });
}

TframeFinish::~TframeFinish() = default;

void TframeFinish::Init() {
  const TInstallFrmView& v = env_.view->InstallView();
  // The done picture follows the operation; without it the label shows the operation word instead.
  const std::string& bg = operation_ == Operation::kUninstall ? v.ImageUnInstallDone
                          : operation_ == Operation::kRepair  ? v.ImageRepairDone
                                                     : v.ImageInstallDone;
  const bool picture = LoadPicture(ui_->imgBg, env_.Picture(bg));
  ui_->imgBg->setVisible(picture);
  ui_->lblDone->setText(QString::fromStdString(OperationWord(operation_) + "完成"));
  ui_->lblDone->setVisible(!picture);
  SetButtonPictures(ui_->btnFinish, env_.Picture(v.ImageLargeButton), env_.Picture(v.ImageLargeButtonOver));
  // An uninstall's button only closes; the others start the installed program in OnFinish.
  ui_->btnFinish->setText(operation_ == Operation::kUninstall ? QStringLiteral("卸载完成") : QStringLiteral("立即体验"));
  resize(620, 420);
}

// Why the program did not start: the system's text for the code, and where
// the table has none, the program and the code, so that the box never ends
// in nothing.
std::string StartFailureText(const std::string& program, uint32_t code) {
  const std::string text = GetLastErrorText(code);
  // An empty system text or a code of 0 falls back to, e.g., "[run.exe] 错误代码 0".
  if (!text.empty() && code != 0) return text;
  return fmt::sprintf("[%s] 错误代码 %u", program, code);
}

void TframeFinish::OnFinish() {
  // An uninstall ends at once; otherwise the button is disabled so a second click cannot start the
  // program twice.
  if (operation_ == Operation::kUninstall) {
    env_.exitProgram();
    return;
  }
  ui_->btnFinish->setEnabled(false);
  const std::string runFile = handler_ ? handler_->GetRunFile() : std::string();
  // A missing run file is skipped silently; either way the program ends one second later.
  if (!runFile.empty() && platform::FileExists(runFile)) {
    if (!env_.shellOpen(runFile)) ShowMsgBox(kMsgError, "启动程序失败：" + StartFailureText(runFile, platform::GetLastError()));
  }
  env_.clock->After(1000, this, [this] { env_.exitProgram(); });
}

void TframeFinish::keyPressEvent(QKeyEvent* e) {
  // Escape here ends the program directly, without asking.
  if (e->key() == Qt::Key_Escape) {
    env_.exitProgram();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace install::ui
