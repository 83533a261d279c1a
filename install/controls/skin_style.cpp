/*
 * Draws every primitive through the Fusion style except the keyboard's focus frame, which it
 * replaces with a rounded, antialiased ring two pixels wide in the skin's focus colour, inset one
 * pixel from the option's rectangle.
 */
#include "install/controls/skin_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "install/controls/colors.h"

namespace controls {

TSkinStyle::TSkinStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void TSkinStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
  if (element != PE_FrameFocusRect) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  // Saving and restoring the painter keeps the antialiasing, brush and pen set here from carrying
  // into whatever the caller paints next.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(colors::kFocusRing, 2));
  painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 3, 3);
  painter->restore();
}

}  // namespace controls
