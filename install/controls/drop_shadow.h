// A soft drop shadow for a borderless window: a separate, click-through,
// translucent window that lies just behind its form, a few pixels larger,
// and follows it on every move, resize, show and hide. It is shown only where
// the display composites translucent windows; without a compositor a
// translucent window would paint as a black frame, so the form stays alone.
#pragma once

#include <QPointer>
#include <QWidget>

namespace controls {

class TFormShadow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRadius = 14;

  explicit TFormShadow(QWidget* form);
  ~TFormShadow() override;

  // Whether the display composites translucent windows (the shadow shows).
  static bool DisplayComposites();
  void Follow();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<QWidget> form_;
};

}  // namespace controls
