/*
 * Implements the link text as a button. Enter and leave events set the hover flag, repaint and
 * emit hoverChanged. Return or Enter clicks the link while it is enabled. Painting uses the hover
 * colour while hovered and enabled, and grey while disabled. The text is underlined when that is
 * set, or on hover when underline-on-hover is set.
 */
#include "install/controls/link_label.h"

#include <QKeyEvent>
#include <QPainter>

#include "install/controls/colors.h"

namespace controls {

TLinkLabel::TLinkLabel(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

QSize TLinkLabel::sizeHint() const {
  const QFontMetrics fm(font());
  // The 4 px extra each way leaves room for the 1 px side inset and the focus rectangle.
  return {fm.horizontalAdvance(text()) + 4, fm.height() + 4};
}

void TLinkLabel::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  emit hoverChanged(true);
  QAbstractButton::enterEvent(e);
}

void TLinkLabel::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  emit hoverChanged(false);
  QAbstractButton::leaveEvent(e);
}

void TLinkLabel::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && isEnabled()) {
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

void TLinkLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  f.setUnderline(underlined_ || (underlineOnHover_ && hovered_ && isEnabled()));
  p.setFont(f);
  p.setPen(isEnabled() ? currentColor() : colors::kDisabled);
  p.drawText(rect().adjusted(1, 0, -1, 0), int(alignment_), text());
  if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    // In the link's own colour: it shows wherever the words do (white on
    // the blue headers, blue on white).
    p.setPen(QPen(currentColor(), 1, Qt::DotLine));
    // The -1 keeps the right and bottom edges of the dotted rectangle inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

}  // namespace controls
