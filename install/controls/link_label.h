// A text that acts as a link: it changes colour (and optionally underlines)
// while the pointer is over it and reports clicks. It is a button to the
// accessibility layer, so screen readers and automation can press it.
#pragma once

#include <QAbstractButton>
#include <QColor>

namespace controls {

class TLinkLabel : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TLinkLabel(QWidget* parent = nullptr);

  void setColors(const QColor& normal, const QColor& hover) { normal_ = normal; hover_ = hover; update(); }
  void setUnderlineOnHover(bool on) { underlineOnHover_ = on; update(); }
  void setUnderlined(bool on) { underlined_ = on; update(); }
  void setAlignment(Qt::Alignment a) { alignment_ = a; update(); }
  // The colour the text is drawn in now.
  QColor currentColor() const { return hovered_ && isEnabled() ? hover_ : normal_; }
  bool hovered() const { return hovered_; }

  QSize sizeHint() const override;

 signals:
  void hoverChanged(bool inside);

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QColor normal_{77, 174, 255};
  QColor hover_{90, 137, 188};
  bool hovered_ = false;
  bool underlineOnHover_ = false;
  bool underlined_ = false;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace controls
