/*
 * Paints the panel with a linear gradient from the first colour to the second, by default the
 * brand header colours. When decorated, it adds two faint white circles whose sizes follow the
 * panel's height.
 */
#include "install/controls/gradient_panel.h"

#include <QPainter>

#include "install/controls/colors.h"

namespace controls {

TGradientPanel::TGradientPanel(QWidget* parent)
    : QWidget(parent), from_(colors::kBrandTop), to_(colors::kBrandBottom) {}

void TGradientPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  // The gradient runs left to right when horizontal, which is the default, and otherwise top to
  // bottom.
  QLinearGradient g(r.topLeft(), horizontal_ ? r.topRight() : r.bottomLeft());
  g.setColorAt(0, from_);
  g.setColorAt(1, to_);
  p.fillRect(r, g);
  if (decorated_) {
    // Two large translucent circles give the band some depth without a picture.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 22));
    // The circles are centred near the top-right corner and below the bottom-left corner, so only
    // arcs of them show inside the band.
    p.drawEllipse(QPointF(r.width() * 0.86, r.height() * 0.1), r.height() * 1.1, r.height() * 1.1);
    p.setBrush(QColor(255, 255, 255, 14));
    p.drawEllipse(QPointF(r.width() * 0.08, r.height() * 1.2), r.height() * 0.9, r.height() * 0.9);
  }
}

}  // namespace controls
