/*
 * Reads stored or deflated zip items directly from the package file. Locate checks a listed item
 * against its local header and returns where its data starts. Read then streams from there through
 * a read window (At), inflating with zlib for Deflate, and hands each block to the caller. At the
 * end it checks the size and the CRC. One reader keeps one window, one output block and one
 * inflater, and reuses them for item after item.
 */
#include "install/services/zip_entry_data.h"

#include <algorithm>
#include <cstring>

namespace install {
namespace {

namespace sz = platform::seven_zip;

// Large blocks: a package's many small items are read a window at a time,
// and its large stored files pass in few system calls.
constexpr size_t kWindow = 256 << 10;
constexpr size_t kOutBlock = 128 << 10;

constexpr size_t kLocalHeaderSize = 30;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint16_t kStore = 0, kDeflate = 8;
constexpr uint16_t kEncryptedFlag = 1;

// Zip stores numbers little-endian: the bytes 0x34 0x12 give 0x1234.
uint16_t Get16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}
uint32_t Get32(const char* p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

// The zip method of the library's name for it: "Deflate" with or without its
// level ("Deflate:Fast"); not "Deflate64".
std::optional<uint16_t> MethodOf(std::string_view name) {
  if (name == "Store") return kStore;
  if (name == "Deflate" || name.starts_with("Deflate:")) return kDeflate;
  return std::nullopt;
}

}  // namespace

ZipEntryReader::ZipEntryReader(platform::File& file) : file_(file), window_(kWindow) {}

ZipEntryReader::~ZipEntryReader() {
  if (inflaterReady_) inflateEnd(&inflater_);
}

std::string_view ZipEntryReader::At(int64_t offset, size_t want) {
  const int64_t end = windowStart_ + static_cast<int64_t>(windowSize_);
  // The window is refilled only when the wanted range lies outside it. The refill starts at
  // offset, so the reads that follow usually hit the window.
  if (offset < windowStart_ || offset + static_cast<int64_t>(want) > end) {
    const int64_t got = file_.ReadAt(offset, window_.data(), window_.size());
    windowStart_ = offset;
    windowSize_ = got > 0 ? static_cast<size_t>(got) : 0;
  }
  const size_t from = static_cast<size_t>(offset - windowStart_);
  // The view runs to the end of the window, so it may hold far more than want, or fewer bytes near
  // the end of the file.
  return std::string_view(window_.data() + from, windowSize_ - std::min(from, windowSize_));
}

std::optional<int64_t> ZipEntryReader::Locate(const sz::Item& item) {
  const std::optional<uint16_t> method = MethodOf(item.method);
  // Method, header offset, both sizes and the CRC must all be known; otherwise the item goes to
  // the library.
  if (!method || item.encrypted || !item.headerOffset || !item.packSize || !item.size || !item.crc) return std::nullopt;
  // A stored item must have equal packed and unpacked sizes.
  if (*method == kStore && *item.packSize != *item.size) return std::nullopt;
  const int64_t at = static_cast<int64_t>(*item.headerOffset);
  if (at < 0) return std::nullopt;
  const std::string_view header = At(at, kLocalHeaderSize);
  if (header.size() < kLocalHeaderSize || Get32(header.data()) != kLocalHeaderSignature) return std::nullopt;
  // Bit 0 of the flags at offset 6 marks encryption, and the method at offset 8 must match the
  // listing.
  if ((Get16(header.data() + 6) & kEncryptedFlag) || Get16(header.data() + 8) != *method) return std::nullopt;
  // The data follows the 30-byte header, the name (length at offset 26) and the extra field
  // (length at offset 28). For example, a header at 1000 with a 12-byte name and 4 extra bytes
  // puts the data at 1046.
  return at + static_cast<int64_t>(kLocalHeaderSize) + Get16(header.data() + 26) + Get16(header.data() + 28);
}

std::string ZipEntryReader::Read(const sz::Item& item, int64_t dataStart, const DataFn& data) {
  const bool deflated = MethodOf(item.method) == kDeflate;
  const uint64_t packed = *item.packSize, size = *item.size;
  uLong crc = crc32(0, nullptr, 0);
  uint64_t done = 0;  // packed bytes read
  uint64_t made = 0;  // data bytes given
  if (deflated) {
    if (!inflaterReady_) {
      // Negative window bits select raw deflate with no zlib header, which is the form zip stores.
      if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) return "out of memory";
      inflaterReady_ = true;
    } else {
      // A reset reuses the state already allocated for the next item.
      inflateReset(&inflater_);
    }
    out_.resize(kOutBlock);
  }
  bool ended = !deflated;
  while (done < packed || (deflated && !ended)) {
    // Asking for one byte keeps the current window whenever the offset lies inside it.
    const std::string_view block = At(dataStart + static_cast<int64_t>(done), 1);
    // No more than the packed size is taken, so bytes of the next header are never read as data.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), packed - done));
    // Getting zero bytes before the packed size is reached means the file ended early.
    if (n == 0 && done < packed) return sz::ItemFaultText(sz::ItemFault::kUnexpectedEnd, item.path);
    done += n;
    if (!deflated) {
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(block.data()), n);
      made += n;
      if (std::string message = data(block.data(), n); !message.empty()) return message;
      continue;
    }
    inflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    inflater_.avail_in = static_cast<uInt>(n);
    do {
      inflater_.next_out = reinterpret_cast<Bytef*>(out_.data());
      inflater_.avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(&inflater_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) ended = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return sz::ItemFaultText(sz::ItemFault::kDataError, item.path);
      const size_t got = out_.size() - inflater_.avail_out;
      if (got) {
        made += got;
        // This check runs at once, so output beyond the listed size never reaches the caller.
        if (made > size) return sz::ItemFaultText(sz::ItemFault::kDataError, item.path);
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(out_.data()), got);
        if (std::string message = data(out_.data(), got); !message.empty()) return message;
      }
      // Z_BUF_ERROR means no progress was possible: the input is used up and there is still room
      // for output.
      if (rc == Z_BUF_ERROR) break;  // all of the block is taken
    } while (!ended && inflater_.avail_out == 0);
    // No input is left and the stream has not ended, so the data is cut short.
    if (n == 0 && !ended) return sz::ItemFaultText(sz::ItemFault::kUnexpectedEnd, item.path);
    // What is left of the block after the end of the stream is not data.
    done -= inflater_.avail_in;
    if (ended) break;
  }
  // A stored item checks its size here too, in case the data ended short.
  if (made != size) return sz::ItemFaultText(sz::ItemFault::kDataError, item.path);
  if (crc != *item.crc) return sz::ItemFaultText(sz::ItemFault::kCrcError, item.path);
  return {};
}

}  // namespace install
