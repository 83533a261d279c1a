// Data files and stylesheets come from outside: they must not pull in other
// files or expand entities, nor write files of their own.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "taxshift/request_convert.h"
#include "taxshift/tests/taxshift_fixture.h"
#include "xml/testing/hostile_documents.h"

namespace taxshift::testing {
namespace {

using TaxShiftSafeForms = TaxShiftTest;

constexpr char kXslRoot[] = " version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"";

// A data file or a stylesheet that declares entities, refers to an external
// DTD or uses XInclude is refused: nothing is converted.
TEST_F(TaxShiftSafeForms, HostileDataFilesAndStylesheetsAreRefused) {
  const std::string path = kDataDir + "SB000110419_002.xml";
  const std::string stylesheet = kSubAppDir + "config\\convert\\10419_002.xsl";
  for (const auto& hostile : nvxml::testing::HostileDocuments("SBData", "", "<Item code=\"A\">1</Item>")) {
    WriteStylesheet("10419_002");
    WriteRaw(path, hostile.text);
    EXPECT_FALSE(taxshift::RequestConvert(ToGbk(Request("t", {path})))) << "data file: " << hostile.what;
    EXPECT_FALSE(Exists(kDataDir + "002Toxml.xml")) << hostile.what;
  }
  for (const auto& hostile : nvxml::testing::HostileDocuments(
           "xsl:stylesheet", kXslRoot, "<xsl:template match=\"/\"><Form/></xsl:template>")) {
    WriteDataFile(kDataDir, "SB000110419_002.xml", {{"A", "1"}});
    WriteRaw(stylesheet, hostile.text);
    EXPECT_FALSE(taxshift::RequestConvert(ToGbk(Request("t", {path})))) << "stylesheet: " << hostile.what;
    EXPECT_FALSE(Exists(kDataDir + "002Toxml.xml")) << hostile.what;
  }
}

// libxslt loads document() targets and imported stylesheets itself, asking
// for entity expansion and the DTD: they are read by the same rules, so a
// hostile one is not read at all.
TEST_F(TaxShiftSafeForms, DocumentsThatStylesheetsLoadFollowTheSameRules) {
  const std::string path = WriteDataFile(kDataDir, "SB000110419_002.xml", {{"A", "1"}});
  WriteRaw(kSubAppDir + "config\\convert\\10419_002.xsl",
           std::string("<xsl:stylesheet") + kXslRoot +
               "><xsl:template match=\"/\"><Form><xsl:value-of select=\"count(document('side.xml')/s)\"/></Form>"
               "</xsl:template></xsl:stylesheet>");
  WriteRaw(kSubAppDir + "config\\convert\\side.xml", "<s>plain</s>");
  ASSERT_TRUE(taxshift::RequestConvert(ToGbk(Request("t", {path}))));
  EXPECT_NE(ReadRaw(kDataDir + "002Toxml.xml").find("<Form>1</Form>"), std::string::npos);

  for (const auto& hostile : nvxml::testing::HostileDocuments("s", "", "plain")) {
    WriteRaw(kSubAppDir + "config\\convert\\side.xml", hostile.text);
    ASSERT_TRUE(taxshift::RequestConvert(ToGbk(Request("t", {path})))) << hostile.what;
    EXPECT_NE(ReadRaw(kDataDir + "002Toxml.xml").find("<Form>0</Form>"), std::string::npos) << hostile.what;
  }

  // An imported stylesheet: the stylesheet that imports it does not load.
  WriteRaw(kSubAppDir + "config\\convert\\10419_002.xsl",
           std::string("<xsl:stylesheet") + kXslRoot + "><xsl:import href=\"base.xsl\"/></xsl:stylesheet>");
  const auto imported = nvxml::testing::HostileDocuments(
      "xsl:stylesheet", kXslRoot, "<xsl:template match=\"/\"><Form/></xsl:template>");
  WriteRaw(kSubAppDir + "config\\convert\\base.xsl", imported[0].text);
  EXPECT_FALSE(taxshift::RequestConvert(ToGbk(Request("t", {path})))) << imported[0].what;
}

TEST_F(TaxShiftSafeForms, StylesheetsCannotWriteFiles) {
  std::filesystem::path target = iniDir_.path() / "written-by-stylesheet.xml";
  WriteRaw(kSubAppDir + "config\\convert\\10419_002.xsl",
           "<?xml version=\"1.0\"?>\n"
           "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
           "  <xsl:template match=\"/\">\n"
           "    <xsl:document href=\"" + target.string() + "\"><owned/></xsl:document>\n"
           "    <Form/>\n"
           "  </xsl:template>\n"
           "</xsl:stylesheet>\n");
  std::string path = WriteDataFile(kDataDir, "SB000110419_002.xml", {{"A", "1"}});
  EXPECT_FALSE(taxshift::RequestConvert(ToGbk(Request("t", {path}))));
  EXPECT_FALSE(std::filesystem::exists(target));
}

// The converted content has to be an XML document, whatever the stylesheet says.
TEST_F(TaxShiftSafeForms, ResultsThatAreNotXmlDocumentsFail) {
  struct Case {
    const char* what;
    const char* body;
  } cases[] = {
      {"unescaped output", "<Form><xsl:text disable-output-escaping=\"yes\">&lt;broken</xsl:text></Form>"},
      {"text only", "<xsl:text>plain</xsl:text>"},
      {"terminated", "<Form><xsl:message terminate=\"yes\">stop</xsl:message></Form>"},
  };
  std::string path = WriteDataFile(kDataDir, "SB000110419_002.xml", {{"A", "1"}});
  for (const Case& c : cases) {
    WriteRaw(kSubAppDir + "config\\convert\\10419_002.xsl",
             std::string("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                         "<xsl:template match=\"/\">") + c.body + "</xsl:template></xsl:stylesheet>");
    EXPECT_FALSE(taxshift::RequestConvert(ToGbk(Request("t", {path})))) << c.what;
  }
  // The same stylesheet with escaped output converts.
  WriteRaw(kSubAppDir + "config\\convert\\10419_002.xsl",
           "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:template match=\"/\"><Form><xsl:text disable-output-escaping=\"yes\">fine</xsl:text></Form>"
           "</xsl:template></xsl:stylesheet>");
  EXPECT_TRUE(taxshift::RequestConvert(ToGbk(Request("t", {path}))));
}

}  // namespace
}  // namespace taxshift::testing
