// What unpacking an archive writes, whichever library reads it: each entry
// is planned from its header (name and link checks), and the planned steps
// are written below the destination in archive order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/files.h"

namespace install {

// What unpacking makes of one entry, decided from its header alone.
struct EntryPlan {
  enum Kind {
    kNothing,  // a link that stays inside: the host layer makes no links
    kFolder,
    kFile,
    kCopy,      // a hard link: a copy of a file written before
    kLinkData,  // a symbolic link whose target is its data: checked once read
  } kind = kNothing;
  std::string relative;  // the safe relative path (Windows form)
  std::string source;    // kCopy: the safe relative path of the entry it copies
  std::string refusal;   // set: the entry is refused with this message
};

struct EntryHeader {
  enum Type { kFile, kFolder, kOther } type = kFile;
  std::string_view name;                         // as stored
  std::optional<std::string_view> symlink;       // target, when the header names one
  bool symlinkInData = false;                    // a symbolic link whose target is its data
  std::optional<std::string_view> hardlink;      // the entry whose data it shares
};

EntryPlan PlanEntry(const EntryHeader& header);

// The refusal of a symbolic link whose target leaves the destination, or
// nothing.
std::string CheckLinkTarget(std::string_view name, const EntryPlan& plan, std::string_view target);

// The steps of one unpacking run, written below the destination in archive
// order as the reading side calls them, on its own thread. Handing the
// writes to a second thread was measured slower: each block had to be copied
// for the other thread, and 7-Zip already decodes 7z ahead on threads of its
// own while the data is written.
class Extractor {
 public:
  explicit Extractor(std::string destDir);
  ~Extractor();

  // read() does the reading and returns its failure message or nothing; the
  // first failure, of reading or writing, is the result.
  template <typename Read>
  std::string Run(Read read) {
    try {
      return read();
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  std::string Folder(const std::string& relative);
  std::string Copy(const std::string& source, const std::string& relative);
  std::string Open(const std::string& relative);
  std::string Data(int64_t offset, const void* data, size_t size);
  // size: the stored size, or -1; perm: the stored permission bits.
  std::string Close(int64_t size, unsigned perm, std::optional<platform::FileTime> written);

 private:
  // Folders made or seen during this run: a package of thousands of small
  // files puts most of them into a few folders.
  bool EnsureParent(const std::string& target);

  std::string destDir_;
  std::unordered_set<std::string> knownDirs_;
  std::optional<platform::File> out_;
  std::string target_;
  int64_t position_ = 0;
};

}  // namespace install
