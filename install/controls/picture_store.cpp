#include "install/controls/picture_store.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPixmapCache>
#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// Memory for decoded pictures. The skin's pictures are drawn for screens
// scaled 2x, so a header is over 2 MB once decoded. Fresh memory costs the
// system a page fault for each 4 KB page written first, and for such pictures
// those hundreds of faults take longer than the decoding itself; a range that
// starts on a 2 MB boundary and is advised for huge pages takes one fault per
// 2 MB instead. A range is used only from 1 MB on; it covers the pictures
// exactly, or up to the next 2 MB when that adds less than 1 MB. Where huge
// pages are not offered, small ones serve. The pictures in one range share it:
// it goes with the last of them.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kWorthAHugePage = size_t(1) << 20;

struct PictureMemory {
  uchar* base;
  size_t length;
  std::atomic<int> users{0};
};

void ReleasePictureMemory(void* info) {
  auto* memory = static_cast<PictureMemory*>(info);
  if (--memory->users > 0) return;
  ::munmap(memory->base, memory->length);
  delete memory;
}

size_t PictureBytes(const QSize& size, QImage::Format format) {
  if (size.isEmpty() || (format != QImage::Format_ARGB32 && format != QImage::Format_RGB32)) return 0;
  return size_t(size.width()) * 4 * size_t(size.height());
}

PictureMemory* MapPictureMemory(size_t bytes) {
  if (bytes < kWorthAHugePage) return nullptr;
  size_t length = (bytes + 4095) & ~size_t(4095);
  if (length % kHugePage >= kWorthAHugePage) length = (length + kHugePage - 1) & ~(kHugePage - 1);
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const size_t tail = start + kHugePage - aligned) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* base = reinterpret_cast<uchar*>(aligned);
  ::madvise(base, length, MADV_HUGEPAGE);
  return new PictureMemory{base, length};
}

// An image of that size and form over the memory at offset.
QImage ImageIn(PictureMemory* memory, size_t offset, const QSize& size, QImage::Format format) {
  ++memory->users;
  return QImage(memory->base + offset, size.width(), size.height(), qsizetype(size.width()) * 4, format,
                ReleasePictureMemory, memory);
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

// A ".png" is read as PNG at once: guessing the format from the content loads
// every image format plug-in and the libraries behind them first.
std::unique_ptr<QImageReader> PngReader(const QString& file) {
  if (!file.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return nullptr;
  auto reader = std::make_unique<QImageReader>(file, "png");
  reader->setAutoDetectImageFormat(false);
  return reader;
}

// Reads the picture; memory, when not null, is an image of the size and form
// the reader gives, which it decodes into.
QImage Decode(const QString& file, QImageReader* reader, QImage memory) {
  QImage image = std::move(memory);
  const uchar* ownMemory = image.isNull() ? nullptr : image.constBits();
  if (reader && !reader->read(&image)) {
    image = QImage();
    ownMemory = nullptr;
  }
  if (image.isNull()) image = QImageReader(file).read();
  MakeReadyForDrawing(image, ownMemory);
  return image;
}

QImage Decode(const QString& file) {
  const std::unique_ptr<QImageReader> reader = PngReader(file);
  QImage memory;
  if (reader) {
    const QSize size = reader->size();
    const QImage::Format format = reader->imageFormat();
    if (PictureMemory* own = MapPictureMemory(PictureBytes(size, format))) memory = ImageIn(own, 0, size, format);
  }
  return Decode(file, reader.get(), std::move(memory));
}

// Decodes the pictures in order, each handed on as soon as it is ready. They
// share one range of memory, laid out from their sizes read up front.
template <typename HandOn>
void DecodeAll(const QStringList& files, HandOn handOn) {
  std::vector<std::unique_ptr<QImageReader>> readers;
  std::vector<size_t> offsets;
  size_t total = 0;
  for (const QString& file : files) {
    readers.push_back(PngReader(file));
    offsets.push_back(total);
    if (readers.back()) total += (PictureBytes(readers.back()->size(), readers.back()->imageFormat()) + 63) & ~size_t(63);
  }
  PictureMemory* shared = MapPictureMemory(total);
  if (shared) ++shared->users;  // ours while the pictures are laid into it
  for (int i = 0; i < files.size(); ++i) {
    QImage memory;
    if (QImageReader* reader = readers[i].get(); reader && shared) {
      const QSize size = reader->size();
      const QImage::Format format = reader->imageFormat();
      if (PictureBytes(size, format)) memory = ImageIn(shared, offsets[i], size, format);
    }
    handOn(files[i], Decode(files[i], readers[i].get(), std::move(memory)));
  }
  if (shared) ReleasePictureMemory(shared);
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
    DecodeAll(named, [&state](const QString& file, QImage image) {
      std::lock_guard<std::mutex> guard(state.lock);
      state.images[file] = std::move(image);
      state.decoded.notify_all();
    });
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
