// nvreg: the registry of a machine prefix from the shell, in the manner of
// Windows' reg.exe, with export and import in the .reg text format.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "tools/common/cli_errors.h"
#include "tools/common/prefix_use.h"

namespace {

using platform::RegKey;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

// A key split into its root and the path below it; an empty path stands for the root itself, as
// FullName and Delete treat it.
struct KeyName {
  RegRoot root;
  std::string path;
};

struct CodeText {
  uint32_t code;
  const char* text;
};
// Short texts for the registry error codes an operator is most likely to meet; ErrorText shows any
// code not listed here as its number alone.
constexpr CodeText kCodeTexts[] = {
    {platform::kErrorFileNotFound, "not found"},
    {platform::kErrorAccessDenied, "access denied"},
    {platform::kErrorInvalidData, "the value has another type"},
    {platform::kErrorBusy, "the registry stays busy"},
    {platform::kErrorKeyDeleted, "the key was deleted"},
};

// For a corrupt or unopenable registry the code alone says little, so the text comes from
// platform::RegistryErrorText; a listed code gives its text with the number in brackets, such as
// "access denied (error N)"; any other code gives just "error N".
std::string ErrorText(uint32_t code) {
  if (code == platform::kErrorRegCorrupt || code == platform::kErrorOpenFailed) {
    return platform::RegistryErrorText();
  }
  for (const auto& e : kCodeTexts) {
    if (e.code == code) return std::string(e.text) + " (error " + std::to_string(code) + ")";
  }
  return "error " + std::to_string(code);
}

// Every failed operation exits with 1, while main keeps 2 for wrong use, so scripts can tell the
// two apart.
int Fail(const std::string& message) {
  std::cerr << "nvreg: " << message << "\n";
  return 1;
}

// Copies only the root and path from the platform's parse; an empty result means the text names no
// known root, which main reports as wrong use.
std::optional<KeyName> ParseKeyName(const std::string& text) {
  auto name = platform::ParseRegKeyName(text);
  if (!name) return std::nullopt;
  return KeyName{name->root, name->path};
}

// With an empty path the root's name stands alone, with no trailing backslash; otherwise root
// name, backslash and path are joined.
std::string FullName(RegRoot root, const std::string& path) {
  return path.empty() ? platform::RegRootName(root) : platform::RegRootName(root) + "\\" + path;
}

struct TypeName {
  RegType type;
  const char* name;
};
// Names for the type column of Query; a type not in this table is printed as REG_NONE.
constexpr TypeName kTypeNames[] = {
    {RegType::kNone, "REG_NONE"},     {RegType::kSz, "REG_SZ"},        {RegType::kExpandSz, "REG_EXPAND_SZ"},
    {RegType::kBinary, "REG_BINARY"}, {RegType::kDword, "REG_DWORD"},    {RegType::kMultiSz, "REG_MULTI_SZ"},
    {RegType::kQword, "REG_QWORD"},
};

// buf's 16 bytes hold "0x" and up to 8 hex digits of a DWORD; a QWORD can need 18 characters plus
// the terminating zero, so it gets its own 24-byte buffer.
std::string DataText(const RegValue& v) {
  char buf[16];
  switch (v.type) {
    case RegType::kDword:
      std::snprintf(buf, sizeof buf, "0x%x", v.dword);
      return buf;
    case RegType::kQword: {
      char wide[24];
      std::snprintf(wide, sizeof wide, "0x%llx", static_cast<unsigned long long>(v.qword));
      return wide;
    }
    case RegType::kMultiSz: {
      // As reg.exe shows it: the texts joined by "\0".
      std::string out;
      // Each text after the first is preceded by a literal backslash and zero: the texts "a" and
      // "b" print as a\0b.
      for (const auto& text : platform::MultiStrings(v.text)) out += (out.empty() ? "" : "\\0") + text;
      return out;
    }
    case RegType::kBinary:
    case RegType::kNone: {
      std::string out;
      // Two upper-case hex digits for each byte, with no separators: the bytes 0x01 and 0xAB print
      // as 01AB.
      for (unsigned char b : v.text) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
      }
      return out;
    }
    default:
      // Other types, such as REG_SZ and REG_EXPAND_SZ, print their stored text as it is.
      return v.text;
  }
}

