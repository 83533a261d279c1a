/*
 * Tests ParsePackage, which turns a request document into one target name and a flat list of file
 * paths. The cases show which elements it reads, how it decodes text, and which documents it
 * refuses.
 */
#include <gtest/gtest.h>

#include "taxshift/package_request.h"
#include "xml/testing/hostile_documents.h"

namespace taxshift {
namespace {

TEST(ParsePackage, CollectsTargetAndFilesOfAllPackagesInOrder) {
  // Only Package elements count: the Files under Note and the Other element under Files are
  // skipped.
  auto r = ParsePackage(
      "<?xml version=\"1.0\" encoding=\"GBK\"?>"
      "<Anything>"
      "<Package><TargetName>第一</TargetName><JYM>1</JYM><Files><File>C:\\a\\1.xml</File>"
      "<Other>C:\\ignored</Other><File>C:\\a\\2.xml</File></Files></Package>"
      "<Note><Files><File>C:\\not-a-package</File></Files></Note>"
      "<Package><Files><File>C:\\b\\3.xml</File><File/></Files></Package>"
      "<Package><TargetName>最后</TargetName><TargetName>second</TargetName><Files/></Package>"
      "</Anything>");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->targetName, "最后");  // the last package with a target name wins
  // Files of all packages are joined in document order, and <File/> gives an empty path.
  EXPECT_EQ(r->files, (std::vector<std::string>{"C:\\a\\1.xml", "C:\\a\\2.xml", "C:\\b\\3.xml", ""}));
}

TEST(ParsePackage, TextAndEntitiesOfFileElements) {
  auto r = ParsePackage("<r><Package><Files><File>C:\\R&amp;D\\&#x6570;.xml</File></Files></Package></r>");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->targetName, "");
  // &amp; and the character reference decode before the path is stored.
  EXPECT_EQ(r->files, (std::vector<std::string>{"C:\\R&D\\数.xml"}));
}

TEST(ParsePackage, RejectsBrokenRequests) {
  const char* cases[] = {
      "",
      "not xml",
      "<r><Package><Files><File>x</File></Files></Package>",       // not closed
      "<r><Package><TargetName>t</TargetName></Package></r>",       // Package without Files
      "<r><Package><Files/></Package><Package><files/></Package></r>",  // names match exactly
  };
  // Each must be refused, including a second Package whose files element is lower case, because
  // names match exactly.
  for (const char* c : cases) EXPECT_FALSE(ParsePackage(c)) << c;
}

TEST(ParsePackage, NoPackageGivesAnEmptyList) {
  // A lower-case package is no Package at all, so the request is accepted with no files. This
  // differs from a real Package without Files, which is refused.
  auto r = ParsePackage("<r><package><Files><File>x</File></Files></package></r>");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->files.empty());
}

// Requests come from outside: one that declares entities, refers to an
// external DTD or uses XInclude is refused.
TEST(ParsePackage, RefusesHostileRequests) {
  // HostileDocuments wraps this body in each hostile form, and hostile.what names the case in a
  // failure.
  for (const auto& hostile : nvxml::testing::HostileDocuments(
           "r", "", "<Package><TargetName>t</TargetName><Files><File>a</File></Files></Package>")) {
    EXPECT_FALSE(ParsePackage(hostile.text)) << hostile.what;
  }
}

}  // namespace
}  // namespace taxshift
