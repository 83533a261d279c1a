/*
 * Checks both readers of outside XML against the same rules: the shared hostile documents are
 * refused with the part of the reason each names, plain XML features the suite uses still read,
 * errors carry libxml2's own message, and ReadOutsideXmlFile also refuses a network address.
 */
#include "xml/outside_xml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "xml/testing/hostile_documents.h"

namespace nvxml {
namespace {

// xmlNodeGetContent gives all descendant text joined and must be freed with xmlFree; a null result
// reads as empty.
std::string RootText(const DocPtr& doc) {
  xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(doc.get()));
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

TEST(OutsideXml, HostileDocumentsAreRefusedWithTheirReason) {
  // The body "<a>b</a>" makes each document well-formed apart from its hostile part, so the
  // refusal can only come from that part.
  for (const auto& hostile : testing::HostileDocuments("R", "", "<a>b</a>")) {
    std::string error;
    EXPECT_EQ(ReadOutsideXml({.bytes = hostile.text}, error), nullptr) << hostile.what;
    EXPECT_NE(error.find(hostile.reason), std::string::npos) << hostile.what << ": " << error;
  }
}

// What the suite's documents do use still reads: the predefined entities,
// character references, a DOCTYPE without an external DTD, CDATA.
TEST(OutsideXml, PlainXmlStillReads) {
  std::string error;
  DocPtr doc = ReadOutsideXml(
      {.bytes = "<!DOCTYPE R [<!ELEMENT R ANY>]><R>&lt;a&amp;b&gt; &#x4E2D;&#25991;<![CDATA[&x;]]></R>"}, error);
  ASSERT_NE(doc, nullptr) << error;
  // The &x; inside CDATA is plain text, not an entity reference, so it comes back literally and
  // causes no refusal.
  EXPECT_EQ(RootText(doc), "<a&b> 中文&x;");

  // GBK bytes read in the encoding the reader names.
  doc = ReadOutsideXml({.bytes = "<?xml version=\"1.0\" encoding=\"gb2312\"?><R>\xD6\xD0</R>", .encoding = "GBK"},
                       error);
  ASSERT_NE(doc, nullptr) << error;
  EXPECT_EQ(RootText(doc), "中");
}

TEST(OutsideXml, ErrorsCarryTheParsersReason) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"<a><b></a>", "Opening and ending tag mismatch"},
      {"", "Document is empty"},
      // libxml2's depth limit stays in force.
      {nullptr, "Excessive depth"},
  };
  for (const auto& c : cases) {
    std::string text;
    if (c.text) {
      text = c.text;
    } else {
      // 300 nested elements go deeper than libxml2 allows without XML_PARSE_HUGE, which OptionsFor
      // never passes on.
      for (int i = 0; i < 300; ++i) text += "<a>";
      for (int i = 0; i < 300; ++i) text += "</a>";
    }
    std::string error;
    EXPECT_EQ(ReadOutsideXml({.bytes = text}, error), nullptr) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// The form libxslt's loads go through: the same refusals, and nothing from
// the network.
TEST(OutsideXml, FilesLoadedForStylesheetsFollowTheSameRules) {
  // The random seed keeps the folder apart from other runs of the test.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("nv_outside_xml_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  const std::string plain = write("plain.xml", "<R><a>b</a></R>");
  xmlDoc* doc = ReadOutsideXmlFile(plain.c_str(), nullptr, 0);
  ASSERT_NE(doc, nullptr);
  xmlFreeDoc(doc);

  int n = 0;
  for (const auto& hostile : testing::HostileDocuments("R", "", "<a>b</a>")) {
    const std::string path = write("hostile" + std::to_string(n++) + ".xml", hostile.text);
    EXPECT_EQ(ReadOutsideXmlFile(path.c_str(), nullptr, 0), nullptr) << hostile.what;
  }
  // XML_PARSE_NONET is always among the options, so an http address is never fetched and the read
  // returns null.
  EXPECT_EQ(ReadOutsideXmlFile("http://127.0.0.1:9/a.xml", nullptr, 0), nullptr);
  // An ASSERT failing above returns early and leaves the folder behind.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nvxml
