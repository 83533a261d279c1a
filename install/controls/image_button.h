// A button drawn from pictures (normal, hover, pressed, disabled), with its
// caption drawn over them. A state without a picture falls back to the
// normal picture; a button without any picture draws itself: a rounded,
// gently shaded face in the scheme's colours, so that a skin with missing
// files still looks finished.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace controls {

class TImageButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Look { kPrimary, kSecondary, kRadio, kClose, kPicture };

  explicit TImageButton(QWidget* parent = nullptr);

  // Loads a picture file (a host path); a missing or unreadable file keeps
  // what the state had. Returns whether a picture was loaded.
  bool LoadNormal(const QString& file);
  bool LoadHover(const QString& file);
  bool LoadDown(const QString& file);
  bool LoadDisabled(const QString& file);

  void setNormalPicture(const QPixmap& p) { normal_ = p; update(); }
  void setHoverPicture(const QPixmap& p) { hover_ = p; update(); }
  void setDownPicture(const QPixmap& p) { down_ = p; update(); }
  void setDisabledPicture(const QPixmap& p) { disabled_ = p; update(); }
  const QPixmap& normalPicture() const { return normal_; }
  const QPixmap& hoverPicture() const { return hover_; }

  void setLook(Look look) { look_ = look; update(); }
  Look look() const { return look_; }
  bool hovered() const { return hovered_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void DrawFace(class QPainter& p);
  QRect MarkRect() const;
  QPixmap normal_, hover_, down_, disabled_;
  Look look_ = Look::kPrimary;
  bool hovered_ = false;
};

}  // namespace controls
