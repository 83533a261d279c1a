/*
 * Shows a borderless picture balloon with a second top-level window laid over it for the text
 * lines and the two links, and keeps the two windows together. Show first checks the user's
 * do-not-disturb choice in the configuration file. It then fills the lines, reloads the picture
 * only when its path changes, sizes and places both windows, adapts to whether the display
 * composites and starts the auto-hide timer. The timer, the close link, leaving the application
 * and DoNotRemind all end in HideBalloon, which hides both windows. moveEvent makes the text
 * window follow the balloon when it is dragged.
 */
#include "install/ui/balloon_popup.h"

#include "install/controls/drop_shadow.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include "install/controls/link_label.h"
#include "install/services/ini_file.h"
#include "platform/files.h"
#include "platform/text.h"

namespace install::ui {

namespace {
constexpr const char* kSection = "PNGBalloonConfig";
constexpr const char* kKey = "DisturbTag";
}  // namespace

// The first item whose trimmed key equals tag exactly (case counts) wins, and its value is
// trimmed. Items without '=' are skipped. For "a=1; b = 0" and tag "b" the result is "0".
std::string DisturbTagValue(const std::string& list, const std::string& tag) {
  for (const auto& item : platform::Split(list, ';')) {
    const auto eq = item.find('=');
    if (eq != std::string::npos && platform::Trim(item.substr(0, eq)) == tag) return platform::Trim(item.substr(eq + 1));
  }
  return {};
}

// Keeps the items in order and drops empty ones. Every item with the tag's key is replaced, and
// the tag is appended only when none matched. Given "a=1;;b=0", setting b to 1 gives "a=1;b=1",
// and setting c to 0 gives "a=1;b=0;c=0".
std::string WithDisturbTag(const std::string& list, const std::string& tag, const std::string& value) {
  std::vector<std::string> out;
  bool found = false;
  for (const auto& item : platform::Split(list, ';')) {
    if (platform::Trim(item).empty()) continue;
    const auto eq = item.find('=');
    if (eq != std::string::npos && platform::Trim(item.substr(0, eq)) == tag) {
      out.push_back(tag + "=" + value);
      found = true;
    } else {
      out.push_back(item);
    }
  }
  if (!found) out.push_back(tag + "=" + value);
  return platform::Join(out, ";");
}

TfrmPNGBalloonPopup::TfrmPNGBalloonPopup(UiClock& clock, QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      clock_(clock),
      timer_(clock.NewTimer(50000)) {
  setObjectName("TfrmPNGBalloonPopup");
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  timer_->onTick = [this] {
    if (keepWhileHovered_ && geometry().contains(QCursor::pos())) return;  // waits while the pointer is inside
    HideBalloon();
  };
  // The text window has no parent and is owned here, so it is a separate top-level window that is
  // destroyed with the balloon.
  companion_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                      Qt::WindowDoesNotAcceptFocus);
  companion_->setObjectName("balloonText");
  companion_->setAttribute(Qt::WA_TranslucentBackground);
  companion_->setAttribute(Qt::WA_ShowWithoutActivating);
  companion_->resize(300, 120);
  QFont f(QStringLiteral("宋体"));
  f.setPointSize(9);
  companion_->setFont(f);
  // Five rows 18 pixels apart (y = 10, 28, 46, 64, 82), hidden until Show gives them text.
  for (int i = 0; i < 5; ++i) {
    lines_[i] = new QLabel(companion_.get());
    lines_[i]->setGeometry(12, 10 + i * 18, 270, 18);
    lines_[i]->hide();
  }
  noRemind_ = new controls::TLinkLabel(companion_.get());
  noRemind_->setText(QStringLiteral("不再提示"));
  noRemind_->setUnderlined(true);
  noRemind_->setColors(Qt::blue, QColor(139, 0, 0));
  noRemind_->setGeometry(220, 96, 64, 18);
  close_ = new controls::TLinkLabel(companion_.get());
  close_->setText(QStringLiteral("×"));
  close_->setAccessibleName(QStringLiteral("关闭"));
  close_->setColors(Qt::blue, QColor(139, 0, 0));
  close_->setGeometry(282, 2, 16, 16);
  QObject::connect(noRemind_, &QAbstractButton::clicked, this, [this] { DoNotRemind(); });
  QObject::connect(close_, &QAbstractButton::clicked, this, [this] { HideBalloon(); });
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (hideOnDeactivate_ && s != Qt::ApplicationActive) HideBalloon();
  });
}

TfrmPNGBalloonPopup::~TfrmPNGBalloonPopup() = default;

