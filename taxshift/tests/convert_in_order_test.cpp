// Files converted on several worker threads must leave on disk, and give
// back, what converting one file after another does. Each case puts a file
// that takes long (thousands of items) before quick ones: converted out of
// order, a quick file's result would be written first and then overwritten
// by the slow one's, or be written although an earlier file fails.
#include <gtest/gtest.h>

#include "taxshift/convert_in_order.h"
#include "taxshift/tests/taxshift_fixture.h"
#include "taxshift/xml_support.h"

namespace taxshift::testing {
namespace {

constexpr unsigned kWorkers = 4;  // whatever the machine has

std::vector<Field> Items(const std::string& tag, int count) {
  std::vector<Field> items;
  for (int i = 0; i < count; ++i) items.push_back({"F" + std::to_string(i), tag + " 第" + std::to_string(i) + "栏"});
  return items;
}

class TaxShiftInOrder : public TaxShiftTest {
 protected:
  TaxShiftInOrder() { WriteStylesheet("10419_002"); }

  static std::optional<std::vector<std::string>> Convert(const std::vector<std::string>& files) {
    XmlQuietScope quiet;
    ConvertSession session;
    return ConvertInOrder(session, files, kWorkers);
  }
};

TEST_F(TaxShiftInOrder, TheLaterFileOfAFolderWinsAndEntriesKeepTheRequestOrder) {
  std::vector<std::string> files, want, folders;
  for (int n = 0; n < 4; ++n) {
    const std::string folder = "C:\\数据\\" + std::to_string(n) + "\\";
    folders.push_back(folder);
    files.push_back(WriteDataFile(folder, "SB000110419_002_long.xml", Items("long", 4000)));
    files.push_back(WriteDataFile(folder, "SB000110419_002_short.xml", Items("short " + std::to_string(n), 1)));
    want.insert(want.end(), 2, folder + "002Toxml.xml");
  }
  const std::string passedThrough = "C:\\zip\\SB000110419_002.xml";
  WriteRaw(passedThrough, "not even XML");
  files.insert(files.begin() + 3, passedThrough);
  want.insert(want.begin() + 3, passedThrough);

  const auto entries = Convert(files);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, want);
  for (int n = 0; n < 4; ++n)
    EXPECT_EQ(ReadFields(folders[n] + "002Toxml.xml"), Items("short " + std::to_string(n), 1)) << folders[n];
}

TEST_F(TaxShiftInOrder, TheFirstFailureInRequestOrderStopsEveryFileAfterIt) {
  struct Case {
    const char* what;
    const char* failingName;  // a long file that fails once it has been read
  } cases[] = {
      {"unknown form", "SB000110420_002.xml"},
      {"no stylesheet", "SB000110419_003.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = std::string("C:\\") + c.what + "\\";
    const std::string before = WriteDataFile(root + "前\\", "SB000110419_002.xml", Items("before", 1));
    const std::string failing = WriteDataFile(root + "败\\", c.failingName, Items("long", 4000));
    std::vector<std::string> files = {before, failing};
    for (int n = 0; n < 6; ++n)
      files.push_back(WriteDataFile(root + "后" + std::to_string(n) + "\\", "SB000110419_002.xml", Items("after", 1)));

    EXPECT_FALSE(Convert(files));
    EXPECT_TRUE(Exists(root + "前\\002Toxml.xml")) << "the file before the failure is converted";
    for (int n = 0; n < 6; ++n)
      EXPECT_FALSE(Exists(root + "后" + std::to_string(n) + "\\002Toxml.xml")) << "file " << n << " after the failure";
  }
}

}  // namespace
}  // namespace taxshift::testing
