// Reading archives with the 7-Zip library ("7z.dll", on this host 7z.so):
// the library is loaded by its Windows name, an archive reader is made for a
// format's class id, and every item is handed to the caller's sink, which
// decides what reaches the disk. Both the installer and the updater unpack
// their packages through this one binding, so it lies in the host layer that
// both stand on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform::seven_zip {

// The formats read through the library, each created by the class id that
// 7-Zip publishes for it. (RAR is read elsewhere: Debian's build of the
// library lists the format but carries none of its decoders.)
enum class Format { kZip, k7z };

class Library {
 public:
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library through the module loader; texts as the suite's
  // binding gives them: "Error loading library %s", "%s is not a 7z library"
  // (no CreateObject), "%s is not a Format library" (no GetHandlerProperty).
  static std::shared_ptr<Library> Load(std::string_view windowsPath, std::string& error);

  struct Exports;
  const Exports& exports() const { return *exports_; }

 private:
  Library();
  std::unique_ptr<Exports> exports_;
};

// One item of an opened archive, from its header.
struct Item {
  uint32_t index = 0;
  std::string path;  // UTF-8, as stored ('/' and '\' as the library gives them)
  bool isFolder = false;
  // A symbolic link: its target is linkTarget when the header names it,
  // else the item's data.
  bool isLink = false;
  std::string linkTarget;
  std::string hardLinkTarget;  // a hard link: the item whose data it shares
  bool encrypted = false;
  std::optional<uint64_t> size;
  std::optional<FileTime> written;
  uint32_t attributes = 0;           // Windows attributes
  std::optional<uint32_t> posixMode;  // st_mode, when the archive keeps one

  // Zip only, for reading an item's data without the library: the method as
  // the library names it ("Store", "Deflate:Fast", ...), where the item's
  // local header lies in the file, the packed size and the CRC.
  std::string method;
  std::optional<uint64_t> headerOffset;
  std::optional<uint64_t> packSize;
  std::optional<uint32_t> crc;
};

// The library's words for an item it could not read, "CRC failed : a.txt",
// also for an item read without it.
enum class ItemFault { kDataError = 2, kCrcError = 3, kUnexpectedEnd = 5 };
std::string ItemFaultText(ItemFault fault, std::string_view path);

// What an extraction does with each item, called in archive order, one item
// at a time (the library may call from a thread of its own). A non-empty
// return is an error message and ends the extraction.
class ItemSink {
 public:
  virtual ~ItemSink() = default;
  // wantData false: the item's data is not asked for (folders, skipped items).
  virtual std::string Begin(const Item& item, bool& wantData) = 0;
  virtual std::string Data(const Item& item, const void* data, size_t size) = 0;
  // The item's data was read whole and checked.
  virtual std::string End(const Item& item) = 0;
};

class Archive {
 public:
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Opens a file through the host layer with the reader of one format; a
  // file of another format fails cleanly. No password is ever given: an
  // archive whose headers are encrypted fails here with a text that says so.
  static std::unique_ptr<Archive> Open(std::shared_ptr<Library> library, Format format, std::string_view path,
                                       std::string& error);

  const std::vector<Item>& items() const { return items_; }

  // Every item, in archive order, through the sink. An encrypted item ends
  // the run before its data is asked for.
  bool Extract(ItemSink& sink, std::string& error);
  // The items of the given indices (Item::index, in archive order) alone.
  bool Extract(const std::vector<uint32_t>& indices, ItemSink& sink, std::string& error);

  struct Handler;

 private:
  Archive();
  std::shared_ptr<Library> library_;
  std::unique_ptr<Handler> handler_;
  std::vector<Item> items_;
  std::vector<const Item*> byIndex_;  // the items by Item::index, made at the first extraction
};

}  // namespace platform::seven_zip
