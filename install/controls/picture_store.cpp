#include "install/controls/picture_store.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPixmapCache>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace controls {

namespace {

// Pictures named for decoding and, once the worker is done with one, its image.
struct Prefetched {
  std::mutex lock;
  std::condition_variable decoded;
  std::map<QString, std::optional<QImage>> images;
  std::thread worker;

  ~Prefetched() {
    if (worker.joinable()) worker.join();
  }
};

Prefetched& State() {
  static Prefetched state;
  return state;
}

QImage Decode(const QString& file) {
  QImage image;
  // A ".png" is read as PNG at once: guessing the format from the content
  // loads every image format plug-in and the libraries behind them first.
  if (file.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    image = reader.read();
  }
  if (image.isNull()) image = QImageReader(file).read();
  // The form a pixmap keeps, made here rather than on the user-interface thread.
  if (image.format() == QImage::Format_ARGB32) image.convertTo(QImage::Format_ARGB32_Premultiplied);
  return image;
}

// Takes the worker's image of a file named for prefetching, waiting for it
// when it is not decoded yet; false when the file was never named.
bool TakePrefetched(const QString& file, QImage& image) {
  Prefetched& state = State();
  std::unique_lock<std::mutex> guard(state.lock);
  auto it = state.images.find(file);
  if (it == state.images.end()) return false;
  state.decoded.wait(guard, [&] { return it->second.has_value(); });
  image = std::move(*it->second);
  state.images.erase(it);
  return true;
}

}  // namespace

void PrefetchPictures(const QStringList& files) {
  Prefetched& state = State();
  if (state.worker.joinable()) state.worker.join();
  QStringList named;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    for (const QString& file : files) {
      if (file.isEmpty() || state.images.count(file)) continue;
      state.images.emplace(file, std::nullopt);
      named << file;
    }
  }
  if (named.isEmpty()) return;
  state.worker = std::thread([&state, named] {
    for (const QString& file : named) {
      QImage image = Decode(file);
      std::lock_guard<std::mutex> guard(state.lock);
      state.images[file] = std::move(image);
      state.decoded.notify_all();
    }
  });
}

QPixmap ReadPicture(const QString& file) {
  if (file.isEmpty()) return {};
  const QFileInfo info(file);
  if (!info.isFile()) return {};
  const QString key = QLatin1String("nv-picture:") + info.absoluteFilePath() + QLatin1Char(':') +
                      QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char(':') +
                      QString::number(info.size());
  QPixmap picture;
  if (QPixmapCache::find(key, &picture)) return picture;
  QImage image;
  if (!TakePrefetched(file, image)) image = Decode(file);
  picture = QPixmap::fromImage(std::move(image));
  if (!picture.isNull()) QPixmapCache::insert(key, picture);
  return picture;
}

}  // namespace controls
