/*
 * Tests the reading and writing of registry-editor files. ParseRegFile turns text into a RegFile
 * of keys and values, reporting failures through an error string; it takes UTF-8 (with or without
 * a byte-order mark), UTF-16 with a byte-order mark, and ANSI REGEDIT4 text. FormatRegFile writes
 * a RegFile back out, ApplyRegFile writes it into the registry, and ExportRegKey reads a registry
 * tree back into a RegFile. Most checks are round trips. Formatting, parsing and formatting again
 * must give the same bytes, and exporting, deleting, importing and exporting again must give the
 * same text.
 */
#include "platform/reg_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/testing/temp_prefix.h"
#include "platform/text.h"

namespace platform {
namespace {

using testing::TempPrefix;

// As the registry editor writes it, with a wrapped hex line and deletions.
const char kSample[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; exported for the installer tests\r\n"
    "[HKEY_CURRENT_USER\\Software\\Norvane\\\xe7\xa8\x8e\xe5\x8a\xa1]\r\n"
    "@=\"C:\\\\Program Files\\\\Norvane\"\r\n"
    "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Blob\"=hex:00,01,ff,\\\r\n"
    "  10,20\r\n"
    "\"Home\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n";

// The comment line, blank lines and header add nothing, so kSample gives two keys, and the first
// holds six values in file order.
TEST(RegFileTest, ParsesEveryForm) {
  RegFile file;
  std::string error;
  ASSERT_TRUE(ParseRegFile(kSample, file, &error)) << error;
  ASSERT_EQ(file.keys.size(), 2u);
  const auto& key = file.keys[0];
  EXPECT_EQ(key.root, RegRoot::kCurrentUser);
  EXPECT_EQ(key.path, "Software\\Norvane\\\xe7\xa8\x8e\xe5\x8a\xa1");
  EXPECT_FALSE(key.remove);
  ASSERT_EQ(key.values.size(), 6u);
  EXPECT_EQ(key.values[0].value.name, "");
  EXPECT_EQ(key.values[0].value.text, "C:\\Program Files\\Norvane");
  EXPECT_EQ(key.values[1].value.text, "say \"hi\"");
  EXPECT_EQ(key.values[2].value.type, RegType::kDword);
  EXPECT_EQ(key.values[2].value.dword, 42u);
  EXPECT_EQ(key.values[3].value.type, RegType::kBinary);
  // A trailing backslash joins the next line and its leading blanks are dropped, so "00,01,ff,"
  // plus "10,20" gives 5 bytes.
  EXPECT_EQ(key.values[3].value.text, std::string("\x00\x01\xff\x10\x20", 5));
  EXPECT_EQ(key.values[4].value.type, RegType::kExpandSz);
  // The hex(2) bytes are read as UTF-16 and the trailing 00,00 terminator is not kept, which
  // leaves the 3 characters "%A%".
  EXPECT_EQ(key.values[4].value.text, "%A%");
  // "=-" records a deletion but still keeps the value's name, so a later ApplyRegFile knows which
  // value to remove.
  EXPECT_TRUE(key.values[5].remove);
  EXPECT_EQ(key.values[5].value.name, "Gone");
  EXPECT_EQ(file.keys[1].root, RegRoot::kLocalMachine);
  EXPECT_TRUE(file.keys[1].remove);
}

// "税务" and "诺瓦税务 2026" in UTF-8.
constexpr char kChineseName[] = "\xe7\xa8\x8e\xe5\x8a\xa1";
constexpr char kChineseText[] = "\xe8\xaf\xba\xe7\x93\xa6\xe7\xa8\x8e\xe5\x8a\xa1 2026";

TEST(RegFileTest, FormatThenParseGivesTheSameFile) {
  RegFile file;
  RegFileKey key;
  key.path = "Software\\Round";
  // Builds each RegValue in the field order name, type, text, dword, and appends it to key in call
  // order; the comparison at the end depends on that order.
  auto add = [&](std::string name, RegType type, std::string text, uint32_t dword = 0) {
    RegFileValue v;
    v.value = RegValue{std::move(name), type, std::move(text), dword};
    key.values.push_back(v);
  };
  add("", RegType::kSz, "back\\slash \"quoted\" \xe4\xb8\xad");
  add("Lines", RegType::kSz, "one\r\ntwo");  // no escape exists: goes as hex(1)
  add("Expand", RegType::kExpandSz, "%ProgramFiles%\\\xe4\xb8\xad");
  std::string big;
  // Casting i to char wraps at 256, giving bytes 0 to 255 and then 0 to 43. That is long enough to
  // force many wrapped hex lines and covers every byte value.
  for (int i = 0; i < 300; ++i) big.push_back(static_cast<char>(i));
  add("Big", RegType::kBinary, big);
  // 0xFFFFFFFF is the largest dword, so it must come back from "dword:ffffffff" with no overflow.
  add("Max", RegType::kDword, "", 0xFFFFFFFF);
  // A name holding both a quote and a backslash checks that escaping is applied to names as well
  // as to data.
  add("Name \"with\" \\", RegType::kSz, "");
  add(kChineseName, RegType::kSz, kChineseText);
  file.keys.push_back(key);
  // Fills root, path, remove=true and no values, which is a whole-key deletion that must survive
  // the round trip.
  file.keys.push_back(RegFileKey{RegRoot::kLocalMachine, "Software\\Del", true, {}});

  const std::string text = FormatRegFile(file);
  // Split on '\n' leaves each line's CR in place, so 81 bytes is the largest allowed line
  // including that CR.
  for (const auto& line : Split(text, '\n')) EXPECT_LE(line.size(), 81u) << line;

  // The bytes the registry editor writes, and reads with every Chinese
  // character intact only when the file starts with the UTF-16 byte-order mark.
  struct Case {
    RegFileEncoding encoding;
    std::string start;
    std::string chineseLine;  // "税务"="诺瓦税务 2026", as it appears in the bytes
  };
  const Case cases[] = {
      {RegFileEncoding::kUtf8, "Windows Registry Editor Version 5.00\r\n\r\n[",
       "\"" + std::string(kChineseName) + "\"=\"" + kChineseText + "\"\r\n"},
      {RegFileEncoding::kUtf16, std::string("\xFF\xFEW\0i\0n\0d\0o\0w\0s\0 \0", 18),
       std::string("\"\0\x0E\x7A\xA1\x52\"\0=\0\"\0\xFA\x8B\xE6\x74\x0E\x7A\xA1\x52 \0" "2\0" "0\0" "2\0" "6\0\"\0\r\0\n\0",
                   36)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding == RegFileEncoding::kUtf8 ? "UTF-8" : "UTF-16");
    const std::string bytes = FormatRegFile(file, c.encoding);
    EXPECT_EQ(bytes.substr(0, c.start.size()), c.start);
    EXPECT_NE(bytes.find(c.chineseLine), std::string::npos);
    // Every line ends in CR LF, and no CR stands alone.
    const size_t unit = c.encoding == RegFileEncoding::kUtf8 ? 1 : 2;
    size_t lineFeeds = 0;
    // In UTF-16 the walk starts at byte 2 to skip the byte-order mark and steps one 2-byte code
    // unit at a time.
    for (size_t i = unit == 1 ? 0 : 2; i + unit <= bytes.size(); i += unit) {
      // In little-endian UTF-16 a real CR or LF has a zero high byte. A unit whose low byte is
      // 0x0A but whose high byte is nonzero belongs to another character and is not counted.
      const bool wideZero = unit == 1 || bytes[i + 1] == '\0';
      if (bytes[i] == '\n' && wideZero) {
        ++lineFeeds;
        EXPECT_TRUE(i >= unit && bytes[i - unit] == '\r') << "at byte " << i;
      } else if (bytes[i] == '\r' && wideZero) {
        EXPECT_TRUE(i + unit < bytes.size() && bytes[i + unit] == '\n') << "at byte " << i;
      }
    }
    // Both encodings must hold exactly as many line feeds as the UTF-8 text, so encoding neither
    // adds nor merges lines.
    EXPECT_EQ(lineFeeds, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));

    RegFile back;
    std::string error;
    // No encoding is passed in; ParseRegFile must detect UTF-16 from the byte-order mark by
    // itself.
    ASSERT_TRUE(ParseRegFile(bytes, back, &error)) << error << "\n" << text;
    EXPECT_EQ(FormatRegFile(back), text);
    // Formatting the parsed file in the same encoding must reproduce the input byte for byte, mark
    // included.
    EXPECT_EQ(FormatRegFile(back, c.encoding), bytes);
    ASSERT_EQ(back.keys.size(), 2u);
    ASSERT_EQ(back.keys[0].values.size(), key.values.size());
    for (size_t i = 0; i < key.values.size(); ++i) {
      const auto& want = key.values[i].value;
      const auto& got = back.keys[0].values[i].value;
      EXPECT_EQ(got.name, want.name);
      // The type is compared too, so "Lines", which is written as hex(1), must come back as kSz
      // rather than as binary.
      EXPECT_EQ(got.type, want.type) << want.name;
      EXPECT_EQ(got.text, want.text) << want.name;
      EXPECT_EQ(got.dword, want.dword) << want.name;
    }
  }
}

TEST(RegFileTest, ReadsUtf16WithByteOrderMark) {
  // Builds little-endian UTF-16 by hand: the mark FF FE, then the low byte and high byte of each
  // code unit.
  std::u16string wide = Utf8ToUtf16(kSample);
  std::string bytes = "\xFF\xFE";
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  RegFile fromWide, fromUtf8;
  std::string error;
  ASSERT_TRUE(ParseRegFile(bytes, fromWide, &error)) << error;
  // The same sample, prefixed with the UTF-8 byte-order mark, must parse to the same file as the
  // UTF-16 version.
  ASSERT_TRUE(ParseRegFile("\xEF\xBB\xBF" + std::string(kSample), fromUtf8, &error)) << error;
  EXPECT_EQ(FormatRegFile(fromWide), FormatRegFile(fromUtf8));
  EXPECT_EQ(fromWide.keys.at(0).path, "Software\\Norvane\\\xe7\xa8\x8e\xe5\x8a\xa1");
}

// What the registry editor writes elsewhere: REGEDIT4 files in the ANSI code
// page, REG_MULTI_SZ and REG_QWORD values, keys under HKEY_CLASSES_ROOT.
TEST(RegFileTest, ImportsWhatTheRegistryEditorWrites) {
  TempPrefix prefix;
  const std::string name = "\xe7\xa8\x8e\xe5\x8a\xa1";  // two Chinese characters, UTF-8
  const std::string ansi = Utf8ToAnsi(name);
  ASSERT_EQ(ansi.size(), 4u);  // and no UTF-8: the file is read as ANSI
  RegKey user;
  // The user's Software\Classes\.mine key exists before the import. HKEY_CLASSES_ROOT\.mine should
  // therefore go to the user's key, while .norvane, which has no user key, goes to the machine's.
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Classes\\.mine", user), 0u);
  struct Case {
    const char* what;
    std::string text;
    RegRoot root;
    const char* path;
    RegValue want;
  };
  // hex(b) bytes are little-endian, so 08,07 through 01 read as 0x0102030405060708. hex(7) keeps
  // each string with its terminator but drops the final empty one, so "a" and "bc" become the 5
  // bytes "a\0bc\0".
  const Case cases[] = {
      {"REGEDIT4 in the ANSI code page", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\" + ansi + "]\r\n\"V\"=\"" + ansi + "\"\r\n",
       RegRoot::kCurrentUser, "Software\\\xe7\xa8\x8e\xe5\x8a\xa1", RegValue{"V", RegType::kSz, name}},
      {"ANSI file with the new header",
       "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n@=\"" + ansi + "\"\r\n",
       RegRoot::kCurrentUser, "Software\\A", RegValue{"", RegType::kSz, name}},
      {"hex(7)",
       "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\M]\n\"L\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\n",
       RegRoot::kCurrentUser, "Software\\M", RegValue{"L", RegType::kMultiSz, std::string("a\0bc\0", 5)}},
      {"hex(b)", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Q]\n\"B\"=hex(b):08,07,06,05,04,03,02,01\n",
       RegRoot::kCurrentUser, "Software\\Q", RegValue{"B", RegType::kQword, "", 0, 0x0102030405060708ull}},
      {"HKEY_CLASSES_ROOT, key of the machine", "REGEDIT4\n[HKEY_CLASSES_ROOT\\.norvane]\n@=\"Norvane.File\"\n",
       RegRoot::kLocalMachine, "Software\\Classes\\.norvane", RegValue{"", RegType::kSz, "Norvane.File"}},
      {"HKEY_CLASSES_ROOT, key of the user", "REGEDIT4\n[HKEY_CLASSES_ROOT\\.mine]\n@=\"Mine\"\n",
       RegRoot::kCurrentUser, "Software\\Classes\\.mine", RegValue{"", RegType::kSz, "Mine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegFile file;
    std::string error;
    ASSERT_TRUE(ParseRegFile(c.text, file, &error)) << error;
    // ApplyRegFile returns 0 on success and otherwise fills error.
    ASSERT_EQ(ApplyRegFile(file, &error), 0u) << error;
    RegKey key;
    ASSERT_EQ(RegKey::Open(c.root, c.path, key), 0u);
    RegValue got;
    ASSERT_EQ(key.ReadValue(c.want.name, got), 0u);
    EXPECT_EQ(got.type, c.want.type);
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.qword, c.want.qword);
    // Exported and read back, the value stays what it is.
    RegFile exported;
    // Each case writes a single value, so the exported key must hold exactly that one value after
    // a format and parse.
    ASSERT_EQ(ExportRegKey(c.root, c.path, exported), 0u);
    RegFile back;
    ASSERT_TRUE(ParseRegFile(FormatRegFile(exported), back, &error)) << error;
    ASSERT_EQ(back.keys.at(0).values.size(), 1u);
    EXPECT_EQ(back.keys[0].values[0].value.text, c.want.text);
    EXPECT_EQ(back.keys[0].values[0].value.qword, c.want.qword);
  }
  // Shows that the .mine import went only to the user's key and created no key under the machine
  // root.
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kLocalMachine, "Software\\Classes\\.mine"));
  // The short HKCR name follows the same rule: it resolves to the current user when the user
  // already has that key.
  EXPECT_EQ(ParseRegKeyName("HKCR\\.mine")->root, RegRoot::kCurrentUser);
  EXPECT_EQ(ParseRegKeyName("HKEY_CLASSES_ROOT\\.norvane")->path, "Software\\Classes\\.norvane");
}

