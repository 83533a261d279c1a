/*
 * Builds a fixed 300 by 120 card: the gradient, the mark, the title and the track are painted by
 * hand, and the status text sits in a child label. A 40 ms timer advances phase_ and repaints,
 * which moves the segment along the track. ShowNow centres the card on the primary screen, starts
 * the timer and handles pending non-input events once, so the card is painted before its caller
 * goes on with building the main window.
 */
#include "install/controls/splash.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "install/controls/colors.h"

namespace controls {

TSplash::TSplash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("splash");
  setFixedSize(300, 120);
  status_ = new QLabel(this);
  status_->setObjectName("lblSplashStatus");
  status_->setGeometry(24, 66, 252, 22);
  QPalette pal = status_->palette();
  pal.setColor(QPalette::WindowText, colors::kTextOnBrand);
  status_->setPalette(pal);
  timer_ = new QTimer(this);
  timer_->setInterval(40);
  connect(timer_, &QTimer::timeout, this, [this] {
    // phase_ steps by 4 from 0 up to 396 and wraps, so one sweep is 100 ticks, about four seconds
    // at 40 ms.
    phase_ = (phase_ + 4) % 400;
    update();
  });
}

void TSplash::setStatus(const QString& text) {
  status_->setText(text);
  // The accessible name follows the status, so assistive tools are given the same text as the
  // label.
  setAccessibleName(text);
}

QString TSplash::status() const { return status_->text(); }

void TSplash::ShowNow() {
  if (const QScreen* s = QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - rect().center());
  show();
  timer_->start();
  repaint();
  // User input events stay queued; only paints and other pending events are handled here.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TSplash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, width(), height());
  g.setColorAt(0, colors::kBrandTop);
  g.setColorAt(1, colors::kBrandBottom);
  p.fillRect(rect(), g);
  // The mark: a rounded square with a tick, the suite's sign of a filed return.
  const QRectF mark(24, 22, 32, 32);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 235));
  p.drawRoundedRect(mark, 8, 8);
  QPen tick(colors::kBrandTop, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(tick);
  p.drawPolyline(QPolygonF({QPointF(31, 38), QPointF(37.5, 44.5), QPointF(49, 31)}));
  QFont f = font();
  f.setPixelSize(18);
  f.setBold(true);
  p.setFont(f);
  p.setPen(colors::kTextOnBrand);
  p.drawText(QRectF(66, 22, 220, 32), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("诺瓦税务 安装程序"));
  // A running segment on a thin track.
  const QRectF track(24, 96, 252, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 60));
  p.drawRoundedRect(track, 1.5, 1.5);
  // The segment's left edge runs from 80 px before the track to its right end: the span is 252 +
  // 80 = 332, so phase 200 gives x = 24 + 166 - 80 = 110.
  const qreal x = track.left() + (track.width() + 80) * (phase_ / 400.0) - 80;
  p.setBrush(QColor(255, 255, 255, 220));
  // The left edge is held at the track's start and the width is cut at its right end (276), so at
  // phase 396, x is about 272.7 and only about 3 px are drawn.
  p.drawRoundedRect(QRectF(qMax(track.left(), x), track.top(), qMin(80.0, track.right() - qMax(track.left(), x)), 3), 1.5, 1.5);
}

}  // namespace controls
