/*
 * Implements the message box as a frameless, always-on-top tool dialog. The constructor builds the
 * title bar, the drawn kind icon, the message, an optional reminder box, the kind's buttons and an
 * optional details pane. Layout then asks ComputeMsgLayout for every size and position, and reruns
 * on each details toggle. A button press maps its index through MsgResultOf, while Escape and the
 * close mark give 3. BindMsgBoxToDialog routes the services' message-box hook to ShowMsgDlg, which
 * runs the box modally.
 */
#include "install/ui/msg_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>

#include "install/controls/borderless_window.h"
#include "install/controls/colors.h"
#include "install/controls/drop_shadow.h"
#include "install/controls/image_button.h"
#include "install/services/message_box.h"
#include "install/ui/msg_geometry.h"
#include "install/ui/page_look.h"
#include "platform/text.h"

namespace install::ui {

namespace cc = controls::colors;
using controls::TImageButton;

namespace {

// The kind icons, drawn: a blue "i", a red cross, an amber "!", a blue "?".
QPixmap KindIcon(int kind) {
  // 84 pixels at device pixel ratio 2 paint as 42 logical pixels, the icon label's size in Layout.
  // The drawing below uses logical units, so the 36-wide circle at 3 leaves 3 on each side.
  QPixmap pm(84, 84);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Kind 1 is red and kind 2 amber; every other kind takes the primary colour.
  QColor c = kind == 1 ? QColor(232, 72, 85) : kind == 2 ? QColor(245, 166, 35) : cc::kPrimary;
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(3, 3, 36, 36));
  p.setPen(QPen(Qt::white, 3.4, Qt::SolidLine, Qt::RoundCap));
  if (kind == 1) {
    p.drawLine(QPointF(15, 15), QPointF(27, 27));
    p.drawLine(QPointF(27, 15), QPointF(15, 27));
  } else {
    QFont f;
    f.setPixelSize(24);
    f.setBold(true);
    p.setFont(f);
    // Kind 0 gets "i", kind 2 "!", and any other kind except 1 a "?". The text rect starts one
    // pixel above the circle to lift the glyph.
    p.drawText(QRectF(3, 2, 36, 36), Qt::AlignCenter, kind == 0 ? "i" : kind == 2 ? "!" : "?");
  }
  return pm;
}

}  // namespace

Tfrm_MsgDlg::Tfrm_MsgDlg(int kind, const std::string& message, const std::string& details,
                         const std::string& remindText, bool remindChecked, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), kind_(kind) {
  setObjectName("Tfrm_MsgDlg");
  const QString title = QString::fromStdString(MsgKindTitle(kind));
  setWindowTitle(title);
  setAccessibleName(title);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  QFont f = font();
  f.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei")});
  f.setPixelSize(13);
  setFont(f);

  title_ = new QWidget(this);
  title_->setObjectName("pnlTitle");
  auto* titleText = new QLabel(title, title_);
  titleText->setObjectName("lblTitle");
  titleText->setGeometry(14, 0, 240, kMsgTitleHeight);
  SetTextStyle(titleText, 13, cc::kText, true);
  close_ = new TImageButton(title_);
  close_->setObjectName("imgClose");
  close_->setAccessibleName(QStringLiteral("关闭"));
  SetupCloseMark(close_, cc::kTextSecondary);
  connect(close_, &QAbstractButton::clicked, this, [this] { reject(); });
  // The title's words pass a press on to the bar: one handle, one drag.
  controls::MakeDragHandle(title_);

  icon_ = new QLabel(this);
  icon_->setObjectName("imgIcon");
  icon_->setPixmap(KindIcon(kind));
  label_ = new QLabel(QString::fromStdString(message + "  "), this);
  label_->setObjectName("lblMessage");
  SetTextStyle(label_, 14, cc::kText);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Taken before any word wrap is set, this is the label's one-line preferred width including the
  // two padding spaces, and it is what Layout hands to ComputeMsgLayout.
  textWidth_ = label_->sizeHint().width();

  remindPanel_ = new QWidget(this);
  remind_ = new QCheckBox(QString::fromStdString(platform::Trim(remindText)), remindPanel_);
  remind_->setObjectName("chkRemind");
  remind_->setChecked(remindChecked);
  remind_->setGeometry(kMsgLabelX, 0, 300, kMsgRemindHeight);
  // The panel shows only for non-blank trimmed text. Its visibility both adds a row in Layout and
  // decides whether Press lets the tick through.
  remindPanel_->setVisible(!platform::Trim(remindText).empty());

  detailBox_ = new QTextEdit(this);
  detailBox_->setObjectName("memDetail");
  detailBox_->setReadOnly(true);
  detailBox_->setPlainText(QString::fromStdString(details));
  detailBox_->setAccessibleName(QStringLiteral("详细信息"));
  detailBox_->hide();

  const MsgButtons b = ButtonsOfKind(kind);
  const char* captions[3] = {b.left, b.centre, b.right};
  // A null caption means the kind has no button in that slot; the slot stays null and Layout skips
  // it.
  for (int i = 0; i < 3; ++i) {
    if (!captions[i]) continue;
    buttons_[i] = new TImageButton(this);
    buttons_[i]->setObjectName(i == 0 ? "btnLeft" : i == 1 ? "btnCentre" : "btnRight");
    buttons_[i]->setText(QString::fromUtf8(captions[i]));
    // Slot 0 is the primary button and takes the initial focus at the end of the constructor.
    buttons_[i]->setLook(i == 0 ? TImageButton::Look::kPrimary : TImageButton::Look::kSecondary);
    connect(buttons_[i], &QAbstractButton::clicked, this, [this, i] { Press(i); });
  }
  // The details button exists only for non-blank details, and its null pointer is how Layout tells
  // there are none.
  if (!platform::Trim(details).empty()) {
    detailsButton_ = new TImageButton(this);
    detailsButton_->setObjectName("btnDetails");
    detailsButton_->setLook(TImageButton::Look::kSecondary);
    detailsButton_->setText(QStringLiteral("显示详细信息"));
    connect(detailsButton_, &QAbstractButton::clicked, this, &Tfrm_MsgDlg::ToggleDetails);
  }
  new controls::TFormShadow(this);
  Layout();
  if (buttons_[0]) buttons_[0]->setFocus();
}

