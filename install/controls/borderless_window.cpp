/*
 * Implements the borderless window and the drag handles that move it. A picture made a drag handle
 * gets a filter that, on a left press, sends kDragRequestEvent to its top-level window. The window
 * answers by asking the window system to move it, but only in its normal state, and counts each
 * move it starts. The constructor makes the window white and creates its shadow.
 */
#include "install/controls/borderless_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include "install/controls/drop_shadow.h"

namespace controls {

namespace {

class DragHandleFilter : public QObject {
 public:
  using QObject::QObject;
  // Returns the base result, so the press still reaches the picture after the drag request has
  // been sent.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      RequestWindowDrag(static_cast<QWidget*>(watched));
    }
    return QObject::eventFilter(watched, e);
  }
};

}  // namespace

void RequestWindowDrag(QWidget* from) {
  // A null widget sends nothing.
  if (!from) return;
  QEvent request(kDragRequestEvent);
  // sendEvent delivers at once, so the move starts while the press is still being handled.
  QApplication::sendEvent(from->window(), &request);
}

// The filter is a child of the picture and is deleted with it.
void MakeDragHandle(QWidget* picture) { picture->installEventFilter(new DragHandleFilter(picture)); }

TBorderlessWindow::TBorderlessWindow(QWidget* parent, Qt::WindowFlags extra)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | extra) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  shadow_ = new TFormShadow(this);
}

// The shadow is its own top-level window without a parent, so the window deletes it here.
TBorderlessWindow::~TBorderlessWindow() { delete shadow_; }

bool TBorderlessWindow::event(QEvent* e) {
  if (e->type() == kDragRequestEvent) {
    if (windowState() == Qt::WindowNoState) {
      ++dragsStarted_;
      if (QWindow* w = windowHandle()) w->startSystemMove();
    }
    // The request is consumed even when the window is minimised, maximised or full-screen and does
    // not move.
    return true;
  }
  return QWidget::event(e);
}

// Shown, the window stays on top of all windows (its flags) and comes to the
// front now.
void TBorderlessWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  raise();
  activateWindow();
}

}  // namespace controls
