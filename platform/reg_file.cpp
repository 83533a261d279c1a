/*
 * Converts between the bytes of a .reg file, the RegFile structure and the registry. ParseRegFile
 * decodes the bytes to UTF-8 (DecodeText), cuts them into lines and lets a Parser walk them, and
 * replaces its output only when no ParseFailure was thrown. FormatRegFile writes the header and
 * then each key with its values through AppendValue and AppendHex. ExportRegKey reads a key and
 * then its sub-keys recursively into a fresh RegFile. ApplyRegFile replays keys in file order and
 * stops at the first registry error.
 */
#include "platform/reg_file.h"

#include <cstdio>
#include <optional>

#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// The header of the older format, whose texts are in the ANSI code page.
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr std::string_view kEol = "\r\n";
// The UTF-16LE byte-order mark, written before UTF-16 output and looked for when reading.
constexpr std::string_view kUtf16Mark = "\xFF\xFE";
// The registry editor wraps long hex data before this column.
constexpr size_t kHexWrapColumn = 77;

// ---- decoding -------------------------------------------------------------

// UTF-16LE bytes (an even count) as UTF-16 units.
std::u16string WideFromLittleEndian(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  // Pairs are taken while a second byte exists, so a lone trailing byte is dropped; the bytes 41
  // 00 give u'A'.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return wide;
}

