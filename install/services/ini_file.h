// The installer's own INI reader and writer.
//
// Files are text in the machine's ANSI code page (a UTF-8 file with a byte
// order mark is read as UTF-8 and written back the same way); inside, every
// text is UTF-8. Section and key names keep their characters and case, values
// are written unchanged. A write changes the key's line in place (or appends
// it to its section, or appends the section) and keeps every other line of
// the file as it was, comments and odd lines included.
//
// Reading: "[name]" starts a section (the name between the brackets, trimmed);
// "key=value" lines give the key before the first "=" and the value after it,
// both trimmed; lines starting with ";" are comments; lines without "=" and
// lines before the first section are kept but carry no key. A key written twice
// in a section reads as its later line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace install {

enum class IniNameMatch { kExact, kIgnoreCase };

class IniFile {
 public:
  explicit IniFile(IniNameMatch sectionMatch = IniNameMatch::kExact);

  // Reads a file (a Windows path). nullopt with the host layer's last error set
  // when it cannot be read (2 when missing).
  static std::optional<IniFile> Load(std::string_view path,
                                     IniNameMatch sectionMatch = IniNameMatch::kExact);
  // Parses UTF-8 text.
  static IniFile Parse(std::string_view text, IniNameMatch sectionMatch = IniNameMatch::kExact);

  // Writes the file in its encoding; false with the last error set.
  bool Save(std::string_view path) const;
  // The whole text, UTF-8, lines joined with CR LF.
  std::string Text() const;

  // Section names in file order (a section written twice is listed once).
  std::vector<std::string> Sections() const;
  bool HasSection(std::string_view section) const;
  // Keys and values of a section in file order; a key written twice appears
  // once, with its later value, at the place of its first line.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue = {}) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Removes every line of the key in the section.
  void DeleteKey(std::string_view section, std::string_view key);

 private:
  struct Line {
    std::string text;     // the line as read (UTF-8, no line break)
    std::optional<std::string> raw;  // its bytes in the file, while unchanged
    std::string eol;      // its line break as read; CR LF for new lines
    std::string section;  // section this line belongs to ("" before the first)
    bool isHeader = false;
    bool hasKey = false;
    std::string key;
    std::string value;
  };
  bool SameSection(std::string_view a, std::string_view b) const;
  static Line ParseLine(std::string text, const std::string& currentSection);

  IniNameMatch sectionMatch_;
  std::vector<Line> lines_;
  bool utf8Bom_ = false;
};

}  // namespace install
