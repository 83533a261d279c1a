/*
 * Builds the manual upgrade window: a flat list model with one row per package, and the window
 * that loads the upgrade handler's packages, picks local or device mode and runs the upgrade. The
 * constructor works in a fixed order: look, device and handler, session, package load, mode, tree,
 * layout, rows, then the dot timer and buttons. OnChoose reloads the packages for a newly chosen
 * folder. OnUpgrade asks the session first, then runs DoProcess in the same call while OnProgress
 * moves the bar and pumps events, with running_ blocking re-entry; afterwards the packages are
 * reloaded and the rows refilled.
 */
#include "install/ui/zelupdate_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QTreeView>

#include "install/controls/borderless_window.h"
#include "install/controls/colors.h"
#include "install/controls/splash.h"
#include "install/core/setup_session.h"
#include "install/services/log.h"
#include "install/services/message_box.h"
#include "install/ui/page_look.h"
#include "install/ui/wizard_rules.h"
#include "platform/winpath.h"
#include "platform/text.h"
#include "ui_zelupdate_window.h"

#include <fmt/printf.h>

namespace install::ui {

namespace cc = controls::colors;

namespace {

struct Column {
  const char* title;
  int width;
};
// Column order matches the fields returned by data(); titles are UTF-8 and decoded in headerData.
constexpr Column kColumns[] = {{"子系统名称", 240}, {"当前版本号", 80}, {"升级后版本号", 91}, {"升级状态", 195}};

const QColor kReadMeText(61, 61, 61);
const QColor kRowText(100, 100, 100);
constexpr int kWindowWidth = 605;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// A full reset rather than row inserts, since the whole list is replaced on each refill.
void TZelUpdateRowModel::setRows(std::vector<TZelUpdateDispInfoRec> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int TZelUpdateRowModel::rowCount(const QModelIndex& parent) const {
  // Flat list: only the invisible root has rows.
  return parent.isValid() ? 0 : int(rows_.size());
}

int TZelUpdateRowModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(std::size(kColumns));
}

QVariant TZelUpdateRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(rows_.size())) return {};
  const TZelUpdateDispInfoRec& r = rows_[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole: {
      // Indexed by column, which columnCount keeps to these four, in kColumns' order.
      const std::string* texts[] = {&r.DisplayName, &r.CurrentVersion, &r.NewVersion, &r.UpgradeStatus};
      return Q(*texts[index.column()]);
    }
    case Qt::ForegroundRole:
      return kRowText;
    case Qt::TextAlignmentRole:
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant TZelUpdateRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(std::size(kColumns))) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromUtf8(kColumns[section].title);
  return {};
}

