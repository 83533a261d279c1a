// The yardstick: a Qt program that shows one label and ends when it is painted.
#include <QApplication>
#include <QEvent>
#include <QLabel>

namespace {
class PaintedOnce : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return QObject::eventFilter(o, e);
  }
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel label(QStringLiteral("正在启动"));
  PaintedOnce filter;
  label.installEventFilter(&filter);
  label.show();
  return app.exec();
}
