/*
 * Implements the picture button. Painting picks a picture by state, as shown at the picture choice
 * below. With no picture it draws a face for its look instead. The caption then goes over the
 * picture or face, or to the right of the mark for a wide radio button. A two-line focus ring is
 * added once the keyboard has moved the focus. Hover is tracked from enter and leave events.
 */
#include "install/controls/image_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "install/controls/colors.h"
#include "install/controls/picture_store.h"

namespace controls {

namespace {

// When the picture cannot be read, the target is left as it was, so a failed load keeps the
// state's old picture.
bool LoadInto(QPixmap& target, const QString& file) {
  QPixmap p = ReadPicture(file);
  if (p.isNull()) return false;
  target = p;
  return true;
}

}  // namespace

TImageButton::TImageButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

// Each loader repaints whether or not the load worked.
bool TImageButton::LoadNormal(const QString& f) { const bool ok = LoadInto(normal_, f); update(); return ok; }
bool TImageButton::LoadHover(const QString& f) { const bool ok = LoadInto(hover_, f); update(); return ok; }
bool TImageButton::LoadDown(const QString& f) { const bool ok = LoadInto(down_, f); update(); return ok; }
bool TImageButton::LoadDisabled(const QString& f) { const bool ok = LoadInto(disabled_, f); update(); return ok; }

QSize TImageButton::sizeHint() const {
  // A picture's hint is its pixel size divided by its device pixel ratio.
  if (!normal_.isNull()) return normal_.deviceIndependentSize().toSize();
  const QFontMetrics fm(font());
  // Without a normal picture, the hint is the caption's width plus 40 and the font height plus 16;
  // a 60 px caption in a 16 px font gives 100 by 32.
  return {fm.horizontalAdvance(text()) + 40, fm.height() + 16};
}

void TImageButton::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void TImageButton::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

// Enter presses the focused button, as on the platform the wizard comes from.
void TImageButton::keyPressEvent(QKeyEvent* e) {
  // Only an enabled button takes Enter or Return; other keys, and any key on a disabled button, go
  // to the base class.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && isEnabled()) {
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

// A radio button carries its caption to the right of its mark, so that the
// mark and the words are one control: one name, one focus, one click target.
QRect TImageButton::MarkRect() const {
  // A 200 by 20 radio button gets a 20 by 20 mark at its left; a square or tall one uses its whole
  // rectangle.
  if (look_ != Look::kRadio || width() <= height()) return rect();
  return QRect(0, 0, height(), height());
}

void TImageButton::DrawFace(QPainter& p) {
  // The half-pixel inset puts 1 px outlines on pixel centres, so they are drawn sharp.
  const QRectF r = QRectF(MarkRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool down = isDown();
  switch (look_) {
    case Look::kPrimary:
    case Look::kSecondary: {
      const bool primary = look_ == Look::kPrimary;
      QColor top, bottom;
      if (!isEnabled()) {
        top = bottom = primary ? colors::kDisabled : colors::kSecondaryFill;
      } else if (down) {
        top = bottom = primary ? colors::kPrimaryDown : colors::kSecondaryDown;
      } else if (hovered_) {
        top = primary ? colors::kPrimaryHover.lighter(104) : colors::kSecondaryHover;
        bottom = primary ? colors::kPrimaryHover : colors::kSecondaryHover;
      } else {
        top = primary ? colors::kPrimary.lighter(112) : QColor(250, 251, 253);
        bottom = primary ? colors::kPrimary : colors::kSecondaryFill;
      }
      QLinearGradient g(r.topLeft(), r.bottomLeft());
      g.setColorAt(0, top);
      g.setColorAt(1, bottom);
      // The radius is at most 6, or half the height for short buttons; a 10 px high face gets
      // radius 5 and becomes a pill.
      const qreal radius = qMin<qreal>(6.0, r.height() / 2);
      // Only the secondary face has a border line.
      p.setPen(primary ? Qt::NoPen : QPen(colors::kBorder, 1));
      p.setBrush(g);
      p.drawRoundedRect(r, radius, radius);
      break;
    }
    case Look::kRadio: {
      // The ring is 2 px smaller than the mark; the checked dot is inset 27% of that on every
      // side, which leaves 46% of the ring's size.
      const qreal d = qMin(r.width(), r.height()) - 2;
      const QRectF c(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
      p.setPen(QPen(isChecked() ? colors::kPrimary : colors::kDisabled.darker(115), 1.5));
      p.setBrush(Qt::white);
      p.drawEllipse(c);
      if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors::kPrimary);
        p.drawEllipse(c.adjusted(d * 0.27, d * 0.27, -d * 0.27, -d * 0.27));
      }
      break;
    }
    case Look::kClose: {
      // The close face is transparent until hovered, then red behind a white cross whose arms
      // reach 20% of the smaller side from the centre.
      const QColor c = hovered_ ? QColor(232, 17, 35) : QColor(0, 0, 0, 0);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRoundedRect(r, 4, 4);
      const qreal half = qMin(r.width(), r.height()) * 0.2;
      const QPointF mid = r.center();
      QPen pen(hovered_ ? Qt::white : palette().color(QPalette::WindowText), 1.5);
      pen.setCapStyle(Qt::RoundCap);
      p.setPen(pen);
      p.drawLine(mid + QPointF(-half, -half), mid + QPointF(half, half));
      p.drawLine(mid + QPointF(half, -half), mid + QPointF(-half, half));
      break;
    }
    // A picture look draws nothing of its own when it has no picture.
    case Look::kPicture:
      break;
  }
}

void TImageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPixmap* pic = &normal_;
  // Order of choice: the disabled picture while disabled, the pressed picture while pressed, the
  // hover picture while hovered or pressed, otherwise the normal one; a state with no picture
  // falls through to the next.
  if (!isEnabled() && !disabled_.isNull()) pic = &disabled_;
  else if (isEnabled() && isDown() && !down_.isNull()) pic = &down_;
  else if (isEnabled() && (hovered_ || isDown()) && !hover_.isNull()) pic = &hover_;

  if (pic->isNull()) {
    DrawFace(p);
  } else {
    // A disabled button without a disabled picture shows its chosen picture at 45% opacity.
    if (!isEnabled() && disabled_.isNull()) p.setOpacity(0.45);
    p.drawPixmap(MarkRect(), *pic);
    p.setOpacity(1.0);
  }
  if (!text().isEmpty()) {
    QColor fg = colors::kTextOnBrand;
    // Text is white by default; a drawn secondary face gets dark text, or grey when disabled.
    // Picture and radio looks use the palette's text colour.
    if (look_ == Look::kSecondary && pic->isNull()) fg = isEnabled() ? colors::kText : colors::kTextSecondary;
    if (look_ == Look::kPicture || look_ == Look::kRadio) fg = palette().color(QPalette::WindowText);
    p.setPen(fg);
    p.setFont(font());
    // When the mark is narrower than the button, the caption starts 5 px right of it.
    if (MarkRect() != rect()) {
      p.drawText(rect().adjusted(MarkRect().width() + 5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                 text());
    } else {
      p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
  }
  // The focus ring shows once the keyboard has moved the focus.
  if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    // Drawn faces get a ring with the face's 6 px corners; pictures and radio buttons get a pill
    // ring of half the height less 1.
    const qreal radius = pic->isNull() && look_ != Look::kRadio ? 6.0 : height() / 2.0 - 1;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colors::kFocusRing, 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    p.setPen(QPen(Qt::white, 1));
    // The white inner line lies 1.5 px inside the dark ring, so the focus shows on blue faces as
    // well as on white.
    p.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), radius - 1.5, radius - 1.5);
  }
}

}  // namespace controls
