/*
 * Builds the product list as rows inside a scroll area's body widget. Each row is a fixed-height
 * line widget holding a check box, an optional installed mark and a stretch. rows_ keeps the rows
 * in order, so a row's index in rows_ is the index the signals carry. Toggles are forwarded as
 * rowToggled, and an event filter on the marks turns pointer enter and leave into markEntered and
 * markLeft.
 */
#include "install/ui/product_rows.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "install/controls/colors.h"

namespace install::ui {

namespace cc = controls::colors;

namespace {

constexpr int kRowHeight = 30;
constexpr int kNameWidth = 250;  // the check box and the name
constexpr int kMarkSize = 16;

// The installed mark: a small green disc with a tick, drawn for screens
// scaled up to 2x.
QPixmap InstalledMark() {
  // The pixmap has twice the pixels and a device pixel ratio of 2, so it is 16 by 16 logical
  // pixels and stays sharp at 2x.
  QPixmap pm(kMarkSize * 2, kMarkSize * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(cc::kSuccess);
  // The coordinates are logical: a 14-pixel disc inset 1 pixel inside the 16-pixel mark.
  p.drawEllipse(QRectF(1, 1, 14, 14));
  p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(4.5, 8.2), QPointF(7, 10.6), QPointF(11.5, 5.5)}));
  return pm;
}

}  // namespace

// body_ starts without a parent; setWidget below hands it to the scroll area. layout_ is built on
// body_, so it is body_'s layout.
TProductRows::TProductRows(QWidget* parent) : QScrollArea(parent), body_(new QWidget), layout_(new QVBoxLayout(body_)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With a resizable widget the body follows the viewport's width, and the horizontal bar is never
  // needed.
  setWidgetResizable(true);
  setStyleSheet(
      "QScrollArea { border: 1px solid #DDE3EB; border-radius: 6px; background: #FBFCFE; }"
      "#productRowsBody { background: transparent; }");
  body_->setObjectName("productRowsBody");
  layout_->setContentsMargins(6, 4, 6, 4);
  layout_->setSpacing(0);
  // The stretch is the layout's last item from the start; AddRow always inserts before it.
  layout_->addStretch(1);
  setWidget(body_);
  // The viewport paints no background of its own.
  viewport()->setAutoFillBackground(false);
}

void TProductRows::Clear() {
  // Deleting a line widget also deletes its check box and mark. The stretch stays, and the next
  // AddRow starts again at row 0 because count() reads rows_.
  for (const Row& r : rows_) delete r.line;
  rows_.clear();
}

void TProductRows::AddRow(const QString& name, bool installed) {
  auto* line = new QWidget(body_);
  line->setFixedHeight(kRowHeight);
  auto* h = new QHBoxLayout(line);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  auto* box = new QCheckBox(name, line);
  box->setFixedWidth(kNameWidth);
  h->addWidget(box);
  QLabel* mark = nullptr;
  if (installed) {
    // The mark picture is drawn once, on the first installed row, and every later mark shows the
    // same pixmap.
    static const QPixmap picture = InstalledMark();
    mark = new QLabel(line);
    mark->setPixmap(picture);
    mark->setFixedSize(kMarkSize + 4, kRowHeight);
    mark->setAlignment(Qt::AlignCenter);
    mark->setAccessibleName(QStringLiteral("已安装"));
    // Enter and leave events of the mark reach this object's eventFilter.
    mark->installEventFilter(this);
    h->addWidget(mark);
  }
  h->addStretch(1);
  // count() before the push_back is the index this row gets, and the lambda keeps it by value.
  const int row = count();
  connect(box, &QAbstractButton::toggled, this, [this, row] { emit rowToggled(row); });
  // Before the stretch that keeps the rows at the top.
  layout_->insertWidget(layout_->count() - 1, line);
  rows_.push_back({line, box, mark});
}

void TProductRows::SetRowLook(int row, bool available, const QString& tip) {
  QCheckBox* b = box(row);
  QPalette pal = b->palette();
  // Only the text colour changes; the box stays enabled and its check state is untouched.
  pal.setColor(QPalette::WindowText, available ? cc::kText : cc::kTextSecondary);
  b->setPalette(pal);
  b->setToolTip(tip);
}

void TProductRows::FocusFirst() {
  // Nothing happens when there are no rows or the list is not visible.
  if (!rows_.empty() && isVisible()) rows_.front().box->setFocus();
}

bool TProductRows::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
    // The loop finds the row whose mark was watched. A row without a mark has a null mark, which
    // never matches.
    for (int i = 0; i < count(); ++i) {
      QLabel* m = rows_[size_t(i)].mark;
      if (m != watched) continue;
      // The hint point is 4 pixels right of the mark, at its top, in global coordinates.
      if (e->type() == QEvent::Enter) emit markEntered(i, m->mapToGlobal(QPoint(m->width() + 4, 0)));
      else emit markLeft();
    }
  }
  // The event is always passed on, never consumed here.
  return QScrollArea::eventFilter(watched, e);
}

}  // namespace install::ui
