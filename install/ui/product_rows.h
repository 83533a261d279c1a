// TProductRows: the custom page's product list, one row per product: a check
// box that carries the product's name and, for an installed product, the
// installed mark beside it. Each row is a real check box, so that the mouse,
// the keyboard and the accessibility bus all tick and untick it: the cells of
// a list view answer a screen reader's Toggle by selecting the row, which
// leaves the tick where it was.
#pragma once

#include <QScrollArea>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace install::ui {

class TProductRows : public QScrollArea {
  Q_OBJECT
 public:
  explicit TProductRows(QWidget* parent = nullptr);

  void Clear();
  // A row at the end; an installed product's row shows the mark.
  void AddRow(const QString& name, bool installed);
  int count() const { return int(rows_.size()); }
  QCheckBox* box(int row) const { return rows_[size_t(row)].box; }
  // The installed mark of the row, or null.
  QLabel* mark(int row) const { return rows_[size_t(row)].mark; }
  // A row the operation may not take shows greyed, with the reason as its tip.
  void SetRowLook(int row, bool available, const QString& tip);
  // The first row takes the focus, where the page's keyboard user starts.
  void FocusFirst();

 signals:
  void rowToggled(int row);
  // The pointer is over the installed mark of the row; at is the global
  // point right of the mark where a hint may show.
  void markEntered(int row, QPoint at);
  void markLeft();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  struct Row {
    QWidget* line;
    QCheckBox* box;
    QLabel* mark;
  };
  QWidget* body_;
  QVBoxLayout* layout_;
  std::vector<Row> rows_;
};

}  // namespace install::ui
