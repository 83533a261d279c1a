// TFrm_ZelupdateMain, the manual upgrade tool's window ("手工升级安装工具",
// 605 × 458, borderless, white): the products of the package set with their
// installed and new versions and the upgrade handler's verdict, the
// installation folder (local mode only), the mode, and the upgrade with its
// progress. With the portable device plugged in, the upgrade goes to the
// device and the folder cannot be chosen.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <vector>

#include "install/core/setup_session.h"
#include "install/ui/install_window.h"
#include "install/ui/zelupdate_env.h"
#include "install/ui/zelupdate_rules.h"

class QTreeView;

namespace Ui {
class TFrm_ZelupdateMain;
}

namespace controls {
class TSplash;
}

namespace install::ui {

// The product list's model: one row per row record, four columns.
class TZelUpdateRowModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void setRows(std::vector<TZelUpdateDispInfoRec> rows);
  const std::vector<TZelUpdateDispInfoRec>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<TZelUpdateDispInfoRec> rows_;
};

class TFrm_ZelupdateMain : public TFrm_Coustom {
  Q_OBJECT
 public:
  // FormCreate: the splash, the device service and the upgrade handler, the
  // package list, the banner and read-me, the mode, the rows.
  explicit TFrm_ZelupdateMain(ZelUpdateEnv& env, bool showSplash = true);
  ~TFrm_ZelupdateMain() override;

  // Puts the handler's packages into the rows; a refill that fails half way
  // keeps the rows shown before.
  void FillRows();
  // The engine's callback: the 0-based index of the package about to run.
  void OnProgress(int index);
  // Shows a percentage on the bar (clamped to 0 to 100).
  void Display(int percent);

  bool deviceMode() const { return deviceMode_; }
  int packageCount() const { return count_; }
  int step() const { return step_; }
  int displayed() const { return displayed_; }
  const std::string& installPath() const { return installPath_; }
  const HandlerPtr& handler() const { return handler_; }
  const std::vector<TZelUpdateDispInfoRec>& rows() const { return model_->rows(); }
  QTreeView* tree() const;
  UiTimer* dotTimer() const { return tmrDot_.get(); }
  controls::TSplash* splash() const { return splash_.get(); }
  Ui::TFrm_ZelupdateMain& form() { return *ui_; }

 public slots:
  void OnChoose();
  void OnUpgrade();
  void OnClose();

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void StyleBuiltIn();
  void SetUpTree();
  void ApplyMode();
  void LayOutPanels();
  // LoadPackages; a failure is told once the window is up.
  void LoadPackages();
  void TickDots();
  void SetStatus(const QString& text);
  bool BarFull() const;

  ZelUpdateEnv& env_;
  std::unique_ptr<Ui::TFrm_ZelupdateMain> ui_;
  std::unique_ptr<controls::TSplash> splash_;
  TZelUpdateRowModel* model_ = nullptr;
  HandlerPtr handler_;
  // The upgrade's checks before it touches anything, on this window's handler.
  std::unique_ptr<SetupSession> session_;
  std::shared_ptr<IRkbServ> device_;
  std::unique_ptr<UiTimer> tmrDot_;
  bool deviceMode_ = false;
  bool running_ = false;
  int count_ = 0;
  int step_ = 0;
  int displayed_ = 0;
  std::string installPath_;
};

// The message shown when the program has no upgrade operation to run.
inline constexpr char kNoUpgradeHandlerText[] = "没有可用的升级处理程序，无法进行升级。";

}  // namespace install::ui
