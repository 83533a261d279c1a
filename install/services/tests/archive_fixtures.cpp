#include "archive_fixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "install/services/archive_entry_names.h"

namespace install::testing {

void WriteArchive(const std::filesystem::path& host, const std::string& format, const std::vector<FixtureEntry>& entries) {
  std::filesystem::create_directories(host.parent_path());
  Utf8LocaleScope utf8;
  struct archive* a = archive_write_new();
  if (archive_write_set_format_by_name(a, format.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  if (format == "zip") archive_write_set_options(a, "zip:hdrcharset=UTF-8");
  if (archive_write_open_filename(a, host.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, e.name.c_str());
    archive_entry_set_mtime(entry, e.mtime, 0);
    switch (e.kind) {
      case FixtureEntry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case FixtureEntry::kDir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case FixtureEntry::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case FixtureEntry::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        archive_entry_set_size(entry, 0);
        break;
    }
    archive_entry_set_perm(entry, e.kind == FixtureEntry::kDir ? 0755 : e.mode);
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (e.kind == FixtureEntry::kFile && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::vector<std::pair<std::string, std::string>> ListTree(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    out.emplace_back(std::filesystem::relative(e.path(), root).string(), ss.str());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace install::testing
