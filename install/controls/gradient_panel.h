// A panel filled with a two-colour gradient (the header bands of the pages
// when no header picture is given), optionally with a soft decorative arc.
#pragma once

#include <QColor>
#include <QWidget>

namespace controls {

class TGradientPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TGradientPanel(QWidget* parent = nullptr);

  void setColors(const QColor& from, const QColor& to) { from_ = from; to_ = to; update(); }
  void setHorizontal(bool on) { horizontal_ = on; update(); }
  void setDecorated(bool on) { decorated_ = on; update(); }
  QColor fromColor() const { return from_; }
  QColor toColor() const { return to_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor from_;
  QColor to_;
  bool horizontal_ = true;
  bool decorated_ = false;
};

}  // namespace controls
