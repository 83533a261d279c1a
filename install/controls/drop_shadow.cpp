/*
 * Implements the shadow window. An event filter on its form places the shadow over the form's
 * frame plus a margin on each move or resize. When the form is shown, the shadow shows only if an
 * X11 compositing manager owns its selection, and it hides with the form. Painting clears the
 * whole window to transparent, then draws thin rings around the form's rectangle whose alpha falls
 * towards the outside.
 */
#include "install/controls/drop_shadow.h"

#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <string>

namespace controls {

TFormShadow::TFormShadow(QWidget* form)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      form_(form) {
  setObjectName("formShadow");
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  form->installEventFilter(this);
  // The shadow deletes itself once its form is gone; until then form_, a QPointer, reads null, so
  // Follow does nothing.
  connect(form, &QObject::destroyed, this, &QObject::deleteLater);
}

TFormShadow::~TFormShadow() = default;

bool TFormShadow::DisplayComposites() {
  // Only the xcb platform is checked; on any other platform the shadow is never shown.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return false;
  xcb_connection_t* c = x11->connection();
  // A compositing manager owns the selection _NET_WM_CM_S<screen>.
  const std::string name = "_NET_WM_CM_S0";
  auto cookie = xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str());
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!atom) return false;
  auto ownerCookie = xcb_get_selection_owner(c, atom->atom);
  // The atom is copied out before its reply is freed.
  free(atom);
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, ownerCookie, nullptr);
  const bool composited = owner && owner->owner != XCB_NONE;
  free(owner);
  return composited;
}

void TFormShadow::Follow() {
  if (!form_) return;
  // Margins are 14 px left and right, 12 px above and 18 px below, so the shadow sits lower than
  // the form and shows more under it.
  setGeometry(form_->frameGeometry().adjusted(-kRadius, -kRadius + 2, kRadius, kRadius + 4));
}

bool TFormShadow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        Follow();
        break;
      case QEvent::Show:
        if (DisplayComposites()) {
          Follow();
          show();
          // The form is raised after the shadow is shown, so the shadow stays behind it.
          form_->raise();
        }
        break;
      case QEvent::Hide:
        hide();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TFormShadow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Source mode replaces the old pixels, which clears the previous frame on the translucent
  // window.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Concentric rounded rectangles with falling alpha approximate a blur.
  const QRectF inner = QRectF(rect()).adjusted(kRadius, kRadius - 2, -kRadius, -kRadius - 4);
  for (int i = kRadius; i > 0; --i) {
    const qreal t = qreal(i) / kRadius;
    // Alpha is 0 at i = 14 and about 29 at i = 1, so the shadow is darkest next to the form.
    const int alpha = int(34 * (1 - t) * (1 - t));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, alpha));
    QPainterPath path;
    path.addRoundedRect(inner.adjusted(-i, -i, i, i), i + 2, i + 2);
    // The inner rectangle is one pixel smaller, and the path fills only between the two, so each
    // ring is about 1 px wide and the rings do not overlap.
    path.addRoundedRect(inner.adjusted(-i + 1, -i + 1, i - 1, i - 1), i + 1, i + 1);
    p.drawPath(path);
  }
}

}  // namespace controls
