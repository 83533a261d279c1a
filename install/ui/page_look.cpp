/*
 * Qt helpers for the pages' look: they put a picture from the picture store into a label, set a
 * widget's font size, weight and text colour, and give an image button the close look or its
 * normal, down and hover pictures.
 */
#include "install/ui/page_look.h"

#include <QLabel>
#include <QPixmap>

#include "install/controls/image_button.h"
#include "install/controls/picture_store.h"

namespace install::ui {

bool LoadPicture(QLabel* label, const QString& file) {
  const QPixmap p = controls::ReadPicture(file);
  // On a null pixmap the function returns before touching the label, so the label keeps whatever
  // it showed.
  if (p.isNull()) return false;
  label->setPixmap(p);
  return true;
}

void SetTextStyle(QWidget* w, int pixelSize, const QColor& color, bool bold) {
  QFont f = w->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  w->setFont(f);
  QPalette pal = w->palette();
  // Both roles are set so that plain labels, which use WindowText, and text-entry widgets, which
  // use Text, take the colour.
  pal.setColor(QPalette::WindowText, color);
  pal.setColor(QPalette::Text, color);
  w->setPalette(pal);
}

void SetupCloseMark(controls::TImageButton* button, const QColor& markColor) {
  button->setLook(controls::TImageButton::Look::kClose);
  QPalette pal = button->palette();
  pal.setColor(QPalette::WindowText, markColor);
  button->setPalette(pal);
  // TabFocus lets the keyboard reach the button while a mouse click does not move the focus to it.
  button->setFocusPolicy(Qt::TabFocus);
}

void SetButtonPictures(controls::TImageButton* button, const QString& normal, const QString& hover) {
  button->LoadNormal(normal);
  // The pressed picture is the normal one, so a press shows no change of picture.
  button->LoadDown(normal);
  button->LoadHover(hover);
}

}  // namespace install::ui
