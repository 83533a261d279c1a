#include <gtest/gtest.h>

#include "platform/testing/temp_prefix.h"
#include "taxshift/convert_file.h"

namespace taxshift {
namespace {

// Characters are counted as the suite counts them: bytes of the machine's code
// page (GBK here), so a Chinese character is two.
TEST(TaxShiftFormOfFileName, CutsCodeAndVersionFromCodePageBytes) {
  platform::testing::TempPrefix prefix;
  struct Case {
    const char* name;
    const char* code;
    const char* version;
  } cases[] = {
      {"SB000110418_001.xml", "10418", "001"},
      {"申报表10419_002_备份.xml", "10419", "002"},
      {"SB000110418_0", "10418", "0"},
      {"SB0001104", "104", ""},
      {"SB", "", ""},
  };
  for (const Case& c : cases) {
    FormId form = FormOfFileName(c.name);
    EXPECT_EQ(form.code, c.code) << c.name;
    EXPECT_EQ(form.version, c.version) << c.name;
  }
}

TEST(TaxShiftFormOfFileName, ConvertedAndStylesheetPaths) {
  EXPECT_EQ(ConvertedPath("C:\\数据\\SB000110418_001.xml", "001"), "C:\\数据\\001Toxml.xml");
  EXPECT_EQ(ConvertedPath("SB000110418_001.xml", "001"), "001Toxml.xml");
  EXPECT_EQ(StylesheetPath("C:\\软件\\", {"10418", "001"}), "C:\\软件\\config\\convert\\10418_001.xsl");
  EXPECT_EQ(StylesheetPath("", {"10419", "002"}), "config\\convert\\10419_002.xsl");
}

}  // namespace
}  // namespace taxshift
