#include "install/controls/picture_store.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPixmapCache>
#include <sys/mman.h>

#include <condition_variable>
#include <cstdint>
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

// Memory for a large decoded picture. The skin's pictures are drawn for
// screens scaled 2x, so a header is over 2 MB once decoded. Fresh memory costs
// the system a page fault for each 4 KB page written first, and for such a
// picture those hundreds of faults take longer than decoding it; a range that
// starts on a 2 MB boundary and is advised for huge pages takes one fault per
// 2 MB instead. The mapping has exactly the picture's size: only whole 2 MB
// parts become huge pages, the rest stays in small ones, so nothing is wasted.
// Null when the picture is smaller than one huge page or no memory is mapped;
// the picture then takes ordinary memory.
constexpr size_t kHugePage = size_t(2) << 20;

struct PictureMapping {
  void* base;
  size_t length;
};

QImage ImageInHugePages(const QSize& size, QImage::Format format) {
  if (format != QImage::Format_ARGB32 && format != QImage::Format_RGB32) return {};
  const size_t bytesPerLine = size_t(size.width()) * 4;
  const size_t bytes = bytesPerLine * size_t(size.height());
  if (size.isEmpty() || bytes < kHugePage) return {};
  const size_t length = (bytes + 4095) & ~size_t(4095);
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return {};
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const size_t tail = start + length + kHugePage - (aligned + length)) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* base = reinterpret_cast<uchar*>(aligned);
  ::madvise(base, length, MADV_HUGEPAGE);  // where huge pages are not offered, small ones serve
  return QImage(
      base, size.width(), size.height(), qsizetype(bytesPerLine), format,
      [](void* info) {
        auto* mapping = static_cast<PictureMapping*>(info);
        ::munmap(mapping->base, mapping->length);
        delete mapping;
      },
      new PictureMapping{base, length});
}

// The form a pixmap keeps, made here rather than on the user-interface thread.
// A picture in memory of its own is premultiplied where it lies: a converted
// copy would be fresh memory again.
void MakeReadyForDrawing(QImage& image, const uchar* ownMemory) {
  if (image.format() != QImage::Format_ARGB32) return;
  if (!ownMemory || image.constBits() != ownMemory) {
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return;
  }
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = qPremultiply(line[x]);
  }
  image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage Decode(const QString& file) {
  QImage image;
  const uchar* ownMemory = nullptr;
  // A ".png" is read as PNG at once: guessing the format from the content
  // loads every image format plug-in and the libraries behind them first.
  if (file.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    // The reader decodes into a picture of the right size and form that it
    // is given.
    image = ImageInHugePages(reader.size(), reader.imageFormat());
    ownMemory = image.constBits();
    if (!reader.read(&image)) {
      image = QImage();
      ownMemory = nullptr;
    }
  }
  if (image.isNull()) image = QImageReader(file).read();
  MakeReadyForDrawing(image, ownMemory);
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
