// TframeProcess: runs the operation and shows its progress; TframeFinish: the
// last page.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "install/ui/wizard_env.h"
#include "install/ui/wizard_rules.h"

namespace Ui {
class TframeProcess;
class TframeFinish;
}

namespace install::ui {

class TframeFinish;

class TframeProcess : public QWidget {
  Q_OBJECT
 public:
  explicit TframeProcess(WizardEnv& env, QWidget* parent = nullptr);
  ~TframeProcess() override;

  void SetHandler(HandlerPtr handler, Operation operation);
  void LoadPictures();
  void InitProgress();
  // DoProcess on this thread. A failure shows the engine's text and ends the
  // program; returns whether the operation succeeded.
  bool Run();
  // The engine's callback: the 0-based index of the package about to run.
  void OnProgress(int index);
  void Display(int percent);

  int step() const { return step_; }
  int ceiling() const { return ceiling_; }
  int displayed() const { return displayed_; }
  int packageCount() const { return count_; }
  bool done() const { return done_; }
  int progressInterval() const;
  std::string headerKey() const { return headerKey_; }
  TframeFinish* finishPage() const { return finish_; }
  Ui::TframeProcess& form() { return *ui_; }

 public slots:
  void OnCancel();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void TickPicture();
  void TickProcess();
  void TickFinish();

  WizardEnv& env_;
  std::unique_ptr<Ui::TframeProcess> ui_;
  HandlerPtr handler_;
  Operation operation_ = Operation::kInstall;
  int count_ = 0;
  int step_ = 0;
  int index_ = 0;
  int ceiling_ = 0;
  int shown_ = 0;
  int displayed_ = 0;
  int pictureTick_ = 0;
  bool done_ = false;
  bool finishTried_ = false;
  bool running_ = false;     // inside the handler's DoProcess
  bool cancelling_ = false;  // a cancel was confirmed while it ran
  std::string headerKey_;
  std::unique_ptr<UiTimer> tmrImgChange_;
  std::unique_ptr<UiTimer> tmrProcess_;
  std::unique_ptr<UiTimer> tmr1_;
  TframeFinish* finish_ = nullptr;
};

class TframeFinish : public QWidget {
  Q_OBJECT
 public:
  TframeFinish(WizardEnv& env, HandlerPtr handler, Operation operation, QWidget* parent = nullptr);
  ~TframeFinish() override;
  void Init();
  Ui::TframeFinish& form() { return *ui_; }

 public slots:
  void OnFinish();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  WizardEnv& env_;
  std::unique_ptr<Ui::TframeFinish> ui_;
  HandlerPtr handler_;
  Operation operation_;
};

enum class StartResult { kStarted, kRefused, kFailed };
// Creates the progress page over the calling page and runs the session's
// operation. The session's checks come first: a refusal is shown in the
// message box and the calling page stays, so that the user can choose again
// (kRefused). kFailed when the page could not be started.
StartResult StartOperation(WizardEnv& env, const std::shared_ptr<SetupSession>& session, Operation operation,
                           QWidget* callingPage);
// The box after a successful operation: the set's completion text for an
// install, "修复完成，感谢您的使用！" / "卸载完成，感谢您的使用！" otherwise; nothing when
// the set has no completion text.
std::string CompletionText(Operation operation, const std::string& configured);
// The reason after "启动程序失败：" when the installed program cannot start.
std::string StartFailureText(const std::string& program, uint32_t code);

}  // namespace install::ui
