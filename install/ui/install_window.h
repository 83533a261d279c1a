// TFrm_Coustom, the base of the main windows, and TfrmInstall, the wizard's
// window: 620 × 420, borderless, white, with a drop shadow, on top once shown,
// holding the set-up page. A splash with "正在启动" shows while it is built.
#pragma once

#include <memory>

#include "install/controls/borderless_window.h"
#include "install/ui/wizard_env.h"

namespace controls {
class TSplash;
}

namespace install::ui {

class TFrameSetUp;

class TFrm_Coustom : public controls::TBorderlessWindow {
  Q_OBJECT
 public:
  explicit TFrm_Coustom(QWidget* parent = nullptr) : controls::TBorderlessWindow(parent) {}
};

class TfrmInstall : public TFrm_Coustom {
  Q_OBJECT
 public:
  // FormCreate: splash, the set-up page (which loads the package set), size.
  explicit TfrmInstall(WizardEnv& env, bool showSplash = true);
  ~TfrmInstall() override;

  TFrameSetUp* setupPage() const { return setup_; }
  controls::TSplash* splash() const { return splash_.get(); }

 protected:
  void showEvent(QShowEvent* e) override;
  // The window manager's close (Alt-F4, its title bar) is the page's own
  // close: the same question, and during an operation the same cancel.
  void closeEvent(QCloseEvent* e) override;

 private:
  WizardEnv& env_;
  std::unique_ptr<controls::TSplash> splash_;
  TFrameSetUp* setup_ = nullptr;
};

}  // namespace install::ui