// UTF-16 units as UTF-16LE bytes.
std::string LittleEndianFromWide(std::u16string_view wide) {
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// A little-endian number of up to 8 bytes.
uint64_t NumberFromLittleEndian(std::string_view bytes) {
  uint64_t n = 0;
  // Walks from the last byte down so that the first byte ends up lowest: 2a 00 00 00 gives 42.
  for (size_t i = bytes.size(); i-- > 0;) n = n << 8 | static_cast<unsigned char>(bytes[i]);
  return n;
}

bool DecodeText(std::string_view bytes, std::string& text, std::string* error) {
  if (bytes.substr(0, 2) == kUtf16Mark) {
    // The count includes the two mark bytes, so the whole input must be even for the units after
    // them to pair up.
    if (bytes.size() % 2 != 0) {
      if (error) *error = "the UTF-16 text has an odd number of bytes";
      return false;
    }
    text = Utf16ToUtf8(WideFromLittleEndian(bytes.substr(2)));
    return true;
  }
  // A big-endian mark is refused rather than read as something else.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    if (error) *error = "UTF-16 big-endian text is not supported; save it as UTF-16LE or UTF-8";
    return false;
  }
  // A UTF-8 byte-order mark is dropped before the validity test so that it does not reach the
  // header comparison.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // Valid UTF-8 is taken before the ANSI code page is tried, so plain ASCII files always take this
  // path.
  if (IsValidUtf8(bytes)) {
    text.assign(bytes);
    return true;
  }
  // What the registry editor writes in the ANSI code page (REGEDIT4 files,
  // and files saved as ANSI).
  if (TryConvertCodePage(bytes, GetACP(), 65001, text)) return true;
  if (error) {
    *error = "the text is neither UTF-8, UTF-16LE with a byte-order mark, nor in the ANSI code page (" +
             std::to_string(GetACP()) + ")";
  }
  return false;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines = Split(text, '\n');
  // An empty last piece, as after a final line break, would otherwise count as one more line in
  // error messages.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // after the last line break
  for (auto& line : lines) {
    // Files with "\r\n" endings lose the '\r' here so that no later comparison sees it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

// ---- parsing --------------------------------------------------------------

struct ParseFailure {
  std::string message;
};

// Walks the lines with the cursor row_, which Run advances and ParseHexValue also moves over
// continuation lines; every error is thrown from Fail and names the line row_ points at then.
class Parser {
 public:
  explicit Parser(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  void Run(RegFile& out) {
    SkipBlank();
    // Either header is accepted; REGEDIT4 only changes how the bytes were decoded, not how the
    // lines are read.
    if (row_ >= lines_.size() || (Trim(lines_[row_]) != kHeader && Trim(lines_[row_]) != kOldHeader)) {
      Fail("the file does not start with \"" + std::string(kHeader) + "\" or \"" + std::string(kOldHeader) + "\"");
    }
    ++row_;
    // Points at the last key pushed into out.keys; it is set again right after each push_back, so
    // a move of the vector does not leave it stale.
    RegFileKey* current = nullptr;
    for (; row_ < lines_.size(); ++row_) {
      std::string line = Trim(lines_[row_]);
      // Blank lines and ';' comment lines are skipped anywhere after the header.
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        out.keys.push_back(ParseKeyLine(line));
        current = &out.keys.back();
      } else if (line[0] == '"' || line[0] == '@') {
        if (!current) Fail("a value comes before the first [key] line");
        if (current->remove) Fail("a value comes under a key that the file deletes");
        current->values.push_back(ParseValueLine(line));
      } else {
        Fail("expected a [key] line or a \"name\"=value line");
      }
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& message) const {
    // row_ counts from zero, messages count lines from one.
    throw ParseFailure{"line " + std::to_string(row_ + 1) + ": " + message};
  }

  void SkipBlank() {
    while (row_ < lines_.size() && Trim(lines_[row_]).empty()) ++row_;
  }

  RegFileKey ParseKeyLine(const std::string& line) {
    // The last ']' closes the key, so a ']' inside a key name is kept; anything but blanks after
    // it is refused.
    size_t close = line.rfind(']');
    if (close == std::string::npos || !Trim(std::string_view(line).substr(close + 1)).empty()) {
      Fail("a key line must end with ']'");
    }
    std::string_view inner = std::string_view(line).substr(1, close - 1);
    RegFileKey key;
    if (!inner.empty() && inner[0] == '-') {
      key.remove = true;
      inner.remove_prefix(1);
    }
    // Without a '\' the whole inner text is the root name and the path stays empty.
    size_t sep = inner.find('\\');
    std::string_view rootName = inner.substr(0, sep);
    key.classesRoot = IsClassesRootName(rootName);
    // An HKCR key is stored as HKLM with the Software\Classes prefix added at the end of this
    // method; ApplyRegFile later picks the real target.
    auto root = key.classesRoot ? std::optional<RegRoot>(RegRoot::kLocalMachine) : ParseRegRoot(rootName);
    if (!root) Fail("unknown or unsupported root key \"" + std::string(rootName) + "\"");
    key.root = *root;
    if (sep != std::string_view::npos) {
      std::vector<std::string> parts;
      // Empty names are dropped, so a doubled or trailing '\' does not make an empty key name.
      for (auto& part : Split(inner.substr(sep + 1), '\\')) {
        if (!part.empty()) parts.push_back(std::move(part));
      }
      key.path = Join(parts, "\\");
    }
    // "[-HKEY_CURRENT_USER]" would delete a whole root and is refused.
    if (key.remove && key.path.empty()) Fail("a root key cannot be deleted");
    // "[HKEY_CLASSES_ROOT\.txt]" becomes HKLM with the path "Software\Classes\.txt".
    if (key.classesRoot) key.path = key.path.empty() ? "Software\\Classes" : "Software\\Classes\\" + key.path;
    return key;
  }

  // A quoted text with the escapes \\ and \"; pos is on the opening quote and
  // ends after the closing one.
  std::string ParseQuoted(std::string_view line, size_t& pos) {
    std::string out;
    for (++pos; pos < line.size(); ++pos) {
      char c = line[pos];
      if (c == '"') {
        ++pos;
        return out;
      }
      if (c == '\\') {
        if (pos + 1 >= line.size() || (line[pos + 1] != '\\' && line[pos + 1] != '"')) {
          Fail("a '\\' inside quotes must be followed by '\\' or '\"'");
        }
        c = line[++pos];
      }
      // A NUL has no place in a quoted text (the registry's texts end at
      // their first NUL): refused rather than cut or carried along.
      if (c == '\0') Fail("a quoted text holds a NUL byte");
      out.push_back(c);
    }
    // Reached when the line ends before a closing quote.
    Fail("a quoted text is not closed");
  }

  static void SkipSpaces(std::string_view s, size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }

  RegFileValue ParseValueLine(const std::string& line) {
    RegFileValue v;
    size_t pos = 0;
    // '@' is the default value, whose name stays empty.
    if (line[0] == '@') {
      pos = 1;
    } else {
      v.value.name = ParseQuoted(line, pos);
    }
    SkipSpaces(line, pos);
    if (pos >= line.size() || line[pos] != '=') Fail("expected '=' after the value name");
    ++pos;
    SkipSpaces(line, pos);
    std::string_view data = std::string_view(line).substr(pos);
    // "name"=- deletes the value; its type and data stay unset.
    if (data == "-") {
      v.remove = true;
    } else if (!data.empty() && data[0] == '"') {
      size_t p = 0;
      v.value.type = RegType::kSz;
      v.value.text = ParseQuoted(data, p);
      if (!Trim(data.substr(p)).empty()) Fail("unexpected text after the closing quote");
    } else if (StartsWithText(data, "dword:")) {
      v.value.type = RegType::kDword;
      // Six characters skip "dword:".
      v.value.dword = ParseDword(data.substr(6));
    } else if (StartsWithText(data, "hex")) {
      ParseHexValue(data.substr(3), v.value);
    } else {
      Fail("unknown value data; expected \"text\", dword:, hex: or -");
    }
    return v;
  }

  uint32_t ParseDword(std::string_view digits) {
    std::string d = Trim(digits);
    // At most 8 digits keep the value within 32 bits: "0000002a" gives 42.
    if (d.empty() || d.size() > 8) Fail("dword: needs 1 to 8 hexadecimal digits");
    uint32_t value = 0;
    for (char c : d) {
      int n = HexDigit(c);
      if (n < 0) Fail("dword: needs hexadecimal digits");
      value = value << 4 | static_cast<uint32_t>(n);
    }
    return value;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // After "hex": an optional "(type)", ':', then byte pairs separated by
  // commas; a line ending in '\' continues on the next.
  void ParseHexValue(std::string_view rest, RegValue& value) {
    // Plain "hex:" without a type in parentheses is REG_BINARY.
    uint32_t type = 3;
    if (!rest.empty() && rest[0] == '(') {
      size_t close = rest.find(')');
      // close == 1 is "()" with no type digits.
      if (close == std::string_view::npos || close == 1) Fail("hex( needs a type and ')'");
      type = 0;
      for (char c : rest.substr(1, close - 1)) {
        int n = HexDigit(c);
        // The check before each shift stops a ninth digit, which would push high digits out of 32
        // bits.
        if (n < 0 || type > 0x0FFFFFFF) Fail("hex( needs a hexadecimal type");
        type = type << 4 | static_cast<uint32_t>(n);
      }
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest[0] != ':') Fail("expected ':' after hex");
    rest.remove_prefix(1);

    std::string text(rest);
    std::string bytes;
    for (;;) {
      std::string chunk = Trim(text);
      // A trailing '\' means the byte list goes on in the next line.
      bool more = !chunk.empty() && chunk.back() == '\\';
      if (more) chunk.pop_back();
      for (auto& item : Split(chunk, ',')) {
        std::string b = Trim(item);
        if (b.empty()) continue;
        // Each byte must be exactly two hex digits; "1" or "001" is refused.
        int hi = b.size() == 2 ? HexDigit(b[0]) : -1;
        int lo = b.size() == 2 ? HexDigit(b[1]) : -1;
        if (hi < 0 || lo < 0) Fail("\"" + b + "\" is not a hexadecimal byte");
        bytes.push_back(static_cast<char>(hi << 4 | lo));
      }
      if (!more) break;
      // Moving row_ here makes Run's loop resume after the continuation lines and makes errors
      // name the line being read.
      if (++row_ >= lines_.size()) Fail("the hex data continues past the end of the file");
      text = lines_[row_];
    }
    StoreHex(type, std::move(bytes), value);
  }

  void StoreHex(uint32_t type, std::string bytes, RegValue& value) {
    switch (type) {
      case 1:
      case 2:
      case 7: {
        if (bytes.size() % 2 != 0) Fail("string data in UTF-16 needs an even number of bytes");
        std::u16string wide = WideFromLittleEndian(bytes);
        if (type == 7) {
          // Texts each ended by a NUL, and an empty one at the end.
          value.type = RegType::kMultiSz;
          // The UTF-16 data with its NULs is converted, then split into its texts and joined again
          // in RegValue's form for REG_MULTI_SZ.
          value.text = JoinMultiStrings(MultiStrings(Utf16ToUtf8(wide)));
          return;
        }
        while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
        value.type = type == 1 ? RegType::kSz : RegType::kExpandSz;
        value.text = Utf16ToUtf8(wide);
        return;
      }
      case 3:
        value.type = RegType::kBinary;
        value.text = std::move(bytes);
        return;
      case 0xb:
        if (bytes.size() != 8) Fail("hex(b) needs exactly 8 bytes");
        value.type = RegType::kQword;
        // hex(b) is REG_QWORD: 01 followed by seven 00 bytes gives 1.
        value.qword = NumberFromLittleEndian(bytes);
        return;
      case 4:
        if (bytes.size() != 4) Fail("hex(4) needs exactly 4 bytes");
        value.type = RegType::kDword;
        value.dword = static_cast<uint32_t>(NumberFromLittleEndian(bytes));
        return;
      default: {
        char name[16];
        // The type is named in hex, so a type of 5 reads "hex(5)".
        std::snprintf(name, sizeof name, "hex(%x)", type);
        Fail(std::string("values of type ") + name + " are not supported");
      }
    }
  }

  std::vector<std::string> lines_;
  size_t row_ = 0;
};

// ---- formatting -----------------------------------------------------------

std::string Quote(std::string_view text) {
  // The escapes are exactly those ParseQuoted reads back.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string Utf16LeBytes(std::string_view utf8) {
  std::string bytes = LittleEndianFromWide(Utf8ToUtf16(utf8));
  bytes.append(2, '\0');  // the terminating NUL Windows stores with the text
  return bytes;
}

void AppendHex(std::string& out, std::string_view prefix, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  size_t lineStart = out.size();
  out += prefix;
  for (size_t i = 0; i < bytes.size(); ++i) {
    bool last = i + 1 == bytes.size();
    // Before each byte, a line that would pass the column with two digits and a comma is ended
    // with '\' and CRLF and the next is indented by two spaces; the prefix counts towards the
    // first line only.
    if (out.size() - lineStart + 3 > kHexWrapColumn) {
      out += "\\";
      out += kEol;
      lineStart = out.size();
      out += "  ";
    }
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
    // No comma after the last byte, so the parser sees no empty item.
    if (!last) out.push_back(',');
  }
}

void AppendValue(std::string& out, const RegFileValue& v) {
  // An empty name is written as '@', the default value.
  std::string name = v.value.name.empty() ? "@" : Quote(v.value.name);
  if (v.remove) {
    out += name + "=-";
    return;
  }
  const RegValue& value = v.value;
  switch (value.type) {
    case RegType::kSz:
      // Line breaks and NULs have no escape in this format; such texts go as
      // UTF-16 hex so that they come back unchanged.
      if (value.text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
        out += name + "=" + Quote(value.text);
      } else {
        AppendHex(out, name + "=hex(1):", Utf16LeBytes(value.text));
      }
      return;
    case RegType::kExpandSz:
      AppendHex(out, name + "=hex(2):", Utf16LeBytes(value.text));
      return;
    case RegType::kDword: {
      char digits[16];
      // Always eight zero-padded digits: 42 gives "0000002a".
      std::snprintf(digits, sizeof digits, "%08x", value.dword);
      out += name + "=dword:" + digits;
      return;
    }
    case RegType::kBinary:
      AppendHex(out, name + "=hex:", value.text);
      return;
    case RegType::kNone:
      AppendHex(out, name + "=hex(0):", value.text);
      return;
    case RegType::kMultiSz: {
      std::string bytes;
      // Each text gets its own UTF-16 NUL from Utf16LeBytes.
      for (const auto& text : MultiStrings(value.text)) bytes += Utf16LeBytes(text);
      bytes.append(2, '\0');  // the empty text that ends the list
      AppendHex(out, name + "=hex(7):", bytes);
      return;
    }
    case RegType::kQword: {
      std::string bytes;
      // Lowest byte first, the order StoreHex reads for hex(b).
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value.qword >> (8 * i)) & 0xFF));
      AppendHex(out, name + "=hex(b):", bytes);
      return;
    }
  }
}

std::string KeyName(RegRoot root, const std::string& path) {
  return path.empty() ? RegRootName(root) : RegRootName(root) + "\\" + path;
}

// Adds the key with its values first, then each sub-key with everything below it, depth first; the
// first error code stops the walk and is returned.
uint32_t ExportInto(const RegKey& key, RegFile& out) {
  RegFileKey entry;
  entry.root = key.root();
  entry.path = key.path();
  std::vector<RegValue> values;
  if (uint32_t code = key.EnumValues(values)) return code;
  for (auto& v : values) entry.values.push_back(RegFileValue{std::move(v), false});
  out.keys.push_back(std::move(entry));

  std::vector<std::string> subKeys;
  if (uint32_t code = key.EnumSubKeys(subKeys)) return code;
  for (const auto& name : subKeys) {
    RegKey child;
    // A key at the root level has an empty path, so the child's path is just its name.
    std::string childPath = key.path().empty() ? name : key.path() + "\\" + name;
    uint32_t code = RegKey::Open(key.root(), childPath, child);
    // A sub-key gone between listing and opening is skipped, not an error.
    if (code == kErrorFileNotFound) continue;  // deleted meanwhile by another process
    if (code) return code;
    if ((code = ExportInto(child, out))) return code;
  }
  return kErrorSuccess;
}

std::string Describe(uint32_t code) {
  std::string text = "error " + std::to_string(code);
  // Only these codes carry the registry's own message, since they come from the database rather
  // than from the key or value named.
  if (code == kErrorRegCorrupt || code == kErrorBusy || code == kErrorOpenFailed) {
    text += " (" + RegistryErrorText() + ")";
  }
  return text;
}

uint32_t WriteOne(RegKey& key, const RegValue& v) {
  switch (v.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      return key.WriteString(v.name, v.text, v.type);
    case RegType::kDword:
      return key.WriteDword(v.name, v.dword);
    case RegType::kBinary:
      return key.WriteBinary(v.name, v.text);
    case RegType::kMultiSz:
      return key.WriteMultiString(v.name, MultiStrings(v.text));
    case RegType::kQword:
      return key.WriteQword(v.name, v.qword);
    case RegType::kNone:
      break;
  }
  // REG_NONE and any other type have no write call here and fail with kErrorInvalidParameter.
  return kErrorInvalidParameter;
}

}  // namespace

