// Which encoding an XML document of the suite is read in.
#include "platform/xml_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {

// "张喆公司" in GBK; 喆 (0x86 0xB4) is not in GB2312.
const std::string kCompanyGbk = "\xD5\xC5\x86\xB4\xB9\xAB\xCB\xBE";

TEST(XmlDocumentEncoding, TheSuitesLabelsAndUndeclaredAnsiText) {
  testing::TempPrefix prefix;
  struct Case {
    const char* what;
    std::string bytes;
    const char* acp936;   // the encoding to force on a machine with code page 936
    const char* acp1252;  // and with 1252
  } cases[] = {
      {"gb2312 label", "<?xml version=\"1.0\" encoding=\"gb2312\"?><a>" + kCompanyGbk + "</a>", "CP936", "CP936"},
      {"label in capitals, single quotes", "<?xml version='1.0' encoding = 'GB2312' ?><a/>", "CP936", "CP936"},
      {"GBK label stands", "<?xml version=\"1.0\" encoding=\"GBK\"?><a>" + kCompanyGbk + "</a>", "", ""},
      {"UTF-8 label stands", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE7\xA8\x8E</a>", "", ""},
      {"no declaration, UTF-8", "<a>\xE7\xA8\x8E</a>", "", ""},
      {"no declaration, ANSI text", "<a>" + kCompanyGbk + "</a>", "CP936", "CP1252"},
      {"declaration without encoding, ANSI text", "<?xml version=\"1.0\"?><a>" + kCompanyGbk + "</a>", "CP936",
       "CP1252"},
      {"encoding only in the text", "<a>encoding=\"gb2312\"</a>", "", ""},
      {"byte order mark", "\xEF\xBB\xBF<a>\xE7\xA8\x8E</a>", "", ""},
      {"UTF-16 without mark", std::string("<\0?\0x\0m\0l\0", 10), "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(XmlDocumentEncoding(c.bytes), c.acp936) << c.what;

  MachineConfig cfg = Machine::Current().config();
  cfg.ansiCodePage = 1252;
  ASSERT_TRUE(Machine::Current().SaveConfig(cfg));
  for (const Case& c : cases) EXPECT_EQ(XmlDocumentEncoding(c.bytes), c.acp1252) << c.what;
}

}  // namespace
}  // namespace platform