TFrm_ZelupdateMain::TFrm_ZelupdateMain(ZelUpdateEnv& env, bool showSplash)
    : env_(env), ui_(std::make_unique<Ui::TFrm_ZelupdateMain>()) {
  // Scoped log entry for the form's creation.
  MethodLog log("TFrm_ZelupdateMain", "FormCreate");
  // The splash appears before the widgets are built and is closed in showEvent.
  if (showSplash) {
    splash_ = std::make_unique<controls::TSplash>();
    splash_->setStatus(QStringLiteral("正在启动.."));
    splash_->ShowNow();
  }
  ui_->setupUi(this);
  setObjectName("TFrm_ZelupdateMain");
  setWindowTitle(QStringLiteral("手工升级安装工具"));
  // The first request reads the file; the record is then cached for the process.
  const TZelUpdateFrmView& view = env_.view->ZelUpdateView();
  if (env_.setApplicationTitle && !view.SkinTitle.empty()) env_.setApplicationTitle(view.SkinTitle);
  StyleBuiltIn();

  // Either may be null; every later use checks before calling.
  device_ = env_.newDeviceService ? env_.newDeviceService() : nullptr;
  handler_ = env_.newHandler ? env_.newHandler() : nullptr;
  if (handler_) {
    // The session's factory ignores the kind and always returns this one handler, so session and
    // window act on the same package set.
    session_ = std::make_unique<SetupSession>(Operation::kUpgrade, [handler = handler_](uint8_t) { return handler; });
    // The products that must be stopped: the device's records, in either mode.
    session_->SetDeviceFacts([this] {
      DeviceUpgradeFacts facts;
      facts.deviceMode = deviceMode_;
      if (auto info = env_.deviceInfo ? env_.deviceInfo() : nullptr) {
        for (int i = 0; i < info->GetAppCount(); ++i) facts.records.push_back(info->GetAppByIndex(i));
      }
      facts.folderExists = env_.folderExists;
      facts.programRunning = env_.programRunning;
      return facts;
    });
  }
  // Packages must be loaded before counting: count_ and step_ come from the loaded set, e.g. 3
  // packages give a step of 33.
  LoadPackages();
  auto packages = handler_ ? handler_->GetPackages() : nullptr;
  count_ = packages ? packages->Count() : 0;
  // An empty package set must not divide by zero: the bar then goes to the
  // end in one step.
  step_ = ProgressStep(count_);
  displayed_ = 0;

  // The banner picture when the skin names an existing file, otherwise the built-in title label.
  const bool banner = LoadPicture(ui_->img_Title, env_.Picture(view.BannerImage));
  ui_->img_Title->setVisible(banner);
  ui_->lblBannerTitle->setVisible(!banner);
  ui_->lblReadMe->setText(Q(" " + view.Comment));

  // Bar and status stay hidden until an upgrade starts.
  ui_->img_ProcessInner->hide();
  ui_->img_ProcessOut->hide();
  ui_->lbl_InsProcess->hide();
  ui_->edt_InstallPath->setReadOnly(true);

  // ApplyMode must precede LayOutPanels, which sizes by the path panel's visibility; SetUpTree
  // must precede FillRows, which writes to model_.
  ApplyMode();
  SetUpTree();
  LayOutPanels();
  FillRows();

  // Created but not started; OnUpgrade starts it.
  tmrDot_ = env_.clock->NewTimer(1000);
  tmrDot_->onTick = [this] { TickDots(); };

  connect(ui_->btnChoose, &QAbstractButton::clicked, this, &TFrm_ZelupdateMain::OnChoose);
  connect(ui_->btnUpgrade, &QAbstractButton::clicked, this, &TFrm_ZelupdateMain::OnUpgrade);
  connect(ui_->btnExit, &QAbstractButton::clicked, this, &TFrm_ZelupdateMain::OnClose);
  connect(ui_->btnClose, &QAbstractButton::clicked, this, &TFrm_ZelupdateMain::OnClose);
  controls::MakeDragHandle(ui_->img_Title);
  controls::MakeDragHandle(ui_->pnlBanner);
  // Centred only after LayOutPanels has fixed the size, so width and height are final.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

TFrm_ZelupdateMain::~TFrm_ZelupdateMain() = default;

// The built-in look, where the skin gives no picture: a brand band with the
// title, quiet grey texts, a light bar track and a brand-blue fill.
void TFrm_ZelupdateMain::StyleBuiltIn() {
  ui_->pnlBanner->setDecorated(true);
  SetTextStyle(ui_->lblBannerTitle, 24, cc::kTextOnBrand, true);
  SetupCloseMark(ui_->btnClose, cc::kTextOnBrand);
  SetTextStyle(ui_->lblReadMe, 13, kReadMeText);
  ui_->lblReadMe->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetTextStyle(ui_->lblPathCaption, 13, cc::kText);
  SetTextStyle(ui_->lbl_InsProcess, 13, cc::kText);
  SetTextStyle(ui_->lbl_InsEnv, 13, cc::kTextSecondary);
  ui_->edt_InstallPath->setStyleSheet(
      "QLineEdit { border: 1px solid #DDE3EB; border-radius: 4px; padding: 0 6px; background: #F7F9FC; color: #333; }"
      "QLineEdit:focus { border-color: #0078D4; }");
  ui_->btnUpgrade->setLook(controls::TImageButton::Look::kPrimary);
  ui_->btnExit->setLook(controls::TImageButton::Look::kSecondary);
  ui_->btnChoose->setLook(controls::TImageButton::Look::kSecondary);
  ui_->pnlReadMe->setStyleSheet("#pnlReadMe { background: #F6F8FB; border-bottom: 1px solid #E6EAF0; }");
  ui_->img_ProcessInner->setStyleSheet("background: #E6ECF3; border-radius: 5px;");
  ui_->img_ProcessOut->setStyleSheet(
      "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0B6FD1, stop:1 #19A7E8); border-radius: 5px;");
}

void TFrm_ZelupdateMain::SetUpTree() {
  QTreeView* tree = ui_->VST_Install;
  // Parented to the tree, which owns and deletes it.
  model_ = new TZelUpdateRowModel(tree);
  tree->setModel(model_);
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  tree->setUniformRowHeights(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree->setFrameShape(QFrame::NoFrame);
  // Rows a pixel smaller than the body text, so that the longest verdict
  // ("不可升级，版本不能低于V1.5.000") fits its 195-pixel column.
  QFont rowFont = tree->font();
  rowFont.setPixelSize(12);
  tree->setFont(rowFont);
  QHeaderView* header = tree->header();
  header->setStretchLastSection(false);
  header->setSectionsMovable(false);
  header->setSectionResizeMode(QHeaderView::Fixed);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont hf = header->font();
  hf.setPointSize(10);
  header->setFont(hf);
  for (int i = 0; i < int(std::size(kColumns)); ++i) tree->setColumnWidth(i, kColumns[i].width);
  // The header: dark grey, white text, a sunken edge at its right and bottom.
  tree->setStyleSheet(
      "QTreeView { background: white; border: none; outline: 0; color: rgb(100, 100, 100); }"
      "QTreeView::item { height: 25px; padding-left: 6px; border-bottom: 1px solid #EEF1F5; }"
      "QTreeView::item:selected { background: #E8F1FB; color: rgb(61, 61, 61); }"
      "QHeaderView::section { background: rgb(61, 61, 61); color: white; height: 27px; padding-left: 10px;"
      " border: none; border-right: 1px solid rgb(28, 28, 28); border-bottom: 1px solid rgb(28, 28, 28); }");
}

void TFrm_ZelupdateMain::ApplyMode() {
  // Device mode needs both a device service and a successful PrepareDevice; the path panel is
  // hidden in that mode.
  deviceMode_ = device_ && device_->PrepareDevice();
  ui_->pnlPath->setVisible(!deviceMode_);
  ui_->lbl_InsEnv->setText(deviceMode_ ? QStringLiteral("当前在漫钥盘上安装") : QStringLiteral("当前在本地安装"));
  WriteLog(deviceMode_ ? "TFrm_ZelupdateMain: device mode" : "TFrm_ZelupdateMain: local mode");
}

// The client is as high as the visible panels together: without the path
// panel (device mode) the window is that much shorter.
void TFrm_ZelupdateMain::LayOutPanels() {
  // isHidden, not isVisible: before the window is shown every child reports not visible, whereas
  // isHidden reflects only the panel's own flag.
  const bool path = !ui_->pnlPath->isHidden();
  ui_->pnlAction->move(0, path ? ui_->pnlPath->height() : 0);
  const int bottom = (path ? ui_->pnlPath->height() : 0) + ui_->pnlAction->height();
  ui_->pnlBottom->resize(kWindowWidth, bottom);
  const int height = ui_->pnlBanner->height() + ui_->pnlReadMe->height() + ui_->pnlList->height() + bottom;
  // The window height is the sum of its panels, so device mode gives a shorter window.
  setFixedSize(kWindowWidth, height);
}

void TFrm_ZelupdateMain::LoadPackages() {
  if (!handler_) {
    WriteLog("TFrm_ZelupdateMain: no upgrade handler (operation kind 3 is not registered)");
    // After(0, this) defers the box until the event loop runs, so it does not open during
    // construction, and it is dropped if the window is destroyed first.
    env_.clock->After(0, this, [] { ShowMsgBox(kMsgError, kNoUpgradeHandlerText); });
    return;
  }
  // session_ exists here because it is created whenever handler_ is.
  if (session_->Load() != 0) {
    const std::string why = handler_->GetErrorText();
    WriteLog("TFrm_ZelupdateMain: LoadPackages failed: " + why);
    // why is captured by value; an empty error text gets a generic message.
    env_.clock->After(0, this, [why] { ShowMsgBox(kMsgError, why.empty() ? "升级包加载失败。" : why); });
  }
}

void TFrm_ZelupdateMain::FillRows() {
  PackagesPtr packages = handler_ ? handler_->GetPackages() : nullptr;
  try {
    // If building the rows throws, setRows is not reached, so the old rows stay and the path and
    // button are left as they were.
    model_->setRows(packages ? UpgradeRowsOf(*packages) : std::vector<TZelUpdateDispInfoRec>());
  } catch (const std::exception& e) {
    WriteLog(std::string("TFrm_ZelupdateMain.FillRows err :") + e.what());
    return;
  }
  installPath_ = platform::Trim(handler_ ? handler_->GetInstallPath() : std::string());
  ui_->edt_InstallPath->setText(Q(installPath_));
  ui_->edt_InstallPath->setCursorPosition(0);
  ui_->VST_Install->viewport()->update();
  // Upgrade is enabled only while at least one package is selected.
  ui_->btnUpgrade->setEnabled(AnyPackageSelected(packages.get()));
}

QTreeView* TFrm_ZelupdateMain::tree() const { return ui_->VST_Install; }

void TFrm_ZelupdateMain::OnChoose() {
  // Window messages are processed while DoProcess runs; a reload then would
  // swap the package list under the running upgrade.
  if (running_) return;
  const std::string chosen = env_.browseFolder ? env_.browseFolder(this, "请选择升级路径：") : std::string();
  if (chosen.empty()) return;
  // Normalised to end in a backslash before the check and before it is handed to the handler.
  const std::string folder = platform::IncludeTrailingBackslash(chosen);
  if (!env_.folderExists || !env_.folderExists(folder)) {
    ShowMsgBox(kMsgInfo, "安装路径不存在，请重新选择！");
    return;
  }
  installPath_ = folder;
  ui_->edt_InstallPath->setText(Q(installPath_));
  // Clears any success or failure text left from a previous run.
  SetStatus({});
  if (!handler_) return;
  handler_->SetInstallPath(installPath_);
  // Reloading under the new path, then refilling, shows that folder's versions and verdicts.
  LoadPackages();
  FillRows();
}

void TFrm_ZelupdateMain::OnUpgrade() {
  if (running_) return;
  PackagesPtr packages = handler_ ? handler_->GetPackages() : nullptr;
  if (!AnyPackageSelected(packages.get())) {
    ShowMsgBox(kMsgInfo, "当前没有可安装的产品。");
    return;
  }
  // Nothing is touched while the device has not been started, a product
  // program runs, or the engine refuses the set or the folder: the window
  // stays, and another folder can be chosen.
  if (const SessionCheck check = session_->Begin(); !check.ok()) {
    // A device that has not been started asks for confirmation, a running product only informs,
    // and anything else is an error.
    const int kind = check.fault == SessionFault::kDeviceNotStarted ? kMsgConfirm
                     : check.fault == SessionFault::kProductRunning ? kMsgInfo
                                                                    : kMsgError;
    ShowMsgBox(kind, check.text);
    return;
  }

  ui_->img_ProcessInner->show();
  ui_->img_ProcessOut->show();
  ui_->lbl_InsProcess->show();
  ui_->btnUpgrade->setEnabled(false);
  // Started by the first upgrade; later runs find it already active.
  if (!tmrDot_->isActive()) tmrDot_->start();
  handler_->SetOnProgress([this](int index) { OnProgress(index); });
  // Set before DoProcess, because the processEvents in OnProgress can deliver clicks while it
  // runs.
  running_ = true;
  ui_->btnChoose->setEnabled(false);
  // Runs synchronously; progress arrives through OnProgress during this call.
  const int result = handler_->DoProcess();
  running_ = false;
  ui_->btnChoose->setEnabled(true);
  if (result != 0) {
    ShowMsgBox(kMsgError, "安装失败，请重试：" + handler_->GetErrorText());
    SetStatus(QStringLiteral("升级失败"));
    // Reloads after a failure so the rows show the handler's new verdicts.
    LoadPackages();
  } else {
    // Fills the bar to the end, since truncated steps can stop short: 3 packages reach only 99.
    Display(100);
    ShowMsgBox(kMsgInfo, "升级成功。");
    SetStatus(QStringLiteral("升级成功"));
    LoadPackages();
    // Only success hides the bar; after a failure it stays at its last width.
    ui_->img_ProcessInner->hide();
    ui_->img_ProcessOut->hide();
  }
  FillRows();
}

void TFrm_ZelupdateMain::OnProgress(int index) {
  PackagesPtr packages = handler_ ? handler_->GetPackages() : nullptr;
  const PackagePtr p = packages ? packages->Items(index) : nullptr;
  SetStatus(Q(fmt::sprintf("正在升级%s", p ? p->DisplayName() : std::string())));
  // index is zero-based, so with 4 packages the last call gives (3+1)*25 = 100.
  Display((index + 1) * step_);
  // Repaints and delivers the dot timer's ticks while DoProcess keeps this thread busy.
  QCoreApplication::processEvents();
}

void TFrm_ZelupdateMain::Display(int percent) {
  // Clamped, so an overshooting step sum never draws past the track.
  displayed_ = ClampPercent(percent);
  ui_->img_ProcessOut->resize(BarFillWidth(ui_->img_ProcessInner->width(), displayed_),
                              ui_->img_ProcessOut->height());
}

// Full means the fill is at least as wide as the track, e.g. after Display(100).
bool TFrm_ZelupdateMain::BarFull() const { return ui_->img_ProcessOut->width() >= ui_->img_ProcessInner->width(); }

void TFrm_ZelupdateMain::TickDots() {
  // Works from the label's current text, so the dots follow whatever status was last set.
  SetStatus(Q(NextDotText(ui_->lbl_InsProcess->text().toStdString(), BarFull())));
}

void TFrm_ZelupdateMain::SetStatus(const QString& text) {
  ui_->lbl_InsProcess->setText(text);
  // Screen readers get the same text as the label.
  ui_->lbl_InsProcess->setAccessibleName(text);
}

void TFrm_ZelupdateMain::OnClose() {
  // The program exits only when the confirmation returns kMsgResultLeft.
  if (ShowMsgBox(kMsgConfirm, "您确定要退出升级吗？") == kMsgResultLeft) env_.exitProgram();
}

void TFrm_ZelupdateMain::showEvent(QShowEvent* e) {
  TFrm_Coustom::showEvent(e);
  if (splash_) splash_->close();
  // Focus goes to Upgrade when an upgrade is possible, otherwise to Exit.
  if (ui_->btnUpgrade->isEnabled())
    ui_->btnUpgrade->setFocus();
  else
    ui_->btnExit->setFocus();
}

void TFrm_ZelupdateMain::keyPressEvent(QKeyEvent* e) {
  // Escape asks the same question as the close buttons.
  if (e->key() == Qt::Key_Escape) {
    OnClose();
    return;
  }
  TFrm_Coustom::keyPressEvent(e);
}

}  // namespace install::ui