// Both values and sub-keys are read before anything is printed, so a failed read prints no partial
// listing.
int Query(const KeyName& name) {
  RegKey key;
  if (uint32_t code = RegKey::Open(name.root, name.path, key)) {
    return Fail("cannot open " + FullName(name.root, name.path) + ": " + ErrorText(code));
  }
  std::vector<RegValue> values;
  std::vector<std::string> subKeys;
  uint32_t code = key.EnumValues(values);
  // Sub-keys are read only when the values were read, so the first error is the one reported.
  if (!code) code = key.EnumSubKeys(subKeys);
  if (code) return Fail("cannot read " + FullName(name.root, key.path()) + ": " + ErrorText(code));

  // The heading uses the path the opened key reports, not the text as typed.
  std::cout << FullName(name.root, key.path()) << "\n";
  for (const auto& v : values) {
    const char* typeName = "REG_NONE";
    for (const auto& t : kTypeNames) {
      if (t.type == v.type) typeName = t.name;
    }
    // The unnamed value is shown as "(Default)", as reg.exe shows it.
    std::cout << "    " << (v.name.empty() ? "(Default)" : v.name) << "    " << typeName << "    " << DataText(v)
              << "\n";
  }
  std::cout << "\n";
  // Sub-keys come after a blank line, each under its full name.
  for (const auto& sub : subKeys) std::cout << FullName(name.root, key.path()) << "\\" << sub << "\n";
  return 0;
}

