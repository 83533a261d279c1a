/*
 * Shows the licence page: Init loads Files\license.txt under the program folder into the read-only
 * editor, sets the small button's pictures and the fixed 620×420 size, and OK emits accepted and
 * then hides the page. Escape and the close mark ask to close the installer.
 */
#include "install/ui/frame_license.h"

#include <QKeyEvent>

#include "install/controls/borderless_window.h"
#include "install/controls/colors.h"
#include "install/ui/frame_setup.h"
#include "install/ui/page_look.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "ui_frame_license.h"

namespace install::ui {

namespace cc = controls::colors;

// A missing or unreadable file gives empty text. A leading UTF-8 byte-order mark is dropped and
// the rest taken as is; otherwise valid UTF-8 passes through unchanged and anything else is
// converted from the ANSI code page.
std::string ReadLicenseText(const std::string& path) {
  auto bytes = platform::ReadFileToString(path);
  if (!bytes) return {};
  std::string_view text = *bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::string(text.substr(3));
  return platform::IsValidUtf8(text) ? std::string(text) : platform::AnsiToUtf8(text);
}

TframeLicense::TframeLicense(WizardEnv& env, QWidget* parent)
    : QWidget(parent), env_(env), ui_(std::make_unique<Ui::TframeLicense>()) {
  ui_->setupUi(this);
  setAutoFillBackground(true);
  ui_->pnlTitle->setDecorated(true);
  SetTextStyle(ui_->lblTitle, 18, cc::kTextOnBrand, true);
  SetupCloseMark(ui_->btnClose, cc::kTextOnBrand);
  ui_->btnOK->setLook(controls::TImageButton::Look::kPrimary);
  SetTextStyle(ui_->memLicense, 13, cc::kText);
  ui_->memLicense->setFrameShape(QFrame::NoFrame);
  ui_->memLicense->setStyleSheet(
      "QPlainTextEdit { background: #F7F9FC; border: 1px solid #DDE3EB; border-radius: 6px; padding: 8px; }");
  controls::MakeDragHandle(ui_->imgbglicense);
  controls::MakeDragHandle(ui_->pnlTitle);
  connect(ui_->btnOK, &QAbstractButton::clicked, this, &TframeLicense::OnOK);
  connect(ui_->btnClose, &QAbstractButton::clicked, this, [this] { AskCloseInstall(env_); });
}

TframeLicense::~TframeLicense() = default;

void TframeLicense::Init() {
  const std::string file = env_.programDir + "Files\\license.txt";
  // A missing file leaves whatever text the form already holds.
  if (platform::FileExists(file)) ui_->memLicense->setPlainText(QString::fromStdString(ReadLicenseText(file)));
  const TInstallFrmView& v = env_.view->InstallView();
  SetButtonPictures(ui_->btnOK, env_.Picture(v.ImageSmallButton), env_.Picture(v.ImageSmallButtonOver));
  resize(620, 420);
}

QString TframeLicense::licenseText() const { return ui_->memLicense->toPlainText(); }

void TframeLicense::OnOK() {
  // accepted is emitted before the page hides, so a receiver still sees it visible.
  emit accepted();
  hide();
}

void TframeLicense::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    AskCloseInstall(env_);
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace install::ui
