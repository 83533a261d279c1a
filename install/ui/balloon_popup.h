// TfrmPNGBalloonPopup: a small borderless picture window (a PNG with its own
// alpha channel) with a companion window for up to five text lines, the link
// "不再提示" and the close mark "×". It hides itself after 50 seconds (styles
// 0 and 1) or 5 seconds (styles 2 and 3), when the application loses the focus
// (if asked to) and on the close mark. A configuration file and a tag name
// make it respect the user's "do not remind me" choice.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

#include "install/ui/wizard_clock.h"

namespace controls {
class TLinkLabel;
}

namespace install::ui {

class TfrmPNGBalloonPopup : public QWidget {
  Q_OBJECT
 public:
  TfrmPNGBalloonPopup(UiClock& clock, QWidget* owner);
  ~TfrmPNGBalloonPopup() override;

  void Show(const QString& pictureFile, const QStringList& texts, int style, int top, int left);
  void HideBalloon();

  void setHideOnDeactivate(bool on) { hideOnDeactivate_ = on; }
  void setKeepWhileHovered(bool on) { keepWhileHovered_ = on; }
  // Do-not-disturb: section "PNGBalloonConfig", value DisturbTag of the file.
  void setDisturbConfig(const std::string& iniPath, const std::string& tag) { iniPath_ = iniPath; tag_ = tag; }
  bool DisturbAllowed() const;
  void DoNotRemind();

  QWidget* companion() const { return companion_.get(); }
  // Whether the balloon is drawn see-through (a compositing manager runs);
  // otherwise it is a plain framed box, as translucency would show black.
  bool translucent() const { return translucent_; }
  const QString& pictureFile() const { return pictureFile_; }
  int autoHideMs() const { return autoHideMs_; }
  bool balloonVisible() const { return isVisible(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void moveEvent(QMoveEvent*) override;

 private:
  UiClock& clock_;
  std::unique_ptr<UiTimer> timer_;
  std::unique_ptr<QWidget> companion_;
  QLabel* lines_[5] = {};
  controls::TLinkLabel* noRemind_ = nullptr;
  controls::TLinkLabel* close_ = nullptr;
  QPixmap picture_;
  QString pictureFile_;
  int autoHideMs_ = 0;
  bool hideOnDeactivate_ = false;
  bool translucent_ = true;
  bool keepWhileHovered_ = false;
  std::string iniPath_;
  std::string tag_;
  QPoint dragFrom_;
};

// The DisturbTag list: "tag=value;tag=value". Reads a tag's value ("" when
// absent) and sets one.
std::string DisturbTagValue(const std::string& list, const std::string& tag);
std::string WithDisturbTag(const std::string& list, const std::string& tag, const std::string& value);

}  // namespace install::ui
