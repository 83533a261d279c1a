// The skin's pictures, read once and, where it helps, off the user-interface
// thread: a window about to be built names the pictures of its first page, a
// worker decodes them while Qt starts and the widgets are made, and the page
// then takes them ready. A picture asked for later is decoded on the spot.
// Decoded pictures stay in Qt's pixmap cache, keyed by file, size and time,
// so a picture used twice (a button's normal and pressed state) is read once.
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

namespace controls {

// Starts decoding the picture files (host paths) on a worker, in the order
// given. Only once the application object exists: Qt's plug-in paths, which
// the image reader consults, are not safe to read while it is being built.
void PrefetchPictures(const QStringList& files);

// The picture in a file (a host path): a null pixmap when the name is empty,
// the file is missing or it holds no picture that can be read. Waits for the
// worker when it is still decoding that file. User-interface thread only.
QPixmap ReadPicture(const QString& file);

}  // namespace controls
