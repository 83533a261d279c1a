/*
 * Builds archive fixtures on disk for the install tests and reads extracted trees back for
 * comparison. WriteArchive drives libarchive's writer with one header per FixtureEntry, and writes
 * file data only after regular-file headers. WriteStoredRar4 assembles a RAR 4 byte stream by hand
 * from the little-endian Put16/Put32 helpers and the CRC-prefixed Block. ListTree walks a
 * directory and returns its regular files sorted, so a test can compare the whole tree against an
 * expected list in one equality check.
 */
#include "archive_fixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <zlib.h>

#include "install/services/archive_entry_names.h"

namespace install::testing {

void WriteArchive(const std::filesystem::path& host, const std::string& format, const std::vector<FixtureEntry>& entries) {
  std::filesystem::create_directories(host.parent_path());
  // Stays alive until the function returns, so it covers every pathname conversion libarchive does
  // while writing headers.
  Utf8LocaleScope utf8;
  struct archive* a = archive_write_new();
  if (archive_write_set_format_by_name(a, format.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  // Only zip gets this option, so zip headers record UTF-8 names; other formats keep libarchive's
  // default handling.
  if (format == "zip") archive_write_set_options(a, "zip:hdrcharset=UTF-8");
  if (archive_write_open_filename(a, host.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    // The stored name is taken as UTF-8 exactly as given, so tests can place '..', absolute or
    // non-ASCII names in an archive.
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
        // A hard link is written as a regular entry whose target comes from content, with size 0,
        // so no data follows its header.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        archive_entry_set_size(entry, 0);
        break;
    }
    // Directories always get 0755 whatever mode the entry carries; every other kind uses e.mode.
    archive_entry_set_perm(entry, e.kind == FixtureEntry::kDir ? 0755 : e.mode);
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    // Only regular files carry data; an empty file writes its header alone.
    if (e.kind == FixtureEntry::kFile && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

namespace {

// Writes the low 16 bits least significant byte first; any higher bits of v are dropped.
void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
  // Low half first, then high, giving four little-endian bytes.
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A block: CRC16 (low half of the CRC-32 of everything after it), then the rest.
std::string Block(const std::string& afterCrc) {
  std::string out;
  // Seed 0 starts a fresh CRC-32, so each block's check covers only its own bytes.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(afterCrc.data()), static_cast<uInt>(afterCrc.size()));
  Put16(out, crc & 0xFFFF);
  return out + afterCrc;
}

}  // namespace

void WriteStoredRar4(const std::filesystem::path& host, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string rar("Rar!\x1a\x07\x00", 7);
  std::string main;
  main += '\x73';
  Put16(main, 0);   // flags
  // 13 is the whole main block: 2 CRC bytes, 1 leading byte, 2 flag bytes, 2 size bytes, then the
  // 2-byte and 4-byte zero fields.
  Put16(main, 13);  // header size
  Put16(main, 0);
  Put32(main, 0);
  rar += Block(main);
  for (const auto& [name, data] : files) {
    std::string h;
    h += '\x74';
    Put16(h, 0x8000);  // a data area follows
    // The size counts the whole header with its CRC: 2+1+2+2, then 4+4 sizes, 1 host, 4 CRC, 4
    // time, 1+1, 2 name length and 4 attributes, which gives 32 plus the name; a 5-byte name gives
    // 37.
    Put16(h, static_cast<uint32_t>(32 + name.size()));
    Put32(h, static_cast<uint32_t>(data.size()));  // packed
    Put32(h, static_cast<uint32_t>(data.size()));  // unpacked
    h += '\x02';                                   // Win32
    // CRC-32 of the data itself; since it is stored, packed and unpacked sizes are equal and the
    // reader checks this value against the extracted bytes.
    Put32(h, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
    Put32(h, (40u << 25) | (1u << 21) | (1u << 16));  // 2020-01-01 00:00:00 as a DOS time
    h += '\x14';                                       // version 2.0 to unpack
    h += '\x30';                                       // stored
    Put16(h, static_cast<uint32_t>(name.size()));
    Put32(h, 0x20);  // archive attribute
    h += name;
    // The block CRC covers the header only; the file data follows it raw.
    rar += Block(h) + data;
  }
  // A fixed closing block ends every archive, so an empty files list still yields the signature,
  // the main block and this block.
  rar += std::string("\xc4\x3d\x7b\x00\x40\x07\x00", 7);
  std::filesystem::create_directories(host.parent_path());
  // The temporary stream opens in binary mode and replaces any existing file, then closes at the
  // end of the statement.
  std::ofstream(host, std::ios::binary).write(rar.data(), static_cast<std::streamsize>(rar.size()));
}

std::vector<std::pair<std::string, std::string>> ListTree(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  // A missing root gives an empty list rather than an exception from the iterator.
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Directories and other non-regular entries are skipped, so empty directories leave no trace
    // in the result.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    out.emplace_back(std::filesystem::relative(e.path(), root).string(), ss.str());
  }
  // Sorting by relative path, then by content, makes the result independent of directory iteration
  // order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace install::testing
