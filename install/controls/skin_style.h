// The widget style of the installer's windows: Fusion, with the keyboard's
// focus frame drawn as the skin's focus ring. The picture buttons draw their
// own ring; this gives the standard controls (the consent box, the product
// rows, the folder picker's tree, the message box's buttons) the same one, so
// that the focus reads alike wherever the keyboard moves it.
#pragma once

#include <QProxyStyle>

namespace controls {

class TSkinStyle : public QProxyStyle {
 public:
  TSkinStyle();
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace controls
