#include "install/ui/page_look.h"

#include <QFile>
#include <QLabel>
#include <QPixmap>

#include "install/controls/image_button.h"

namespace install::ui {

bool LoadPicture(QLabel* label, const QString& file) {
  if (file.isEmpty() || !QFile::exists(file)) return false;
  QPixmap p;
  if (!p.load(file)) return false;
  label->setPixmap(p);
  return true;
}

void SetTextStyle(QWidget* w, int pixelSize, const QColor& color, bool bold) {
  QFont f = w->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  w->setFont(f);
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, color);
  pal.setColor(QPalette::Text, color);
  w->setPalette(pal);
}

void SetupCloseMark(controls::TImageButton* button, const QColor& markColor) {
  button->setLook(controls::TImageButton::Look::kClose);
  QPalette pal = button->palette();
  pal.setColor(QPalette::WindowText, markColor);
  button->setPalette(pal);
  button->setFocusPolicy(Qt::TabFocus);
}

void SetButtonPictures(controls::TImageButton* button, const QString& normal, const QString& hover) {
  button->LoadNormal(normal);
  button->LoadDown(normal);
  button->LoadHover(hover);
}

}  // namespace install::ui