bool ParseRegFile(std::string_view bytes, RegFile& out, std::string* error) {
  std::string text;
  if (!DecodeText(bytes, text, error)) return false;
  RegFile parsed;
  try {
    // Any ParseFailure thrown by the Parser ends up in the catch below.
    Parser(SplitLines(text)).Run(parsed);
  } catch (const ParseFailure& f) {
    if (error) *error = f.message;
    return false;
  }
  // out stays untouched on every failure.
  out = std::move(parsed);
  return true;
}

std::string FormatRegFile(const RegFile& file, RegFileEncoding encoding) {
  std::string out(kHeader);
  // The header is followed by an empty line, as in files the registry editor writes.
  out += kEol;
  out += kEol;
  for (const auto& key : file.keys) {
    out += key.remove ? "[-" : "[";
    out += KeyName(key.root, key.path);
    out += "]";
    out += kEol;
    for (const auto& v : key.values) {
      AppendValue(out, v);
      out += kEol;
    }
    // An empty line separates keys.
    out += kEol;
  }
  // The whole text, header included, is re-encoded after the mark.
  if (encoding == RegFileEncoding::kUtf16) return std::string(kUtf16Mark) + LittleEndianFromWide(Utf8ToUtf16(out));
  return out;
}

uint32_t ExportRegKey(RegRoot root, std::string_view path, RegFile& out) {
  RegKey key;
  if (uint32_t code = RegKey::Open(root, path, key)) return code;
  RegFile file;
  // The walk fills a local RegFile, so out is left as it was when any part fails.
  if (uint32_t code = ExportInto(key, file)) return code;
  out = std::move(file);
  return kErrorSuccess;
}

