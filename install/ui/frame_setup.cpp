#include "install/ui/frame_setup.h"

#include <QButtonGroup>
#include <QKeyEvent>

#include "install/controls/borderless_window.h"
#include "install/controls/colors.h"
#include "install/services/message_box.h"
#include "install/ui/frame_custom_setup.h"
#include "install/ui/frame_license.h"
#include "install/ui/frame_process.h"
#include "install/ui/page_look.h"
#include "platform/text.h"
#include "ui_frame_setup.h"

#include <fmt/printf.h>

namespace install::ui {

namespace cc = controls::colors;
using controls::TImageButton;

bool AskCloseInstall(WizardEnv& env) {
  if (ShowMsgBox(kMsgConfirm, "确定退出安装吗？") != kMsgResultLeft) return false;
  env.exitProgram();
  return true;
}

TFrameSetUp::TFrameSetUp(WizardEnv& env, QWidget* parent)
    : QWidget(parent), env_(env), ui_(std::make_unique<Ui::TFrameSetUp>()) {
  ui_->setupUi(this);
  StyleBuiltIn();
  for (QWidget* w : {static_cast<QWidget*>(ui_->imgHead), static_cast<QWidget*>(ui_->imgLogo),
                     static_cast<QWidget*>(ui_->imgCPName), static_cast<QWidget*>(ui_->pnlHead)})
    controls::MakeDragHandle(w);
  connect(ui_->btnQuickDo, &QAbstractButton::clicked, this, &TFrameSetUp::OnQuickDo);
  connect(ui_->lblLicense, &QAbstractButton::clicked, this, &TFrameSetUp::OnLicense);
  connect(ui_->lblCustom, &QAbstractButton::clicked, this, &TFrameSetUp::OnCustom);
  connect(ui_->imgCustom, &QAbstractButton::clicked, this, &TFrameSetUp::OnCustom);
  connect(ui_->btnClose, &QAbstractButton::clicked, this, &TFrameSetUp::OnClose);
  connect(ui_->chkAgree, &QCheckBox::clicked, this, [this] { ApplyConsent(); });
  // Repair or uninstall: one exclusive group, so that a click, the arrow
  // keys and a screen reader's Toggle all leave exactly one chosen, and the
  // choice (not the way it was made) switches the operation.
  auto* choices = new QButtonGroup(this);
  choices->setExclusive(true);
  choices->addButton(ui_->imgRepaire);
  choices->addButton(ui_->imgUnInstall);
  connect(ui_->imgRepaire, &QAbstractButton::toggled, this, [this](bool on) {
    if (on) SelectRepair();
  });
  connect(ui_->imgUnInstall, &QAbstractButton::toggled, this, [this](bool on) {
    if (on) SelectUninstall();
  });
  // Hover: the custom link turns blue and its icon reloads its picture.
  connect(ui_->lblCustom, &controls::TLinkLabel::hoverChanged, this, [this](bool) {
    ui_->imgCustom->LoadNormal(env_.Picture(env_.view->InstallView().ImageSelfButton));
  });
}

TFrameSetUp::~TFrameSetUp() = default;

// The built-in look: what the page shows where the skin gives no picture.
void TFrameSetUp::StyleBuiltIn() {
  ui_->pnlHead->setDecorated(true);
  SetTextStyle(ui_->lblHeadTitle, 30, cc::kTextOnBrand, true);
  SetTextStyle(ui_->lblHeadSub, 15, QColor(255, 255, 255, 210));
  ui_->lblHeadTitle->setAlignment(Qt::AlignCenter);
  ui_->lblHeadSub->setAlignment(Qt::AlignCenter);
  SetupCloseMark(ui_->btnClose, cc::kTextOnBrand);
  ui_->btnQuickDo->setLook(TImageButton::Look::kPrimary);
  QFont big = ui_->btnQuickDo->font();
  big.setPixelSize(18);
  ui_->btnQuickDo->setFont(big);
  ui_->imgRepaire->setLook(TImageButton::Look::kRadio);
  ui_->imgUnInstall->setLook(TImageButton::Look::kRadio);
  for (auto* choice : {ui_->imgRepaire, ui_->imgUnInstall}) {
    choice->setCheckable(true);
    choice->setAutoExclusive(true);  // read by the accessibility bridge: a radio button
  }
  ui_->imgCustom->setLook(TImageButton::Look::kPicture);
  ui_->lblCustom->setColors(Qt::black, QColor(0, 147, 216));
  ui_->lblCustom->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ui_->lblLicense->setColors(QColor(77, 174, 255), QColor(90, 137, 188));
  for (QWidget* w : {static_cast<QWidget*>(ui_->chkAgree), static_cast<QWidget*>(ui_->lblLicense),
                     static_cast<QWidget*>(ui_->lblCustom), static_cast<QWidget*>(ui_->imgRepaire),
                     static_cast<QWidget*>(ui_->imgUnInstall)})
    SetTextStyle(w, 13, w == ui_->chkAgree ? cc::kTextSecondary : w->palette().color(QPalette::WindowText));
}

QStringList TFrameSetUp::StartPictures(const WizardEnv& env) {
  const TInstallFrmView& v = env.view->InstallView();
  QStringList files;
  for (const std::string* name : {&v.ImageQuickTop, &v.ImageQuickLogo, &v.ImageQuickCPName, &v.ImageQuickDoButton,
                                  &v.ImageQuickDoButtonOver, &v.ImageSelfButton}) {
    const QString file = env.Picture(*name);
    if (!file.isEmpty()) files << file;
  }
  return files;
}

void TFrameSetUp::Init() {
  const TInstallFrmView& v = env_.view->InstallView();
  const bool head = LoadPicture(ui_->imgHead, env_.Picture(v.ImageQuickTop));
  LoadPicture(ui_->imgLogo, env_.Picture(v.ImageQuickLogo));
  const bool name = LoadPicture(ui_->imgCPName, env_.Picture(v.ImageQuickCPName));
  // The built-in title stands in for a missing product-name picture.
  ui_->lblHeadTitle->setVisible(!name);
  ui_->lblHeadSub->setVisible(!name && !head);
  ui_->imgHead->setVisible(head);
  SetButtonPictures(ui_->btnQuickDo, env_.Picture(v.ImageQuickDoButton), env_.Picture(v.ImageQuickDoButtonOver));
  ui_->imgCustom->LoadNormal(env_.Picture(v.ImageSelfButton));
  PlaceCustomIcon();

  for (QWidget* w : {static_cast<QWidget*>(ui_->imgRepaire), static_cast<QWidget*>(ui_->imgUnInstall)}) w->hide();
  ui_->chkAgree->setChecked(true);
  ApplyConsent();
  resize(620, ui_->pnlHead->height() + ui_->pnlClient->height());

  // An install until the set's installation says otherwise; an installed
  // one starts with the repair chosen.
  operation_ = Operation::kInstall;
  LoadSession(Operation::kInstall);
  if (!handler() || !handler()->IsInstalled()) return;
  for (QWidget* w : {static_cast<QWidget*>(ui_->imgRepaire), static_cast<QWidget*>(ui_->imgUnInstall)}) w->show();
  SelectRepair();
}

// A package set that cannot be loaded still opens the page; the engine's text
// is shown once the window is up. A loaded set starts with the session's
// default selection, which the fast button runs.
void TFrameSetUp::LoadSession(Operation operation) {
  int loaded = 0;
  std::string failure;
  if (operation != Operation::kUninstall && operation != Operation::kRepair && env_.installSessionAhead.valid()) {
    const LoadedSession ahead = env_.installSessionAhead.get();
    env_.installSessionAhead = {};
    session_ = ahead.session;
    loaded = ahead.loadResult;
    failure = ahead.failure;
  } else {
    session_ = std::make_shared<SetupSession>(operation, env_.newHandler);
    loaded = session_->Load();
  }
  if (!handler()) {
    session_.reset();
    return;
  }
  if (env_.freeGB) session_->SetFreeSpaceProbe(env_.freeGB);
  if (loaded != 0) {
    const std::string why = failure.empty() ? handler()->GetErrorText() : failure;
    env_.clock->After(0, this, [why] { ShowMsgBox(kMsgError, why.empty() ? "安装包加载失败。" : why); });
    return;
  }
  session_->SelectDefault();
}

bool TFrameSetUp::consent() const { return ui_->chkAgree->isChecked(); }

void TFrameSetUp::SetConsent(bool ticked) {
  ui_->chkAgree->setChecked(ticked);
  ApplyConsent();
}

void TFrameSetUp::ApplyConsent() {
  const bool on = ui_->chkAgree->isChecked();
  ui_->btnQuickDo->setEnabled(on);
  ui_->lblCustom->setEnabled(on);
  ui_->imgCustom->setEnabled(on);
}

void TFrameSetUp::ApplyChoicePictures() {
  const TInstallFrmView& v = env_.view->InstallView();
  const bool repair = operation_ == Operation::kRepair;
  ui_->imgRepaire->setChecked(repair);
  ui_->imgUnInstall->setChecked(!repair);
  ui_->imgRepaire->LoadNormal(env_.Picture(repair ? v.ImageRadioChecked : v.ImageRadioUnChecked));
  ui_->imgUnInstall->LoadNormal(env_.Picture(repair ? v.ImageRadioUnChecked : v.ImageRadioChecked));
}

// The custom icon sits just left of its link's text, wherever the text ends.
void TFrameSetUp::PlaceCustomIcon() {
  const int textWidth = ui_->lblCustom->fontMetrics().horizontalAdvance(ui_->lblCustom->text());
  const QRect link = ui_->lblCustom->geometry();
  ui_->imgCustom->move(link.right() - 1 - textWidth - 6 - ui_->imgCustom->width(),
                       link.center().y() - ui_->imgCustom->height() / 2 + 1);
}

void TFrameSetUp::SelectRepair() {
  if (operation_ == Operation::kRepair) return;
  operation_ = Operation::kRepair;
  ApplyChoicePictures();
  ui_->lblCustom->setText(QString::fromStdString(fmt::sprintf("自定义%s", OperationWord(Operation::kRepair))));
  ui_->btnQuickDo->setText(QStringLiteral("立即修复"));
  PlaceCustomIcon();
  LoadSession(Operation::kRepair);
}

void TFrameSetUp::SelectUninstall() {
  if (operation_ == Operation::kUninstall) return;
  operation_ = Operation::kUninstall;
  ApplyChoicePictures();
  ui_->lblCustom->setText(QString::fromStdString(fmt::sprintf("自定义%s", OperationWord(Operation::kUninstall))));
  ui_->btnQuickDo->setText(QStringLiteral("立即卸载"));
  PlaceCustomIcon();
  LoadSession(Operation::kUninstall);
}

void TFrameSetUp::ShowOwnPanels() {
  ui_->pnlHead->show();
  ui_->pnlClient->show();
}

// The fast-action button runs the handler of the operation shown. When the
// custom page was given a handler of the other kind before a switch, the page
// holds the current one again (each switch hands the new handler on below).
void TFrameSetUp::OnQuickDo() {
  if (!ui_->btnQuickDo->isEnabled()) return;
  StartOperation(env_, session_, operation_, this);
}

void TFrameSetUp::OnLicense() {
  if (!license_) {
    license_ = new TframeLicense(env_, this);
    license_->Init();
    connect(license_, &TframeLicense::accepted, this, [this] { ShowOwnPanels(); });
  }
  license_->setGeometry(0, 0, 620, 420);
  license_->show();
  license_->raise();
  license_->setFocus();
}

void TFrameSetUp::OnCustom() {
  if (!ui_->lblCustom->isEnabled()) return;
  if (!custom_) {
    custom_ = new TframeCustomSetUp(env_, this);
    custom_->SetOperation(operation_, session_);
    custom_->Init();
    connect(custom_, &TframeCustomSetUp::backRequested, this, [this] { ShowOwnPanels(); });
  } else if (custom_->handler() != handler()) {
    // Another operation was chosen since: its session's rows, marks and locks.
    custom_->SetOperation(operation_, session_);
    custom_->Init();
  } else {
    custom_->SetOperation(operation_, session_);
    custom_->ApplyWords();
  }
  custom_->setGeometry(0, 0, 620, 420);
  custom_->show();
  custom_->raise();
  custom_->setFocus();
}

void TFrameSetUp::OnClose() { AskCloseInstall(env_); }

void TFrameSetUp::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    OnClose();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace install::ui
