// The base of the installer's main windows: borderless, white, on top of
// other windows once shown, with a drop shadow bound to it. Pictures in the
// window's header ask it to be dragged by sending it a drag request; it
// answers only in its normal state (not minimised or maximised).
#pragma once

#include <QEvent>
#include <QWidget>

namespace controls {

class TFormShadow;

// The request a header picture sends to its window (the installer's private
// drag message, WM_USER + 0x200).
inline constexpr QEvent::Type kDragRequestEvent = QEvent::Type(QEvent::User + 0x200);

// Sends the drag request to the top-level window of the widget.
void RequestWindowDrag(QWidget* from);

// Makes a widget (a picture) start a window drag on a left mouse press.
void MakeDragHandle(QWidget* picture);

class TBorderlessWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TBorderlessWindow(QWidget* parent = nullptr, Qt::WindowFlags extra = {});
  ~TBorderlessWindow() override;

  TFormShadow* shadow() const { return shadow_; }
  // How many drag requests started a system move (for the window's tests).
  int dragsStarted() const { return dragsStarted_; }

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  TFormShadow* shadow_;
  int dragsStarted_ = 0;
};

}  // namespace controls
