// TframeCustomSetUp: the product list with its check and lock rules, the
// destination folder and the space text; starts the operation or goes back.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "install/core/setup_rules.h"
#include "install/ui/wizard_env.h"
#include "install/ui/wizard_rules.h"

class QCheckBox;

namespace Ui {
class TframeCustomSetUp;
}

namespace install::ui {

class TfrmPNGBalloonPopup;

class TframeCustomSetUp : public QWidget {
  Q_OBJECT
 public:
  explicit TframeCustomSetUp(WizardEnv& env, QWidget* parent = nullptr);
  ~TframeCustomSetUp() override;

  void SetOperation(Operation operation, std::shared_ptr<SetupSession> session);
  // The full initialisation: selection cleared, words, tree, rows, path.
  void Init();
  // Words and pictures only (later visits).
  void ApplyWords();
  void FillRows();
  void UpdateSpaceText();
  // Collects the selection into the handler; false after an error message.
  bool CollectSelection();
  // Why the ticked rows cannot start, or "" (also fills selection()).
  std::string SelectionFault();

  const std::vector<std::unique_ptr<TInstallInfo>>& rows() const { return rows_; }
  const std::vector<const TInstallInfo*>& selection() const { return selection_; }
  const std::string& destPath() const { return destPath_; }
  double requiredMB() const { return requiredMB_; }
  double freeGB() const { return freeGB_; }
  const HandlerPtr& handler() const { return handler_; }
  // The row's check box, and whether it shows the installed mark.
  QCheckBox* rowBox(int row) const;
  bool rowMarkedInstalled(int row) const;
  TfrmPNGBalloonPopup* balloon() const { return balloon_; }
  Ui::TframeCustomSetUp& form() { return *ui_; }

 signals:
  void backRequested();

 public slots:
  void OnStart();
  void OnBack();
  void OnChange();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void OnRowToggled();
  void OnPathEdited(const QString& text);
  std::vector<const TInstallInfo*> AllRows() const;
  std::vector<UninstallTick> UninstallTicks() const;
  void SettleUninstallTicks();
  void StoreSelection();

  WizardEnv& env_;
  std::unique_ptr<Ui::TframeCustomSetUp> ui_;
  Operation operation_ = Operation::kInstall;
  std::string word_;
  std::shared_ptr<SetupSession> session_;
  HandlerPtr handler_;
  std::vector<std::unique_ptr<TInstallInfo>> rows_;
  std::vector<const TInstallInfo*> selection_;
  std::string destPath_;
  double freeGB_ = 0;
  double requiredMB_ = 0;
  TfrmPNGBalloonPopup* balloon_ = nullptr;
  bool filling_ = false;
};

}  // namespace install::ui
