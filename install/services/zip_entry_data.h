// Reading the data of a zip item straight from the package file, for the
// two methods nearly every zip package uses: Store, and Deflate with zlib.
// The 7-Zip library still opens and lists the archive, and reads every other
// method (Deflate64, BZip2, LZMA, PPMd). zlib inflates in less than half the
// instructions of the library's Deflate decoder, and a stored item goes from
// the read block to the file without a copy: unpacking a zip package is then
// no slower than bsdtar (bench/archives).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "platform/files.h"
#include "platform/seven_zip.h"

namespace install {

class ZipEntryReader {
 public:
  // file: the open package.
  explicit ZipEntryReader(platform::File& file);
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  // Where the item's data starts, when this reader can read it: an item
  // stored or deflated, not encrypted, whose local header agrees with the
  // listing. Otherwise the library reads it.
  std::optional<int64_t> Locate(const platform::seven_zip::Item& item);

  // The item's data in blocks through data (a non-empty return ends the
  // read with that message), checked against its size and CRC; a fault is
  // worded as the library words it.
  using DataFn = std::function<std::string(const void* data, size_t size)>;
  std::string Read(const platform::seven_zip::Item& item, int64_t dataStart, const DataFn& data);

 private:
  // The bytes of the file at offset, at least want of them (want <= the
  // window) unless the file ends first; the window is refilled at offset
  // when it does not hold them.
  std::string_view At(int64_t offset, size_t want);

  platform::File& file_;
  std::vector<char> window_;
  int64_t windowStart_ = 0;
  size_t windowSize_ = 0;
  std::vector<char> out_;  // inflated data
  z_stream inflater_{};
  bool inflaterReady_ = false;
};

}  // namespace install
