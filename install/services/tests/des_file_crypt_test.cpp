/*
 * Tests the framed and unframed DES file helpers and the product descriptor parser. Framed text is
 * a 32-character upper-case MD5 hex checksum followed by the payload; the DecryptFramedText cases
 * show which inputs yield which code and that the output is always overwritten. The DesFiles
 * fixture writes files under Windows-style paths that TempPrefix maps to the host, then drives
 * DecryptConfigFile, DecryptDeviceFile, ReadDeviceFileVersion and DecryptFileToFile through
 * success, checksum failure, missing file and same-file cases. ParaserAppXmlFiles is checked on
 * descriptor XML, Chinese encodings and hostile documents.
 */
#include "install/services/des_file_crypt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/services/app_descriptor.h"
#include "install/services/des_cipher.h"
#include "install/services/xml_load.h"
#include "platform/testing/temp_prefix.h"
#include "xml/testing/hostile_documents.h"

namespace install {
namespace {

using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

// Same values as the default framed and unframed passphrases; kA is used with framed files and kB
// with unframed device files.
constexpr char kA[] = "NxvoQA47BLOCKS";
constexpr char kB[] = "QMW4718_Lantor";

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(DecryptFramedText, Codes) {
  const std::string plain = BuildAppDescriptorXml("10001", "V1.2.003");
  const std::string framed = EncryptFramedText(plain, kA);
  std::string tampered = framed;
  // Byte 40 lies past the 32-character checksum, so the flip changes the payload while the
  // checksum stays as written.
  tampered[40] ^= 0x01;
  struct Case {
    const char* what;
    std::string data;
    int code;
    std::string text;
  } cases[] = {
      {"intact", framed, kDesOk, plain},
      {"lower-case checksum", Lower(framed.substr(0, 32)) + framed.substr(32), kDesChecksumMismatch, ""},
      {"payload changed", tampered, kDesChecksumMismatch, ""},
      {"truncated payload", framed.substr(0, framed.size() - 3), kDesChecksumMismatch, ""},
      {"shorter than the checksum", framed.substr(0, 20), kDesChecksumMismatch, ""},
      {"empty input", "", kDesChecksumMismatch, ""},
      {"empty payload", Md5HexUpper(""), kDesOk, ""},
  };
  for (const auto& c : cases) {
    // Preset to "stale" so each case proves the output is overwritten, and emptied on every
    // failure.
    std::string text = "stale";
    EXPECT_EQ(DecryptFramedText(c.data, kA, text), c.code) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
  // The well-known MD5 of empty input, which is the whole of the "empty payload" case above.
  EXPECT_EQ(Md5HexUpper(""), "D41D8CD98F00B204E9800998ECF8427E");
}

// Only codes 2, 3 and -1 have texts here; 6 and an out-of-range 42 both give an empty string.
TEST(DesErrorText, Table) {
  EXPECT_EQ(GetDesErrorText(2), "解密源文件时校验码检查不一致。");
  EXPECT_EQ(GetDesErrorText(3), "解密源文件时失败。");
  EXPECT_EQ(GetDesErrorText(6), "");
  EXPECT_EQ(GetDesErrorText(-1), "解密源文件失败。");
  EXPECT_EQ(GetDesErrorText(42), "");
}

// Each test gets a fresh TempPrefix, so files written in one test never leak into another.
class DesFiles : public ::testing::Test {
 protected:
  TempPrefix prefix;
};

TEST_F(DesFiles, DecryptConfigFile) {
  const std::string plain = BuildAppDescriptorXml("10001", "V3.0.001");
  WriteHostFile(prefix.Host("C:\\Soft\\AppComs\\Main\\good.app"), EncryptFramedText(plain, kA));
  std::string bad = EncryptFramedText(plain, kA);
  // Swapping between 'A' and 'B' always changes the first checksum character, whatever it was.
  bad[0] = bad[0] == 'A' ? 'B' : 'A';
  WriteHostFile(prefix.Host("C:\\Soft\\AppComs\\Main\\bad.app"), bad);
  // Enciphered with another passphrase: the frame is intact, the text is not XML.
  WriteHostFile(prefix.Host("C:\\Soft\\AppComs\\Main\\other.app"), EncryptFramedText(plain, "SomeOtherKey"));

  std::string text, error;
  // The path is trimmed of surrounding spaces before it is opened; success returns 0 with an empty
  // error.
  EXPECT_EQ(DecryptConfigFile("  C:\\Soft\\AppComs\\Main\\good.app ", text, error), 0);
  EXPECT_EQ(text, plain);
  EXPECT_EQ(error, "");

  // A checksum failure returns -1 with the text for code 2 and clears the earlier text.
  EXPECT_EQ(DecryptConfigFile("C:\\Soft\\AppComs\\Main\\bad.app", text, error), -1);
  EXPECT_EQ(error, "解密源文件时校验码检查不一致。");
  EXPECT_EQ(text, "");

  EXPECT_EQ(DecryptConfigFile("C:\\Soft\\AppComs\\Main\\missing.app", text, error), -1);
  EXPECT_EQ(error, "该文件不存在！");

  // An all-blank path fails with no error text, unlike a missing file.
  EXPECT_EQ(DecryptConfigFile("   ", text, error), -1);
  EXPECT_EQ(error, "");

  // Decryption succeeds because the checksum still matches; only the parser notices the deciphered
  // bytes are not XML.
  ASSERT_EQ(DecryptConfigFile("C:\\Soft\\AppComs\\Main\\other.app", text, error), 0);
  std::string line;
  EXPECT_EQ(ParaserAppXmlFiles("other.app", text, line), -1);
}

TEST_F(DesFiles, DeviceFileAndVersion) {
  // The spaces around the version show that ReadDeviceFileVersion trims it to "2.1.7".
  const std::string xml = "<?xml version=\"1.0\"?><soft><name>x</name><version> 2.1.7 </version></soft>";
  WriteHostFile(prefix.Host("C:\\dev\\ver.dat"), EncipherDesText(xml, kB));
  WriteHostFile(prefix.Host("C:\\dev\\framed.dat"), EncryptFramedText(xml, kB));
  std::string text, error;
  EXPECT_EQ(DecryptDeviceFile("C:\\dev\\ver.dat", text, error), 0);
  EXPECT_EQ(text, xml);
  EXPECT_EQ(ReadDeviceFileVersion("C:\\dev\\ver.dat"), "2.1.7");
  // A framed file read as unframed deciphers to noise: no version, no crash.
  EXPECT_EQ(ReadDeviceFileVersion("C:\\dev\\framed.dat"), "");
  EXPECT_EQ(ReadDeviceFileVersion("C:\\dev\\none.dat"), "");
  EXPECT_EQ(DecryptDeviceFile("C:\\dev\\none.dat", text, error), -1);
  EXPECT_EQ(error, "该文件不存在！");
}

TEST_F(DesFiles, DecryptFileToFile) {
  const std::string plain = "abcdefgh12345678tail";
  const std::string cipher = EncipherDesText(plain, kB);
  WriteHostFile(prefix.Host("C:\\in\\src.dat"), cipher);

  // The nested output directory does not exist beforehand, so DecryptFileToFile must create it.
  EXPECT_TRUE(DecryptFileToFile("C:\\in\\src.dat", "C:\\out\\deep\\plain.txt", kB));
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\out\\deep\\plain.txt")), plain);

  // An existing destination is replaced, not appended to.
  WriteHostFile(prefix.Host("C:\\out\\old.txt"), std::string(100, 'x'));
  EXPECT_TRUE(DecryptFileToFile("C:\\in\\src.dat", "C:\\out\\old.txt", kB));
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\out\\old.txt")), plain);

  // Same file as source and destination: refused, file untouched.
  EXPECT_FALSE(DecryptFileToFile("C:\\in\\src.dat", "C:\\in\\src.dat", kB));
  // The same-file check ignores letter case, as Windows paths do, so "c:\IN" still matches
  // "C:\in".
  EXPECT_FALSE(DecryptFileToFile("C:\\in\\src.dat", "c:\\IN\\src.dat", kB));
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\in\\src.dat")), cipher);

  EXPECT_FALSE(DecryptFileToFile("C:\\in\\missing.dat", "C:\\out\\x.txt", kB));
}

// The result is "code=version"; a missing VERSION leaves the part after '=' empty, and only direct
// children of the root count.
TEST(ParaserAppXmlFiles, ReadsCodeAndVersion) {
  struct Case {
    const char* what;
    std::string xml;
    int code;
    std::string result;
  } cases[] = {
      {"both", BuildAppDescriptorXml("10001", "V1.0.001"), 0, "10001=V1.0.001"},
      {"trimmed", "<a><PRODUCTCODE>\n  P1 </PRODUCTCODE><VERSION>\tV2 </VERSION></a>", 0, "P1=V2"},
      {"no VERSION", "<a><PRODUCTCODE>P1</PRODUCTCODE></a>", 0, "P1="},
      {"nested deeper is not a child", "<a><b><VERSION>V9</VERSION></b><PRODUCTCODE>P</PRODUCTCODE></a>", 0, "P="},
      {"GBK declaration", "<?xml version=\"1.0\" encoding=\"GBK\"?><a><PRODUCTCODE>\xD6\xD0</PRODUCTCODE></a>", 0,
       "\xE4\xB8\xAD="},
      // The suite's own labels: "gb2312" holding GBK-only text (喆), and GBK
      // text without any declaration.
      {"gb2312 label", "<?xml version=\"1.0\" encoding=\"gb2312\"?><a><PRODUCTCODE>\xD5\xC5\x86\xB4</PRODUCTCODE></a>",
       0, "张喆="},
      {"no declaration", "<a><VERSION>\xD5\xC5\x86\xB4</VERSION><PRODUCTCODE>P</PRODUCTCODE></a>", 0, "P=张喆"},
      {"empty", "", -1, ""},
      {"not XML", "\x01\x02garbage", -1, ""},
      {"unclosed", "<a><PRODUCTCODE>P</PRODUCTCODE>", -1, ""},
  };
  // Each failing case must also clear the preset result to an empty string.
  for (const auto& c : cases) {
    std::string result = "stale";
    EXPECT_EQ(ParaserAppXmlFiles("x.app", c.xml, result), c.code) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
  std::string version;
  // With kVersionOnly the result holds the version alone, without the code and '='.
  EXPECT_EQ(ParaserAppXmlFiles("x.app", BuildAppDescriptorXml("10001", "V1.0.001"), version, AppXmlResult::kVersionOnly), 0);
  EXPECT_EQ(version, "V1.0.001");
}

// Product descriptors come from outside: a hostile one is refused with its
// reason and gives no result.
TEST(ParaserAppXmlFiles, HostileDescriptorsAreRefused) {
  // Each hostile variant wraps a valid APPINFO body, so refusal can only come from the hostile
  // part itself.
  for (const auto& hostile : nvxml::testing::HostileDocuments(
           "APPINFO", "", "<PRODUCTCODE>P</PRODUCTCODE><VERSION>1.0.0</VERSION>")) {
    std::string error;
    EXPECT_EQ(LoadSuiteXml(hostile.text, error), nullptr) << hostile.what;
    // The loader's error must contain the variant's reason, not merely report a failure.
    EXPECT_NE(error.find(hostile.reason), std::string::npos) << hostile.what << ": " << error;
    std::string result = "stale";
    EXPECT_EQ(ParaserAppXmlFiles("x.app", hostile.text, result), -1) << hostile.what;
    EXPECT_EQ(result, "") << hostile.what;
  }
}

}  // namespace
}  // namespace install
