// The start-up splash: a small borderless card with the product mark, a
// status text and a running bar, shown while the main window is built.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace controls {

class TSplash : public QWidget {
  Q_OBJECT
 public:
  explicit TSplash(QWidget* parent = nullptr);
  void setStatus(const QString& text);
  QString status() const;
  // Shows the card centred on the screen and paints it at once.
  void ShowNow();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* status_;
  QTimer* timer_;
  int phase_ = 0;
};

}  // namespace controls
