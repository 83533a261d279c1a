/*
 * Keeps an INI file as a list of parsed lines rather than a map, so unchanged lines, comments and
 * line endings are written back as they were. Each line remembers the section it falls under, its
 * key and value when it has one, and, when loaded from disk, its original bytes; a write replaces
 * a line with a freshly parsed one that has none. Files that start with the UTF-8 BOM are read and
 * saved as UTF-8; others are converted from and back to the ANSI code page. Reads take the last
 * matching key in a section, and writes change that same line or add one at the section's end.
 */
#include "install/services/ini_file.h"

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/text.h"

namespace install {
namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
}

IniFile::IniFile(IniNameMatch sectionMatch) : sectionMatch_(sectionMatch) {}

bool IniFile::SameSection(std::string_view a, std::string_view b) const {
  // kExact compares byte for byte; any other mode uses platform::SameText.
  return sectionMatch_ == IniNameMatch::kExact ? a == b : platform::SameText(a, b);
}

IniFile::Line IniFile::ParseLine(std::string text, const std::string& currentSection) {
  Line line;
  line.section = currentSection;
  std::string trimmed = platform::Trim(text);
  // The text is kept untrimmed for writing back; only the parsed parts are trimmed. A line such as
  // "[Main" with no ']' is neither a header nor a key and leaves the section unchanged.
  if (!trimmed.empty() && trimmed.front() == '[') {
    size_t close = trimmed.find(']');
    if (close != std::string::npos) {
      line.isHeader = true;
      // Only the text between '[' and the first ']' counts, so "[ A ] ;x" names section "A".
      line.section = platform::Trim(std::string_view(trimmed).substr(1, close - 1));
    }
  } else if (!trimmed.empty() && trimmed.front() != ';') {
    size_t eq = trimmed.find('=');
    if (eq != std::string::npos) {
      line.key = platform::Trim(std::string_view(trimmed).substr(0, eq));
      line.value = platform::Trim(std::string_view(trimmed).substr(eq + 1));
      // Key lines before any header, or with an empty key such as "=x", are not keys, so reads and
      // writes skip them.
      line.hasKey = !line.key.empty() && !currentSection.empty();
    }
  }
  line.text = std::move(text);
  return line;
}

namespace {
// Splits at LF; each piece keeps its own line ending so that untouched lines
// are written back byte for byte.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  // Empty input gives no lines and a trailing LF adds no empty line: "a\r\nb" gives ("a", "\r\n")
  // and ("b", "").
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view body = text.substr(0, lf);
    std::string_view eol;
    if (lf == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(lf + 1);
      eol = "\n";
    }
    if (!body.empty() && body.back() == '\r') {
      body.remove_suffix(1);
      // A CR at the very end with no LF after it is kept as that line's ending.
      eol = eol.empty() ? std::string_view("\r") : std::string_view("\r\n");
    }
    fn(body, eol);
  }
}
}  // namespace

IniFile IniFile::Parse(std::string_view text, IniNameMatch sectionMatch) {
  IniFile ini(sectionMatch);
  std::string section;
  ForEachLine(text, [&](std::string_view body, std::string_view eol) {
    Line line = ParseLine(std::string(body), section);
    // Following lines take this header's section until the next header.
    if (line.isHeader) section = line.section;
    line.eol = std::string(eol);
    ini.lines_.push_back(std::move(line));
  });
  return ini;
}

std::optional<IniFile> IniFile::Load(std::string_view path, IniNameMatch sectionMatch) {
  auto data = platform::ReadFileToString(path);
  if (!data) return std::nullopt;
  std::string_view bytes(*data);
  // With the BOM the lines are parsed as they are, and Save writes the BOM back.
  bool bom = bytes.starts_with(kUtf8Bom);
  if (bom) bytes.remove_prefix(kUtf8Bom.size());
  IniFile ini(sectionMatch);
  ini.utf8Bom_ = bom;
  std::string section;
  ForEachLine(bytes, [&](std::string_view body, std::string_view eol) {
    // Without the BOM the line is converted from the ANSI code page for parsing, while raw keeps
    // the original bytes for an unchanged save.
    Line line = ParseLine(bom ? std::string(body) : platform::AnsiToUtf8(body), section);
    if (line.isHeader) section = line.section;
    line.raw = std::string(body);
    line.eol = std::string(eol);
    ini.lines_.push_back(std::move(line));
  });
  return ini;
}

