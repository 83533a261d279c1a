// TFrameSetUp: the wizard's first page. It loads the package set through an
// install handler, offers a fast install, or repair and uninstall of an
// installed product, the licence, and the custom page.
#pragma once

#include <QWidget>
#include <memory>

#include "install/ui/wizard_env.h"

namespace Ui {
class TFrameSetUp;
}

namespace install::ui {

class TframeLicense;
class TframeCustomSetUp;

class TFrameSetUp : public QWidget {
  Q_OBJECT
 public:
  explicit TFrameSetUp(WizardEnv& env, QWidget* parent = nullptr);
  ~TFrameSetUp() override;

  // Pictures, choices, consent and the operation (loads the package set).
  void Init();

  // The pictures Init shows first, in the order it shows them (host paths of
  // the files that exist), so that they can be decoded ahead of it.
  static QStringList StartPictures(const WizardEnv& env);

  Operation operation() const { return operation_; }
  HandlerPtr handler() const { return session_ ? session_->handler() : nullptr; }
  const std::shared_ptr<SetupSession>& session() const { return session_; }
  bool consent() const;
  void SetConsent(bool ticked);
  void SelectRepair();
  void SelectUninstall();
  // Shows the set-up page's own panels again (the licence and custom pages
  // hide themselves over it).
  void ShowOwnPanels();

  TframeLicense* licensePage() const { return license_; }
  TframeCustomSetUp* customPage() const { return custom_; }
  Ui::TFrameSetUp& form() { return *ui_; }

 public slots:
  void OnQuickDo();
  void OnLicense();
  void OnCustom();
  void OnClose();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ApplyConsent();
  void ApplyChoicePictures();
  void LoadSession(Operation operation);
  void StyleBuiltIn();
  void PlaceCustomIcon();

  WizardEnv& env_;
  std::unique_ptr<Ui::TFrameSetUp> ui_;
  Operation operation_ = Operation::kInstall;
  std::shared_ptr<SetupSession> session_;
  TframeLicense* license_ = nullptr;
  TframeCustomSetUp* custom_ = nullptr;
};

// The close question of the pages: "确定退出安装吗？"; ends the program on
// "确定(&O)". Returns whether the program was told to end.
bool AskCloseInstall(WizardEnv& env);

}  // namespace install::ui