TEST(RegFileTest, BadInputNamesTheLine) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n";
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {head + "\"a\"=\"b\"\n", "line 3"},
      {head + "[HKEY_CURRENT_USER\\X]\n\"a\"=\"b\\n\"\n", "line 4"},
      {head + "[HKEY_CURRENT_USER\\X]\n\"a\"=\"open\n", "line 4"},
      {head + "[HKEY_CURRENT_USER\\X]\n\"a\"=dword:123456789\n", "line 4"},
      {head + "[HKEY_CURRENT_USER\\X]\n\"a\"=dword:xyz\n", "line 4"},
      {head + "[HKEY_CURRENT_USER\\X]\n\"a\"=hex:0g\n", "line 4"},
      {head + "[HKEY_CURRENT_USER\\X]\n\"a\"=hex:00,\\\n", "end of the file"},
      {head + "[-HKEY_CURRENT_USER]\n", "root key"},
      {"REGEDIT5\n[HKEY_CURRENT_USER\\X]\n", "line 1"},
      {head + "[HKEY_CURRENT_USER\\X]\n\"a\"=hex(b):01,02\n", "hex(b)"},
      {head + "[HKEY_CURRENT_USER\\X]\n\"a\"=hex(7):00\n", "even number"},
      {head + "[HKEY_CURRENT_USERS\\X]\n", "HKEY_CURRENT_USERS"},
      {head + "[HKEY_CURRENT_USER\\X\n", "line 3"},
      {head + "[-HKEY_CURRENT_USER\\X]\n\"a\"=\"b\"\n", "line 4"},
      {std::string("\xFF\xFE\x41"), "odd"},
      {head + "[HKEY_CURRENT_USER\\\xff]\n", "UTF-8"},
      {head + "[HKEY_CURRENT_USER\\X]\n\"a\"=\"V1" + std::string(3, '\0') + "\"\n", "NUL"},
      {head + "[HKEY_CURRENT_USER\\X]\n\"a" + std::string(1, '\0') + "b\"=dword:1\n", "NUL"},
  };
  for (const auto& c : cases) {
    RegFile file;
    // Seeds the output with one empty key, so that a failed parse can be seen to leave the output
    // as it was.
    file.keys.push_back(RegFileKey{});
    std::string error;
    EXPECT_FALSE(ParseRegFile(c.text, file, &error)) << c.text;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(file.keys.size(), 1u) << "the output is left alone on failure";
  }
}

