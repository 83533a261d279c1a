// The device's lists (APPLIST.XML, APPINFO.XML, decrypted descriptors) come
// from a removable device: a hostile one is refused with its reason, in
// either encoding the device files are written in.
#include <gtest/gtest.h>

#include <string>

#include "install/device/device_xml.h"
#include "xml/testing/hostile_documents.h"

namespace install::devicexml {
namespace {

TEST(DeviceXml, HostileListsAreRefusedWithTheirReason) {
  for (const char* declaration : {"", "<?xml version=\"1.0\" encoding=\"gb2312\"?>"}) {
    for (const auto& hostile : nvxml::testing::HostileDocuments(
             "applist", "", "<app sfbbkzapp=\"1\" cpbm=\"07040100030000\" softname=\"x\"/>")) {
      SCOPED_TRACE(std::string(hostile.what) + " " + declaration);
      // The table's documents start with a declaration without an encoding.
      std::string text = hostile.text;
      if (*declaration) text = declaration + text.substr(text.find("?>") + 2);
      std::string error;
      EXPECT_EQ(Parse(text, error), nullptr);
      EXPECT_NE(error.find(hostile.reason), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace install::devicexml