// A missing path or tag, or a file that cannot be loaded, allows the balloon. A stored value of ""
// or "1" allows it; any other value, such as the "0" DoNotRemind writes, suppresses it.
bool TfrmPNGBalloonPopup::DisturbAllowed() const {
  if (iniPath_.empty() || tag_.empty()) return true;
  auto ini = IniFile::Load(iniPath_);
  if (!ini) return true;
  const std::string v = DisturbTagValue(ini->ReadString(kSection, kKey), tag_);
  return v.empty() || v == "1";
}

void TfrmPNGBalloonPopup::DoNotRemind() {
  if (!iniPath_.empty() && !tag_.empty()) {
    // A missing file, or one that fails to load, starts as an empty file, which Save then writes
    // out.
    IniFile ini = platform::FileExists(iniPath_) ? IniFile::Load(iniPath_).value_or(IniFile()) : IniFile();
    ini.WriteString(kSection, kKey, WithDisturbTag(ini.ReadString(kSection, kKey), tag_, "0"));
    ini.Save(iniPath_);
  }
  HideBalloon();
}

void TfrmPNGBalloonPopup::Show(const QString& pictureFile, const QStringList& texts, int style, int top, int left) {
  // When suppressed, nothing changes, so an already shown balloon keeps its state and timer.
  if (!DisturbAllowed()) return;
  // Per style: the first line bold for the notices (0 and 2), plain otherwise;
  // the link only where the user can be asked not to be reminded.
  for (int i = 0; i < 5; ++i) {
    // Text beyond the fifth entry is ignored.
    const bool has = i < texts.size();
    lines_[i]->setText(has ? texts[i] : QString());
    QFont f = lines_[i]->font();
    f.setBold(i == 0 && (style == 0 || style == 2));
    lines_[i]->setFont(f);
    lines_[i]->setVisible(has);
  }
  noRemind_->setVisible(!iniPath_.empty() && !tag_.empty());
  // A missing picture file leaves a null picture, which gives the plain 300×120 box below.
  if (pictureFile != pictureFile_) {
    pictureFile_ = pictureFile;
    picture_ = QPixmap();
    if (QFile::exists(pictureFile)) picture_.load(pictureFile);
  }
  resize(picture_.isNull() ? QSize(300, 120) : picture_.deviceIndependentSize().toSize());
  companion_->resize(size());
  move(left, top);
  show();
  companion_->move(pos());
  companion_->show();
  // Compositing is checked on every Show, but the attributes and the style sheet change only when
  // the answer differs from the last one.
  const bool composited = controls::TFormShadow::DisplayComposites();
  if (composited != translucent_) {
    translucent_ = composited;
    setAttribute(Qt::WA_TranslucentBackground, translucent_);
    companion_->setAttribute(Qt::WA_TranslucentBackground, translucent_);
    companion_->setAttribute(Qt::WA_StyledBackground, !translucent_);
    companion_->setStyleSheet(translucent_ ? QString()
                                           : QStringLiteral("#balloonText { background: white; border: 1px solid #C8D0DA; }"));
  }
  // Without translucency the text layer would hide the picture: it shows
  // only when it has something to say.
  if (!translucent_ && texts.isEmpty() && !noRemind_->isVisibleTo(companion_.get())) companion_->hide();
  // Styles 0 and 1 (and any lower value) stay up for 50 s; every other style stays up for 5 s.
  autoHideMs_ = style <= 1 ? 50000 : 5000;
  // Stopping first makes each Show restart the full countdown.
  timer_->stop();
  timer_->setInterval(autoHideMs_);
  timer_->start();
}

void TfrmPNGBalloonPopup::HideBalloon() {
  timer_->stop();
  hide();
  companion_->hide();
}

void TfrmPNGBalloonPopup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (translucent_) {
    // Source mode replaces the old pixels with transparency instead of blending onto them.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  } else {
    p.fillRect(rect(), Qt::white);
  }
  // A picture drawn for a finer screen than this one is scaled down smoothly.
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!picture_.isNull()) p.drawPixmap(0, 0, picture_);
  if (!translucent_) {
    p.setPen(QColor(200, 208, 218));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

// The press offset keeps the grabbed point under the pointer during the drag.
void TfrmPNGBalloonPopup::mousePressEvent(QMouseEvent* e) { dragFrom_ = e->globalPosition().toPoint() - pos(); }

void TfrmPNGBalloonPopup::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) move(e->globalPosition().toPoint() - dragFrom_);
}

void TfrmPNGBalloonPopup::moveEvent(QMoveEvent* e) {
  // The null check covers move events that arrive before the constructor has made companion_.
  if (companion_) companion_->move(pos());
  QWidget::moveEvent(e);
}

}  // namespace install::ui