Tfrm_MsgDlg::~Tfrm_MsgDlg() = default;

// isVisibleTo(this) reports the pane's own shown state even before the dialog is on screen, where
// plain isVisible would be false.
bool Tfrm_MsgDlg::detailsShown() const { return detailBox_->isVisibleTo(this); }

void Tfrm_MsgDlg::ToggleDetails() {
  const bool show = !detailsShown();
  detailBox_->setVisible(show);
  detailsButton_->setText(show ? QStringLiteral("隐藏详细信息") : QStringLiteral("显示详细信息"));
  Layout();
}

// Each run also fixes the size and re-centres the box, so showing the details grows it around its
// centre instead of downward.
void Tfrm_MsgDlg::Layout() {
  MsgLayoutInput in;
  in.kind = kind_;
  in.textWidth = textWidth_;
  in.lineHeight = label_->fontMetrics().lineSpacing();
  in.remind = remindPanel_->isVisibleTo(this);
  in.details = detailsButton_ != nullptr;
  in.detailsShown = detailsShown();
  const MsgLayout l = ComputeMsgLayout(in);
  title_->setGeometry(1, 1, l.width - 2, kMsgTitleHeight - 1);
  close_->setGeometry(l.width - 40, 4, 32, 26);
  icon_->setGeometry(11 + 8, kMsgTitleHeight + 4 + 14, 42, 42);
  label_->setWordWrap(l.wrapped);
  // The height is lines × line spacing, e.g. 3 lines at 19 px give 57.
  label_->setGeometry(kMsgLabelX, kMsgTitleHeight + kMsgLabelTop, l.labelWidth, l.lines * in.lineHeight);
  int y = kMsgTitleHeight + l.messagePanelHeight;
  if (in.remind) {
    remindPanel_->setGeometry(0, y, l.width, kMsgRemindHeight);
    y += kMsgRemindHeight;
  }
  // The 32-pixel buttons are centred in the button panel; a 48-pixel panel, for example, would put
  // them 8 below its top.
  const int buttonTop = y + (kMsgButtonPanelHeight - 32) / 2;
  const int lefts[3] = {l.leftButton, l.centreButton, l.rightButton};
  for (int i = 0; i < 3; ++i)
    if (buttons_[i]) buttons_[i]->setGeometry(lefts[i], buttonTop, kMsgButtonWidth, 32);
  if (detailsButton_) detailsButton_->setGeometry(l.detailsButton, buttonTop, kMsgDetailsButtonWidth, 32);
  y += kMsgButtonPanelHeight;
  // The details pane is inset 12 on the left and right and leaves 12 below inside its section.
  if (in.detailsShown) detailBox_->setGeometry(12, y, l.width - 24, kMsgDetailsHeight - 12);
  setFixedSize(l.width, l.height);
  // The box's own screen when it has one, otherwise the primary screen.
  if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - QPoint(l.width / 2, l.height / 2));
}

void Tfrm_MsgDlg::Press(int index) {
  // The reminder counts only while its panel is visible, so a hidden box's checked state never
  // reaches MsgResultOf.
  result_ = MsgResultOf(kind_, index, remind_->isVisibleTo(this) && remind_->isChecked());
  done(result_);
}

void Tfrm_MsgDlg::reject() {
  // 3 is also the initial result_, so Escape, the close mark and any other rejection report the
  // same value.
  result_ = 3;
  done(result_);
}

// The title bar asks for a drag like the main windows' headers do; the box
// has no frame of the window manager to be moved by.
bool Tfrm_MsgDlg::event(QEvent* e) {
  // Only the title bar's drag request is handled here: it starts a window-manager move and is
  // counted for dragsStarted.
  if (e->type() != controls::kDragRequestEvent) return QDialog::event(e);
  ++dragsStarted_;
  if (QWindow* w = windowHandle()) w->startSystemMove();
  return true;
}

void Tfrm_MsgDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(e);
}

void Tfrm_MsgDlg::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  QPainter p(this);
  // The title strip is filled inside the one-pixel border, and the outer border is drawn last so
  // it stays on top.
  p.fillRect(QRect(1, 1, width() - 2, kMsgTitleHeight - 1), QColor(246, 248, 251));
  p.setPen(cc::kBorder);
  p.drawLine(1, kMsgTitleHeight, width() - 2, kMsgTitleHeight);
  p.setPen(cc::kWindowBorder);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

int ShowMsgDlg(int kind, const std::string& message, const std::string& details, const std::string& remindText,
               bool remindChecked) {
  // The dialog lives on the stack and is destroyed once its result is read.
  Tfrm_MsgDlg dlg(kind, message, details, remindText, remindChecked);
  dlg.exec();
  return dlg.result();
}

void BindMsgBoxToDialog() {
  // The string_view arguments are copied into strings before the modal dialog runs.
  SetMsgBoxHook([](int kind, std::string_view message, std::string_view details, std::string_view remindText,
                   bool remindChecked) {
    return ShowMsgDlg(kind, std::string(message), std::string(details), std::string(remindText), remindChecked);
  });
}

}  // namespace install::ui
