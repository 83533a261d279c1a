// Data files and stylesheets come from outside: they must not pull in other
// files through entities nor write files of their own.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "taxshift/request_convert.h"
#include "taxshift/tests/taxshift_fixture.h"

namespace taxshift::testing {
namespace {

using TaxShiftSafeForms = TaxShiftTest;

TEST_F(TaxShiftSafeForms, ExternalEntitiesOfDataFilesAreNotExpanded) {
  WriteStylesheet("10419_002");
  platform::testing::WriteHostFile(iniDir_.path() / "secret.txt", "top-secret");
  std::string path = kDataDir + "SB000110419_002.xml";
  WriteRaw(path, "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
                 "<!DOCTYPE SBData [<!ENTITY secret SYSTEM \"file://" + (iniDir_.path() / "secret.txt").string() +
                     "\">]>\n<SBData><Item code=\"X\">&secret;</Item></SBData>\n");
  // Converting with or without the entity is the plug-in's choice; leaking it is not.
  taxshift::RequestConvert(ToGbk(Request("t", {path})));
  ASSERT_TRUE(Exists(kDataDir + "002Toxml.xml"));
  EXPECT_EQ(ReadRaw(kDataDir + "002Toxml.xml").find("top-secret"), std::string::npos);
}

// libxslt loads document() targets itself, asking for entity expansion.
TEST_F(TaxShiftSafeForms, DocumentsLoadedByStylesheetsDoNotExpandExternalEntities) {
  platform::testing::WriteHostFile(iniDir_.path() / "secret.txt", "top-secret");
  WriteRaw(kSubAppDir + "config\\convert\\side.xml",
           "<?xml version=\"1.0\"?>\n<!DOCTYPE s [<!ENTITY secret SYSTEM \"file://" +
               (iniDir_.path() / "secret.txt").string() + "\">]>\n<s>&secret;</s>\n");
  WriteRaw(kSubAppDir + "config\\convert\\10419_002.xsl",
           "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:template match=\"/\"><Form><xsl:value-of select=\"document('side.xml')/s\"/></Form>"
           "</xsl:template></xsl:stylesheet>");
  std::string path = WriteDataFile(kDataDir, "SB000110419_002.xml", {{"A", "1"}});
  taxshift::RequestConvert(ToGbk(Request("t", {path})));
  ASSERT_TRUE(Exists(kDataDir + "002Toxml.xml"));
  EXPECT_EQ(ReadRaw(kDataDir + "002Toxml.xml").find("top-secret"), std::string::npos);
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
