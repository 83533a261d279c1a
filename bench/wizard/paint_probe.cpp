// Preloaded into a Qt program (LD_PRELOAD) to end it as soon as its first
// window other than a splash screen has been painted, so that a benchmark
// times the start of the real program up to its first painted page and
// nothing after it (no shutdown). The end comes through the event queue, after
// the paint has been flushed to the window.
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

class FirstPaintProbe : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!ending_ && e->type() == QEvent::Paint && o->isWidgetType() &&
        static_cast<QWidget*>(o)->window()->windowType() != Qt::SplashScreen) {
      ending_ = true;
      QMetaObject::invokeMethod(qApp, [] { ::_exit(0); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  bool ending_ = false;
};

void InstallProbe() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) qApp->installEventFilter(new FirstPaintProbe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