uint32_t ApplyRegFile(const RegFile& file, std::string* error) {
  for (const auto& parsed : file.keys) {
    // A copy, so that rewriting an HKCR key's root and path leaves the caller's file unchanged.
    RegFileKey key = parsed;
    // HKEY_CLASSES_ROOT writes where the merged view finds the key.
    if (key.classesRoot) {
      // Strips the "Software\Classes" that the parser prepended; what remains is empty or starts
      // with '\', which substr(1) drops.
      const std::string_view below = std::string_view(key.path).substr(std::string_view("Software\\Classes").size());
      RegKeyName target = ClassesRootKey(below.empty() ? below : below.substr(1));
      key.root = target.root;
      key.path = target.path;
    }
    std::string name = KeyName(key.root, key.path);
    if (key.remove) {
      uint32_t code = RegKey::DeleteTree(key.root, key.path);
      // Deleting a key that does not exist is not an error.
      if (code && code != kErrorFileNotFound) {
        if (error) *error = "cannot delete " + name + ": " + Describe(code);
        return code;
      }
      continue;
    }
    RegKey handle;
    if (uint32_t code = RegKey::Create(key.root, key.path, handle)) {
      if (error) *error = "cannot create " + name + ": " + Describe(code);
      return code;
    }
    for (const auto& v : key.values) {
      uint32_t code = v.remove ? handle.DeleteValue(v.value.name) : WriteOne(handle, v.value);
      // Deleting a value that does not exist is not an error either.
      if (v.remove && code == kErrorFileNotFound) code = kErrorSuccess;
      if (code) {
        if (error) {
          *error = "cannot " + std::string(v.remove ? "delete" : "write") + " value " +
                   (v.value.name.empty() ? std::string("@") : Quote(v.value.name)) + " of " + name + ": " +
                   Describe(code);
        }
        return code;
      }
    }
  }
  // The last error is reset so that a caller reading it after success finds none left over from
  // the calls above.
  SetLastError(kErrorSuccess);
  return kErrorSuccess;
}

}  // namespace platform