std::optional<uint32_t> ParseDword(const std::string& text) {
  // Signs are refused before stoull sees the text, because stoull would accept "-1" and wrap it
  // round to a very large value.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, 0);  // decimal, or hexadecimal with 0x
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // All of the text must be used and the value must fit 32 bits: "12x" stops after two characters
  // and is refused, "0x100000000" is too large, and "0xFFFFFFFF" gives 4294967295.
  if (used != text.size() || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

int Add(const KeyName& name, const std::string& valueName, const std::string& data, bool asDword) {
  std::optional<uint32_t> dword;
  // The number is checked before the key is created, so a bad number leaves no new, empty key
  // behind.
  if (asDword && !(dword = ParseDword(data))) {
    return Fail("\"" + data + "\" is not a 32-bit number (decimal, or hexadecimal with 0x)");
  }
  RegKey key;
  // Create opens the key, making it and any missing parents first when needed.
  if (uint32_t code = RegKey::Create(name.root, name.path, key)) {
    return Fail("cannot create " + FullName(name.root, name.path) + ": " + ErrorText(code));
  }
  // A DWORD is written only when --dword was given; otherwise the data is stored as a string.
  uint32_t code = dword ? key.WriteDword(valueName, *dword) : key.WriteString(valueName, data);
  if (code) return Fail("cannot write value \"" + valueName + "\": " + ErrorText(code));
  return 0;
}

// With no value name the key and everything below it are removed; a value name removes only that
// value, from a key that must already exist, since Open does not create it.
int Delete(const KeyName& name, const std::optional<std::string>& valueName) {
  if (!valueName) {
    // An empty path would name the root itself, which is refused.
    if (name.path.empty()) return Fail("a root key cannot be deleted");
    if (uint32_t code = RegKey::DeleteTree(name.root, name.path)) {
      return Fail("cannot delete " + FullName(name.root, name.path) + ": " + ErrorText(code));
    }
    return 0;
  }
  RegKey key;
  if (uint32_t code = RegKey::Open(name.root, name.path, key)) {
    return Fail("cannot open " + FullName(name.root, name.path) + ": " + ErrorText(code));
  }
  if (uint32_t code = key.DeleteValue(*valueName)) {
    return Fail("cannot delete value \"" + *valueName + "\": " + ErrorText(code));
  }
  return 0;
}

struct EncodingName {
  const char* name;
  platform::RegFileEncoding encoding;
};
// The only names --encoding accepts; EncodingNames hands them to CLI11's IsMember check, so any
// other text is refused while the command line is parsed.
constexpr EncodingName kEncodingNames[] = {
    {"utf16", platform::RegFileEncoding::kUtf16},
    {"utf8", platform::RegFileEncoding::kUtf8},
};

std::vector<std::string> EncodingNames() {
  std::vector<std::string> names;
  for (const auto& e : kEncodingNames) names.emplace_back(e.name);
  return names;
}

// A file is what people double-click or hand to the registry editor, which
// reads a file without the UTF-16 byte-order mark in the ANSI code page and so
// garbles every Chinese name; standard output goes to pipes and text tools,
// which want UTF-8.
platform::RegFileEncoding ExportEncoding(const std::string& fileName, const std::string& encodingName) {
  // An --encoding given by name wins, whatever the destination; an empty name matches nothing and
  // falls through to the default, UTF-8 for standard output (no file name or "-") and UTF-16 for a
  // file.
  for (const auto& e : kEncodingNames) {
    if (encodingName == e.name) return e.encoding;
  }
  return fileName.empty() || fileName == "-" ? platform::RegFileEncoding::kUtf8 : platform::RegFileEncoding::kUtf16;
}

// The key is exported and formatted before the file is opened, so a failed export leaves an
// existing file untouched; the file is opened in binary mode so the formatted bytes are written
// unchanged.
int Export(const KeyName& name, const std::string& fileName, platform::RegFileEncoding encoding) {
  platform::RegFile file;
  if (uint32_t code = platform::ExportRegKey(name.root, name.path, file)) {
    return Fail("cannot export " + FullName(name.root, name.path) + ": " + ErrorText(code));
  }
  const std::string bytes = platform::FormatRegFile(file, encoding);
  if (fileName.empty() || fileName == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return std::cout ? 0 : Fail("cannot write to standard output");
  }
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream is checked after close, so a failure either while writing or while closing gives
  // exit code 1.
  return out ? 0 : Fail("cannot write " + fileName);
}

// The file, or standard input for "-", is read whole and as raw bytes, so the parser sees the
// byte-order mark and can tell which encoding was used.
int Import(const std::string& fileName) {
  std::string bytes;
  if (fileName == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return Fail("cannot read " + fileName);
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
  }
  platform::RegFile file;
  std::string error;
  // The whole file is checked before anything is written, so a bad file
  // changes nothing.
  if (!platform::ParseRegFile(bytes, file, &error)) return Fail(fileName + ": " + error);
  // A nonzero result from ApplyRegFile counts as failure, with the reason left in error.
  if (platform::ApplyRegFile(file, &error)) return Fail(fileName + ": " + error);
  return 0;
}

}  // namespace

// One line, printed after main's own wrong-use messages and handed to the shared CLI error
// handlers.
constexpr const char* kShortUsage =
    "usage: nvreg [--prefix DIR] query KEY | add KEY NAME VALUE [--dword] | delete KEY [NAME] | "
    "export KEY [FILE] [--encoding utf16|utf8] | import FILE";

int main(int argc, char** argv) {
  CLI::App app{"Reads and changes the registry of a Norvane machine prefix."};
  // Exactly one subcommand runs, so every subcommand can share keyText, valueName, data and
  // fileName.
  app.require_subcommand(1);
  // fallthrough lets the main app match --prefix when it comes after the subcommand's name.
  app.fallthrough();
  std::string prefix;
  app.add_option("--prefix", prefix, "machine prefix folder (default: NORVANE_PREFIX or the user's prefix)");

  std::string keyText;
  std::string valueName;
  std::string data;
  std::string fileName;
  bool asDword = false;

  auto* query = app.add_subcommand("query", "lists a key's values and sub-keys");
  query->add_option("KEY", keyText, "HKEY_CURRENT_USER\\... or HKEY_LOCAL_MACHINE\\...")->required();

  auto* add = app.add_subcommand("add", "writes a value, creating the key when needed");
  add->add_option("KEY", keyText, "the key")->required();
  add->add_option("NAME", valueName, "value name (\"\" for the key's default value)")->required();
  add->add_option("VALUE", data, "the data")->required();
  add->add_flag("--dword", asDword, "write a REG_DWORD (decimal, or hexadecimal with 0x) instead of REG_SZ");

  auto* del = app.add_subcommand("delete", "deletes a value, or a key with everything below it");
  del->add_option("KEY", keyText, "the key")->required();
  auto* nameOpt = del->add_option("NAME", valueName, "value name; without it the key is deleted");

  std::string encodingName;
  auto* exp = app.add_subcommand(
      "export",
      "writes a key and everything below it as a .reg file: to FILE in UTF-16LE with a byte-order mark, as the "
      "registry editor writes and reads it; to standard output in UTF-8, for pipes and text tools; import reads both");
  exp->add_option("KEY", keyText, "the key")->required();
  exp->add_option("FILE", fileName, "the .reg file to write (replaced if it exists); without it or with -, standard output");
  exp->add_option("--encoding", encodingName, "utf16 (with byte-order mark) or utf8, whatever the destination")
      ->check(CLI::IsMember(EncodingNames()));

  auto* imp = app.add_subcommand(
      "import", "applies a .reg file (UTF-8, UTF-16LE with byte-order mark, or REGEDIT4 and ANSI code page files)");
  imp->add_option("FILE", fileName, "the .reg file, - for standard input")->required();

  // A result of zero or more is returned at once as the exit code; a negative result lets parsing
  // go on.
  if (int rc = tools::CheckSubcommand(app, argc, argv, "nvreg", kShortUsage); rc >= 0) return rc;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return tools::CliExit(app, e, "nvreg", kShortUsage);
  }
  std::optional<KeyName> key;
  // import takes no KEY, so only the other subcommands parse a key; a bad key is wrong use, exit
  // 2.
  if (!*imp && !(key = ParseKeyName(keyText))) {
    std::cerr << "nvreg: \"" << keyText << "\" does not start with HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT\n"
              << kShortUsage << "\n";
    return 2;
  }

  // Checked again here so that a bad number is reported as wrong use (2) before the prefix is
  // opened, rather than as a failure (1) from Add.
  if (*add && asDword && !ParseDword(data)) {
    std::cerr << "nvreg: \"" << data << "\" is not a 32-bit number (decimal, or hexadecimal with 0x)\n"
              << kShortUsage << "\n";
    return 2;
  }

  // Reading a prefix that is not there would show an empty registry as if
  // that were the machine's.
  const bool writes = *add || *del || *imp;
  if (!tools::OpenPrefix("nvreg", prefix, writes ? tools::PrefixUse::kWrite : tools::PrefixUse::kRead)) return 1;
  std::string error;
  // The registry is opened only after OpenPrefix has chosen the prefix.
  if (!platform::OpenRegistry(&error)) return Fail(error);

  if (*imp) return Import(fileName);
  if (*query) return Query(*key);
  if (*add) return Add(*key, valueName, data, asDword);
  // count() tells an empty name apart from none: `delete KEY ""` removes the default value, while
  // `delete KEY` removes the key.
  if (*del) return Delete(*key, nameOpt->count() ? std::optional<std::string>(valueName) : std::nullopt);
  // Export is the only subcommand left, because exactly one is required.
  return Export(*key, fileName, ExportEncoding(fileName, encodingName));
}
