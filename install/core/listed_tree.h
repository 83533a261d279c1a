// The tree that unpacking a package's archives would make in its work folder,
// learnt from the archives' listings alone. An uninstall needs the names of
// the package's files, never their contents: it walks this tree instead of
// unpacking the package again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "install/services/archive_extract.h"

namespace install {

class TListedTree {
 public:
  TListedTree();
  ~TListedTree();
  TListedTree(TListedTree&&) noexcept;
  TListedTree& operator=(TListedTree&&) noexcept;

  // Adds one listed entry (archives in the order they are unpacked, each in
  // its own order). Names meet as they would on the disk of the layer: one
  // spelt in another case joins the entry made first, the trailing dots and
  // blanks that a name loses on disk are dropped. A name that is a file in one
  // place and a folder in another is an error (unpacking could not make both):
  // the message, else empty.
  std::string Add(const ArchiveListEntry& entry);

  // Visits every entry, a folder's contents before the folder itself, each
  // folder's entries in the order they were first listed. folder is the
  // entry's folder relative to the tree, with a trailing backslash (empty for
  // the top). The visit stops when visit returns false.
  using Visit = std::function<bool(const std::string& folder, const std::string& name, bool isDirectory)>;
  void Walk(const Visit& visit) const;

  size_t Count() const { return count_; }

 private:
  struct Folder;
  std::unique_ptr<Folder> root_;
  size_t count_ = 0;
};

}  // namespace install