std::string IniFile::Text() const {
  std::string out;
  for (const auto& line : lines_) {
    out += line.text;
    // A line with no ending, such as a last line without a break, gets CRLF here.
    out += line.eol.empty() ? "\r\n" : line.eol;
  }
  return out;
}

bool IniFile::Save(std::string_view path) const {
  std::string out;
  if (utf8Bom_) out += kUtf8Bom;
  for (const auto& line : lines_) {
    // Lines read from disk and not rewritten go out as their original bytes; other lines are
    // converted back to ANSI unless the file had the BOM.
    if (line.raw)
      out += *line.raw;
    else
      out += utf8Bom_ ? line.text : platform::Utf8ToAnsi(line.text);
    out += line.eol.empty() ? "\r\n" : line.eol;
  }
  return platform::WriteStringToFile(path, out);
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (!line.isHeader) continue;
    bool seen = false;
    // A header that matches an earlier one by the section rule is skipped, so the first spelling
    // seen is listed.
    for (const auto& s : out) seen = seen || SameSection(s, line.section);
    if (!seen) out.push_back(line.section);
  }
  return out;
}

bool IniFile::HasSection(std::string_view section) const {
  for (const auto& line : lines_)
    if (line.isHeader && SameSection(line.section, section)) return true;
  return false;
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : lines_) {
    // Keys compare exactly even when section names do not.
    if (!line.hasKey || !SameSection(line.section, section)) continue;
    bool replaced = false;
    for (auto& entry : out) {
      // A repeated key keeps its first position but takes the later value, matching Find.
      if (entry.first == line.key) {
        entry.second = line.value;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.emplace_back(line.key, line.value);
  }
  return out;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  std::optional<std::string> found;
  for (const auto& line : lines_)
    if (line.hasKey && line.key == key && SameSection(line.section, section)) found = line.value;
  return found;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  auto v = Find(section, key);
  return v ? *v : std::string(defaultValue);
}

namespace {
// A line that gets a line after it needs an ending that the reader splits at:
// the file's last line may have none, or a lone CR (which is no line break).
void EndLine(std::string& eol) {
  // A last line ending in "" or "\r" gets "\r\n" before a line is added after it.
  if (!eol.ends_with('\n')) eol = "\r\n";
}
}  // namespace

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // The new line holds key and value as given; trimming happens only when it is parsed back.
  std::string text = std::string(key) + "=" + std::string(value);
  std::string keyName = platform::Trim(key);
  // The line that a read would use is the one that changes.
  ptrdiff_t target = -1;
  ptrdiff_t lastOfSection = -1;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // Non-header lines before any header are skipped, but a header with an empty name still counts
    // when its section matches.
    if (!SameSection(line.section, section) || (!line.isHeader && line.section.empty())) continue;
    if (line.hasKey && line.key == keyName) target = static_cast<ptrdiff_t>(i);
    // The section's last header or key line, not trailing comments or blanks, is where a new key
    // goes.
    if (line.isHeader || line.hasKey) lastOfSection = static_cast<ptrdiff_t>(i);
  }
  if (target >= 0) {
    Line& line = lines_[static_cast<size_t>(target)];
    Line updated = ParseLine(text, line.section);
    // The replaced line keeps its old ending, and with no raw bytes Save writes its new text.
    updated.eol = line.eol;
    line = std::move(updated);
    return;
  }
  if (lastOfSection >= 0) {
    Line added = ParseLine(text, lines_[static_cast<size_t>(lastOfSection)].section);
    added.eol = "\r\n";
    // The line before must end in LF, or the new line would run into it on reload.
    EndLine(lines_[static_cast<size_t>(lastOfSection)].eol);
    lines_.insert(lines_.begin() + lastOfSection + 1, std::move(added));
    return;
  }
  // No such section: a header and the key are appended at the end of the file.
  if (!lines_.empty()) EndLine(lines_.back().eol);
  std::string name(section);
  Line header = ParseLine("[" + name + "]", name);
  header.eol = "\r\n";
  // The name is taken from the parsed header, trimmed, so the key line's section matches what a
  // reload would give.
  std::string parsedName = header.section;
  lines_.push_back(std::move(header));
  Line added = ParseLine(text, parsedName);
  added.eol = "\r\n";
  lines_.push_back(std::move(added));
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  // Removes every line for the key in the section, not only the last one.
  std::erase_if(lines_, [&](const Line& line) {
    return line.hasKey && line.key == key && SameSection(line.section, section);
  });
}

}  // namespace install
