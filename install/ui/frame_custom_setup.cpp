/*
 * Drives the custom set-up page: the constructor styles the widgets and wires the signals,
 * SetOperation hands it the session and handler, and Init clears the package selections, applies
 * the operation's words and fills the rows. rows_ owns one TInstallInfo per package, while
 * selection_ holds non-owning pointers into it, and filling_ mutes toggle handling while the code
 * itself changes checks. Row toggles, path edits and the folder dialog each end in
 * UpdateSpaceText. Start and Back both run SelectionFault, which rebuilds selection_ from the
 * boxes, then StoreSelection writes it back to the packages and the destination to the session or
 * handler.
 */
#include "install/ui/frame_custom_setup.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <algorithm>

#include "install/controls/borderless_window.h"
#include "install/controls/colors.h"
#include "install/core/setup_rules.h"
#include "install/core/setup_checks.h"
#include "install/services/message_box.h"
#include "install/ui/balloon_popup.h"
#include "install/ui/frame_process.h"
#include "install/ui/frame_setup.h"
#include "install/ui/page_look.h"
#include "install/ui/product_rows.h"
#include "platform/text.h"
#include "platform/winpath.h"
#include "ui_frame_custom_setup.h"

#include <fmt/printf.h>

namespace install::ui {

namespace cc = controls::colors;

namespace {
// A row's first box state; kCheckedLocked also gets the greyed "required product" look in
// FillRows.
enum class RowCheck { kUnchecked, kChecked, kCheckedLocked };
}  // namespace

// Every check change reaches OnRowToggled and every path text change reaches OnPathEdited; the
// balloon lambdas test balloon_ because it is only made in ApplyWords.
TframeCustomSetUp::TframeCustomSetUp(WizardEnv& env, QWidget* parent)
    : QWidget(parent), env_(env), ui_(std::make_unique<Ui::TframeCustomSetUp>()) {
  ui_->setupUi(this);
  setAutoFillBackground(true);
  ui_->pnlHead->setDecorated(true);
  SetTextStyle(ui_->lblTitle, 18, cc::kTextOnBrand, true);
  SetupCloseMark(ui_->btnClose, cc::kTextOnBrand);
  ui_->lblBack->setColors(Qt::white, QColor(90, 137, 188));
  ui_->lblBack->setUnderlineOnHover(true);
  SetTextStyle(ui_->lblBack, 13, Qt::white);
  SetTextStyle(ui_->lblPlease, 14, cc::kText, true);
  SetTextStyle(ui_->lblPathCaption, 13, cc::kTextSecondary);
  SetTextStyle(ui_->lblReqSpace, 12, cc::kTextSecondary);
  ui_->btnStart->setLook(controls::TImageButton::Look::kPrimary);
  ui_->btnChange->setLook(controls::TImageButton::Look::kSecondary);
  ui_->edtPath->setStyleSheet(
      "QLineEdit { border: 1px solid #DDE3EB; border-radius: 4px; padding: 0 6px; background: white; }"
      "QLineEdit:focus { border-color: #0078D4; }");
  controls::MakeDragHandle(ui_->pnlHead);

  TProductRows* list = ui_->vstProducts;
  connect(list, &TProductRows::rowToggled, this, [this] { OnRowToggled(); });
  // The balloon over the installed mark of a row.
  connect(list, &TProductRows::markEntered, this, [this](int, QPoint at) {
    if (balloon_) balloon_->Show(env_.Picture(env_.view->InstallView().ImageInstalledHint), {}, 0, at.y(), at.x());
  });
  connect(list, &TProductRows::markLeft, this, [this] {
    if (balloon_) balloon_->HideBalloon();
  });
  connect(ui_->edtPath, &QLineEdit::textChanged, this, &TframeCustomSetUp::OnPathEdited);
  connect(ui_->btnStart, &QAbstractButton::clicked, this, &TframeCustomSetUp::OnStart);
  connect(ui_->lblBack, &QAbstractButton::clicked, this, &TframeCustomSetUp::OnBack);
  connect(ui_->btnChange, &QAbstractButton::clicked, this, &TframeCustomSetUp::OnChange);
  connect(ui_->btnClose, &QAbstractButton::clicked, this, [this] { AskCloseInstall(env_); });
}

TframeCustomSetUp::~TframeCustomSetUp() = default;

void TframeCustomSetUp::SetOperation(Operation operation, std::shared_ptr<SetupSession> session) {
  operation_ = operation;
  session_ = std::move(session);
  // A null session leaves handler_ null, and Init, FillRows and StoreSelection then skip the
  // packages altogether.
  handler_ = session_ ? session_->handler() : nullptr;
}

void TframeCustomSetUp::Init() {
  if (handler_) {
    // Every package starts unselected, so only the page's defaults and later ticks decide what
    // StoreSelection marks.
    auto packages = handler_->GetPackages();
    for (int i = 0; packages && i < packages->Count(); ++i) packages->Items(i)->SetSelected(false);
  }
  ApplyWords();
  // The list inside the product panel: 7 pixels below the heading, one pixel
  // left of it, up to 10 pixels from the panel's right edge and 1 from its
  // bottom.
  QWidget* panel = ui_->pnlProducts;
  // geometry().bottom() is y + height - 1, so for a heading at y 20 with height 20 the list's top
  // is 39 + 1 + 7 = 47.
  const int top = ui_->lblPlease->geometry().bottom() + 1 + 7;
  const int left = ui_->lblPlease->x() - 1;
  ui_->vstProducts->setGeometry(left, top, panel->width() - left - 10, panel->height() - top - 1);
  FillRows();
}

void TframeCustomSetUp::ApplyWords() {
  // The page's size is fixed at 620×420. The balloon is made on the first call only and reused on
  // later visits.
  resize(620, 420);
  word_ = OperationWord(operation_);
  ui_->lblPlease->setText(QString::fromStdString(fmt::sprintf("请选择要%s的产品", word_)));
  ui_->lblTitle->setText(QString::fromStdString(fmt::sprintf("自定义%s", word_)));
  ui_->btnStart->setText(QString::fromStdString(fmt::sprintf("立即%s", word_)));
  const TInstallFrmView& v = env_.view->InstallView();
  SetButtonPictures(ui_->btnStart, env_.Picture(v.ImageLargeButton), env_.Picture(v.ImageLargeButtonOver));
  if (!balloon_) {
    balloon_ = new TfrmPNGBalloonPopup(*env_.clock, this);
    balloon_->setHideOnDeactivate(true);
  }
}

// Used by UpdateSpaceText when selection_ is empty, so that the space text then counts every row.
std::vector<const TInstallInfo*> TframeCustomSetUp::AllRows() const {
  std::vector<const TInstallInfo*> all;
  for (const auto& r : rows_) all.push_back(r.get());
  return all;
}

void TframeCustomSetUp::FillRows() {
  // filling_ stays set until the rows, checks and path are in place, so the setChecked calls below
  // do not run OnRowToggled.
  filling_ = true;
  TProductRows* list = ui_->vstProducts;
  list->Clear();
  selection_.clear();
  rows_.clear();
  auto packages = handler_ ? handler_->GetPackages() : nullptr;
  // The first checks: the session's default selection for an install or a
  // repair, locked where a product cannot be left out; an uninstall starts
  // with nothing chosen.
  std::vector<ProductChoice> defaults;
  if (packages && operation_ != Operation::kUninstall) defaults = DefaultSelection(operation_, *packages);
  std::vector<RowCheck> checks;
  for (int i = 0; packages && i < packages->Count(); ++i) {
    auto p = packages->Items(i);
    // defaults is indexed by package position; a package past its end, and every package of an
    // uninstall, counts as not taken.
    const bool taken = size_t(i) < defaults.size() && defaults[size_t(i)].taken();
    // The lock wins over the default: a locked product is checked even when the default selection
    // leaves it out.
    checks.push_back(IsLockedProduct(*p) ? RowCheck::kCheckedLocked : taken ? RowCheck::kChecked : RowCheck::kUnchecked);
    auto row = std::make_unique<TInstallInfo>();
    row->code = p->SysCpid();
    row->size = p->PackSize();
    row->installed = p->Installed();
    row->name = p->DisplayName();
    row->nameCopy = p->DisplayName();
    row->type = p->SysCpType();
    row->mandatory = p->MustSelected();
    // counted starts true only for mandatory or default-taken rows; the first toggle sets it true
    // for every row.
    row->counted = row->mandatory || taken;
    row->visible = true;
    // selection_ holds every row here, checked or not, until a toggle or SelectionFault rebuilds
    // it from the boxes.
    selection_.push_back(row.get());
    rows_.push_back(std::move(row));
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    const TInstallInfo& row = *rows_[i];
    const int at = int(i);
    list->AddRow(QString::fromStdString(row.name), row.installed);
    // An uninstall starts with nothing ticked: the user names what goes.
    const RowCheck check = operation_ == Operation::kUninstall ? RowCheck::kUnchecked : checks[i];
    list->box(at)->setChecked(check != RowCheck::kUnchecked);
    if (check == RowCheck::kCheckedLocked) list->SetRowLook(at, false, QStringLiteral("必选产品"));
  }
  // The handler's path is only trimmed; unlike a folder from OnChange it gets no trailing
  // backslash.
  destPath_ = platform::Trim(handler_ ? handler_->GetInstallPath() : std::string());
  // Blocking signals keeps OnPathEdited from treating this programmatic text as a user edit.
  ui_->edtPath->blockSignals(true);
  ui_->edtPath->setText(QString::fromStdString(destPath_));
  ui_->edtPath->blockSignals(false);
  // Runs after every box exists, because it reads all the boxes to judge each row.
  if (operation_ == Operation::kUninstall) SettleUninstallTicks();
  filling_ = false;
  // Runs after filling_ is cleared, so the space text reflects the finished rows.
  UpdateSpaceText();
  list->FocusFirst();
}

QCheckBox* TframeCustomSetUp::rowBox(int row) const { return ui_->vstProducts->box(row); }

bool TframeCustomSetUp::rowMarkedInstalled(int row) const { return ui_->vstProducts->mark(row) != nullptr; }

void TframeCustomSetUp::UpdateSpaceText() {
  // Without a freeGB callback the free space counts as 0.
  freeGB_ = env_.freeGB ? env_.freeGB(destPath_) : 0;
  std::vector<SpaceRow> space;
  for (const TInstallInfo* row : selection_.empty() ? AllRows() : selection_)
    space.push_back({row->size, row->installed, row->mandatory, row->counted});
  requiredMB_ = RequiredMegabytes(space);
  ui_->lblReqSpace->setText(QString::fromStdString(SpaceText(requiredMB_, freeGB_)));
}

// A check change: locked rows snap back to checked; every row's check then
// decides its place in the selection.
void TframeCustomSetUp::OnRowToggled() {
  // Guards against re-entry: the setChecked calls below emit rowToggled again.
  if (filling_) return;
  filling_ = true;
  selection_.clear();
  TProductRows* list = ui_->vstProducts;
  for (int i = 0; i < list->count(); ++i) {
    TInstallInfo& row = *rows_[size_t(i)];
    // Only for install or repair: a row that is not installed and is mandatory or of type "1" is
    // ticked again at once, e.g. a user unticking a mandatory new product sees the tick return.
    // Installed rows may be unticked.
    if (operation_ != Operation::kUninstall && !row.installed && (row.mandatory || row.type == "1")) list->box(i)->setChecked(true);
    row.counted = true;
  }
  if (operation_ == Operation::kUninstall) SettleUninstallTicks();
  // The selection is rebuilt from the boxes after the snapping, in row order.
  for (int i = 0; i < list->count(); ++i)
    if (list->box(i)->isChecked()) selection_.push_back(rows_[size_t(i)].get());
  filling_ = false;
  UpdateSpaceText();
}

std::vector<UninstallTick> TframeCustomSetUp::UninstallTicks() const {
  // One tick per row in row order, so index i matches both rows_[i] and box i; MayTickForUninstall
  // judges a row against the whole list.
  std::vector<UninstallTick> ticks;
  const TProductRows* list = ui_->vstProducts;
  for (int i = 0; i < list->count(); ++i) {
    const TInstallInfo& row = *rows_[size_t(i)];
    ticks.push_back({row.installed, row.type == "1", list->box(i)->isChecked()});
  }
  return ticks;
}

// A row an uninstall may not take loses its tick and shows greyed: a product
// that is not installed, and the base product while another installed
// product still needs it.
void TframeCustomSetUp::SettleUninstallTicks() {
  // The ticks are read once up front, so a box unticked in this loop does not change how later
  // rows are judged.
  const std::vector<UninstallTick> ticks = UninstallTicks();
  TProductRows* list = ui_->vstProducts;
  for (size_t i = 0; i < ticks.size(); ++i) {
    const bool may = MayTickForUninstall(ticks, i);
    if (!may && ticks[i].ticked) list->box(int(i))->setChecked(false);
    // The reason text appears only on an installed row that may not be ticked; rows that are not
    // installed grey out with no text.
    list->SetRowLook(int(i), may, may || !ticks[i].installed ? QString() : QStringLiteral("其他已安装的产品需要它"));
  }
}

void TframeCustomSetUp::OnPathEdited(const QString& text) {
  // Text that fails IsDestinationText leaves destPath_ and the space text as they were.
  if (!IsDestinationText(text.toStdString())) return;
  destPath_ = platform::Trim(text.toStdString());
  UpdateSpaceText();
}

void TframeCustomSetUp::OnChange() {
  // An empty result, from a cancelled dialog or a missing browseFolder callback, changes nothing.
  const std::string chosen = env_.browseFolder ? env_.browseFolder(this, "请选择安装目录", destPath_) : std::string();
  if (chosen.empty()) return;
  const ChosenFolder c = CheckChosenFolder(chosen, env_.folderFacts);
  // A rejected folder keeps the old destPath_; the message tells a path with a blank apart from an
  // invalid one.
  if (c != ChosenFolder::kAccepted) {
    ShowMsgBox(kMsgError, c == ChosenFolder::kHasBlank ? kPathBlankText : kPathInvalidText);
    ui_->edtPath->setFocus();
    return;
  }
  // For example " D:\Tax " becomes "D:\Tax\", the form the session and handler get from
  // StoreSelection.
  destPath_ = platform::IncludeTrailingBackslash(platform::Trim(chosen));
  ui_->edtPath->blockSignals(true);
  ui_->edtPath->setText(QString::fromStdString(destPath_));
  ui_->edtPath->blockSignals(false);
  UpdateSpaceText();
}

std::string TframeCustomSetUp::SelectionFault() {
  // selection_ is rebuilt from the ticked boxes whatever the result, so it still holds them after
  // a fault is returned.
  selection_.clear();
  std::string baseName;
  const std::vector<UninstallTick> ticks = UninstallTicks();
  const TProductRows* list = ui_->vstProducts;
  for (int i = 0; i < list->count(); ++i) {
    const TInstallInfo& row = *rows_[size_t(i)];
    if (!list->box(i)->isChecked()) continue;
    selection_.push_back(&row);
    // Only during an uninstall; when several base rows are refused, the last one's name is
    // reported.
    if (operation_ == Operation::kUninstall && row.type == "1" && !MayTickForUninstall(ticks, size_t(i))) baseName = row.name;
  }
  // The empty check comes first, so with nothing ticked the user is asked to choose before any
  // base-product rule is reported.
  if (selection_.empty()) return fmt::sprintf("请选择要%s的产品。", word_);
  if (!baseName.empty()) return fmt::sprintf("卸载%s将导致其他产品不能正常运行，请重新选择。", baseName);
  return {};
}

void TframeCustomSetUp::StoreSelection() {
  auto packages = handler_ ? handler_->GetPackages() : nullptr;
  // All flags are cleared first; a row whose code matches no package is skipped.
  for (int i = 0; packages && i < packages->Count(); ++i) packages->Items(i)->SetSelected(false);
  for (const TInstallInfo* row : selection_)
    if (auto p = packages ? packages->FindByCpid(row->code) : nullptr) p->SetSelected(true);
  // A folder the user changed is the user's own choice, with the rules of one.
  if (session_ && !SameFolder(destPath_, session_->Destination())) session_->AskFor(destPath_);
  else if (handler_) handler_->SetInstallPath(destPath_);
}

// Returns false after showing the fault, with the packages and path untouched.
bool TframeCustomSetUp::CollectSelection() {
  const std::string fault = SelectionFault();
  if (!fault.empty()) {
    ShowMsgBox(kMsgError, fault);
    return false;
  }
  StoreSelection();
  return true;
}

void TframeCustomSetUp::OnStart() {
  if (!CollectSelection()) return;
  // Only kFailed gets this box; kRefused has already shown the session's own message in
  // StartOperation.
  if (StartOperation(env_, session_, operation_, this) == StartResult::kFailed) ShowMsgBox(kMsgError, "安装失败。");
}

// Back never refuses: a choice that could not start gives way to the
// session's default selection, so the page's fast button does what it says.
void TframeCustomSetUp::OnBack() {
  if (SelectionFault().empty()) StoreSelection();
  else if (session_) session_->SelectDefault();
  emit backRequested();
  if (balloon_) balloon_->HideBalloon();
  hide();
}

void TframeCustomSetUp::keyPressEvent(QKeyEvent* e) {
  // Escape asks to close, as the close mark does; other keys go to QWidget.
  if (e->key() == Qt::Key_Escape) {
    AskCloseInstall(env_);
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace install::ui
