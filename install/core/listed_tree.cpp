#include "install/core/listed_tree.h"

#include <fmt/printf.h>

#include "platform/text.h"

namespace install {

struct TListedTree::Folder {
  struct Entry {
    std::string name;
    std::unique_ptr<Folder> folder;  // set for a folder
  };
  std::vector<Entry> entries;                       // in the order first listed
  std::unordered_map<std::string, size_t> byFolded;  // folded name -> index in entries

  bool Walk(const std::string& path, const Visit& visit) const {
    for (const Entry& e : entries) {
      if (e.folder && !e.folder->Walk(path + e.name + "\\", visit)) return false;
      if (!visit(path, e.name, e.folder != nullptr)) return false;
    }
    return true;
  }
};

namespace {

// The name a component takes on disk: the layer drops a last name's trailing
// dots and blanks, and one trailing dot of a folder named before it.
std::string DiskName(std::string name, bool last) {
  if (last) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  } else if (name.size() > 1 && name.back() == '.' && name[name.size() - 2] != '.') {
    name.pop_back();
  }
  return name;
}

}  // namespace

TListedTree::TListedTree() : root_(std::make_unique<Folder>()) {}
TListedTree::~TListedTree() = default;
TListedTree::TListedTree(TListedTree&&) noexcept = default;
TListedTree& TListedTree::operator=(TListedTree&&) noexcept = default;

std::string TListedTree::Add(const ArchiveListEntry& entry) {
  const std::vector<std::string> parts = platform::Split(entry.path, '\\');
  Folder* folder = root_.get();
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const bool wantFolder = !last || entry.isDirectory;
    const std::string name = DiskName(parts[i], last);
    if (name.empty()) return fmt::sprintf("拒绝解压条目[%s]: 名称无效", entry.path);
    auto [it, added] = folder->byFolded.try_emplace(platform::FoldName(name), folder->entries.size());
    if (added) {
      folder->entries.push_back({name, wantFolder ? std::make_unique<Folder>() : nullptr});
      ++count_;
    }
    Folder::Entry& e = folder->entries[it->second];
    if (wantFolder != (e.folder != nullptr))
      return fmt::sprintf("拒绝解压条目[%s]: [%s]既是文件又是文件夹", entry.path, e.name);
    folder = e.folder.get();
  }
  return {};
}

void TListedTree::Walk(const Visit& visit) const { root_->Walk(std::string(), visit); }

}  // namespace install
