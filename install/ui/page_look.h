// Small helpers the pages share for their look: pictures from the skin with
// the built-in look as fallback, title texts, the close mark.
#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

namespace controls {
class TImageButton;
}

namespace install::ui {

// The space between a page's lowest control and the window's edge: a button
// closer to it looks cut off, most of all where the system's shadow meets it.
constexpr int kPageBottomMargin = 12;

// Loads a picture file into a label; false (label unchanged) when the file is
// empty, missing or unreadable.
bool LoadPicture(QLabel* label, const QString& file);
// A label's font size in pixels, weight and colour.
void SetTextStyle(QWidget* w, int pixelSize, const QColor& color, bool bold = false);
// The close mark of a page header.
void SetupCloseMark(controls::TImageButton* button, const QColor& markColor);
// Normal and up pictures from one file, the hover picture from another (each
// only if the file exists).
void SetButtonPictures(controls::TImageButton* button, const QString& normal, const QString& hover);

}  // namespace install::ui