class RegFileRegistryTest : public ::testing::Test {
 protected:
  // The constructor body runs after prefix_ is built and the destructor body runs before prefix_
  // is torn down, so CloseRegistry always acts while the temporary prefix exists.
  RegFileRegistryTest() { CloseRegistry(); }
  ~RegFileRegistryTest() override { CloseRegistry(); }
  TempPrefix prefix_;
};

TEST_F(RegFileRegistryTest, ExportDeleteImportRestoresTheTree) {
  RegKey key;
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Norvane", key), 0u);
  ASSERT_EQ(key.WriteString("", "default"), 0u);
  ASSERT_EQ(key.WriteDword("Count", 3), 0u);
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Norvane\\Zeta\\Deep", key), 0u);
  ASSERT_EQ(key.WriteBinary("Bin", std::string("\0\1", 2)), 0u);
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Norvane\\alpha", key), 0u);
  ASSERT_EQ(key.WriteString("Home", "%A%", RegType::kExpandSz), 0u);

  RegFile exported;
  // The lower-case path still finds the key, while the export must show the case the key was
  // stored with.
  ASSERT_EQ(ExportRegKey(RegRoot::kCurrentUser, "software\\norvane", exported), 0u);
  const std::string text = FormatRegFile(exported);
  // Keys with their stored case, each followed by its sub-keys in name order.
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Norvane]\r\n@=\"default\"\r\n\"Count\"=dword:00000003\r\n"),
            std::string::npos)
      << text;
  // Sub-keys sort without regard to case. In plain byte order "Zeta" would come before "alpha",
  // because 'Z' is less than 'a'.
  EXPECT_LT(text.find("Norvane\\alpha]"), text.find("Norvane\\Zeta]"));
  EXPECT_LT(text.find("Norvane\\Zeta]"), text.find("Norvane\\Zeta\\Deep]"));

  // DeleteTree removes the key with every sub-key, so the import that follows has to recreate all
  // four keys.
  ASSERT_EQ(RegKey::DeleteTree(RegRoot::kCurrentUser, "Software\\Norvane"), 0u);
  RegFile parsed;
  std::string error;
  ASSERT_TRUE(ParseRegFile(text, parsed, &error)) << error;
  ASSERT_EQ(ApplyRegFile(parsed, &error), 0u) << error;
  RegFile again;
  ASSERT_EQ(ExportRegKey(RegRoot::kCurrentUser, "Software\\Norvane", again), 0u);
  // The re-export must match the first export exactly, which covers key order, value order and
  // value types.
  EXPECT_EQ(FormatRegFile(again), text);

  // Deletions in a file: a value, a key with its tree, and ones that are not there.
  const char* deletions =
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_CURRENT_USER\\Software\\Norvane]\n\"count\"=-\n\"NotThere\"=-\n"
      "[-HKEY_CURRENT_USER\\Software\\Norvane\\Zeta]\n"
      "[-HKEY_CURRENT_USER\\Software\\Never]\n";
  ASSERT_TRUE(ParseRegFile(deletions, parsed, &error)) << error;
  ASSERT_EQ(ApplyRegFile(parsed, &error), 0u) << error;
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, "Software\\Norvane", key), 0u);
  // The file deletes "count", and the stored "Count" is gone, so value names match without regard
  // to case. Deleting "NotThere" and removing "Never" are not errors.
  EXPECT_FALSE(key.ValueExists("Count"));
  EXPECT_TRUE(key.ValueExists(""));
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kCurrentUser, "Software\\Norvane\\Zeta"));
  // Removing Zeta took its Deep sub-key with it, but its sibling "alpha" remains and is found by
  // the name "Alpha".
  EXPECT_TRUE(RegKey::KeyExists(RegRoot::kCurrentUser, "Software\\Norvane\\Alpha"));

  // A missing key gives the nonzero code 2 rather than an empty export.
  EXPECT_EQ(ExportRegKey(RegRoot::kCurrentUser, "Software\\Missing", again), 2u);
}

}  // namespace
}  // namespace platform
