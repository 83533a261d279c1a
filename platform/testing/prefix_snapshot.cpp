/*
 * Builds the snapshot text as one sorted line per entry below the prefix root, tagged L for
 * symbolic links, D for folders, S for shortcuts read through DecodeShellLink and F for other
 * files with a digest, followed by the exported current-user and local-machine registry roots.
 * SnapshotDiff splits two such texts into multisets of lines, so order does not matter and a
 * repeated line counts by its number of copies.
 */
#include "platform/testing/prefix_snapshot.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/shell_link.h"

namespace platform::testing {
namespace fs = std::filesystem;

namespace {

// A digest of the contents: all of a small file; of a large one (the
// programs) its size, head and tail, which any copy that went wrong changes.
std::string Digest(const fs::path& path) {
  // Up to 4 MB the whole file is hashed; a 10 MB file hashes only bytes 0 to 1 MB and 9 to 10 MB.
  constexpr uintmax_t kWhole = 4u << 20;
  constexpr size_t kPart = 1u << 20;
  const uintmax_t size = fs::file_size(path);
  std::string bytes;
  if (size <= kWhole) {
    bytes = ReadHostFile(path);
  } else {
    std::ifstream in(path, std::ios::binary);
    bytes.resize(2 * kPart);
    in.read(bytes.data(), kPart);
    in.seekg(static_cast<std::streamoff>(size - kPart));
    in.read(bytes.data() + kPart, kPart);
  }
  char text[40];
  // The hash in hex, then the size in decimal; std::hash is only required to agree within one run
  // of a program.
  std::snprintf(text, sizeof text, "%zx-%ju", std::hash<std::string>{}(bytes), size);
  return text;
}

bool IsShortcut(const fs::path& p) {
  std::string ext = p.extension().string();
  // Lowered byte by byte, so ".LNK" counts as a shortcut too.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".lnk";
}

}  // namespace

std::string SnapshotPrefix(const TempPrefix& prefix, const SnapshotSkip& skip) {
  // A std::set keeps the lines sorted, so the text does not depend on the order in which the file
  // system lists entries.
  std::set<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(prefix.root()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(prefix.root()).generic_string();
    // These are prefix matches on rel, so any name that begins with one of them is left out as
    // well.
    if (rel.rfind("registry.db", 0) == 0 || rel.rfind(".mutex", 0) == 0 || rel.rfind("dosdevices", 0) == 0 ||
        (skip && skip(rel))) {
      // Nothing below a skipped folder appears; the iterator does not follow links to folders, so
      // only real folders need recursion turned off.
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      lines.insert("L " + rel + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      lines.insert("D " + rel);
    } else if (IsShortcut(it->path())) {
      auto link = DecodeShellLink(ReadHostFile(it->path()));
      lines.insert(link ? "S " + rel + " target=" + link->target + " args=" + link->arguments +
                              " icon=" + link->iconLocation
                        : "S " + rel + " unreadable");
    } else {
      lines.insert("F " + rel + " " + Digest(it->path()));
    }
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  for (auto root : {RegRoot::kCurrentUser, RegRoot::kLocalMachine}) {
    RegFile file;
    // A root whose export does not return 0 adds nothing.
    if (ExportRegKey(root, "", file) == 0) out += FormatRegFile(file);
  }
  return out;
}

std::string SnapshotDiff(const std::string& expected, const std::string& actual) {
  auto lines = [](const std::string& text) {
    std::multiset<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      out.insert(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  };
  const auto a = lines(expected);
  const auto b = lines(actual);
  std::string out;
  for (const auto& l : a)
    if (b.count(l) < a.count(l) && out.find("- " + l + "\n") == std::string::npos) out += "- " + l + "\n";
  for (const auto& l : b)
    if (a.count(l) < b.count(l) && out.find("+ " + l + "\n") == std::string::npos) out += "+ " + l + "\n";
  return out;
}

}  // namespace platform::testing
