/*
 * Checks that Parse turns device list bytes into a document using the encoding named in the XML
 * declaration, so that attribute values read back as UTF-8 through Children and Attribute. It also
 * checks that bytes the declared encoding cannot hold, or text that is not XML, give a null
 * document, a non-empty reason and nothing on stderr.
 */
#include <gtest/gtest.h>

#include <string>

#include "install/device/device_xml.h"

namespace install::devicexml {
namespace {

TEST(DeviceXml, ReadsTheDeclaredEncodingAndRefusesBytesOutsideIt) {
  struct Case {
    const char* name;
    std::string bytes;
    bool parses;
    std::string softname;  // UTF-8
  };
  const Case cases[] = {
      {"gb2312 read as GBK", "<?xml version=\"1.0\" encoding=\"gb2312\"?><applist><app softname=\"\xb5\xe7\xd7\xd3\"/></applist>",
       true, "电子"},
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><applist><app softname=\"电子\"/></applist>", true, "电子"},
      {"bytes outside GBK", "<?xml version=\"1.0\" encoding=\"gb2312\"?><applist><app softname=\"\xff\xff\xff\xff\"/></applist>",
       false, ""},
      {"not XML", "APPLIST", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ::testing::internal::CaptureStderr();
    DocPtr doc = Parse(c.bytes, error);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");  // the reason goes to the caller, not to the console
    // Null-ness is asserted first, so a case that fails to parse never reaches the steps that
    // dereference the document.
    ASSERT_EQ(doc != nullptr, c.parses) << error;
    if (!c.parses) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    // Every parsing case holds exactly one app element under the root, so Children must return one
    // node.
    auto apps = Children(xmlDocGetRootElement(doc.get()), "app");
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(Attribute(apps[0], "softname"), c.softname);
  }
}

}  // namespace
}  // namespace install::devicexml
