#include "install/services/uninstall_record.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

constexpr char kRecord[] = "C:\\Program Files\\NorvaneInstall\\abc\\InstallRecord.ini";

TEST(UnInstallRecord, MarksAndCounts) {
  TempPrefix prefix;
  WriteHostFile(prefix.Host("C:\\Program Files\\NorvaneInstall\\abc\\x"), "");
  {
    TUnInstallRecordMgr record(kRecord);
    EXPECT_EQ(record.InstalledCount(), 0);
    record.MarkInstalled("A");
    record.MarkInstalled("B");
    record.MarkInstalled("A");  // twice: still one key
    record.MarkInstalled("C");
    record.MarkUninstalled("B");
    record.MarkInstalled("");  // ignored
    EXPECT_EQ(record.InstalledCount(), 2);
  }
  // Each mark was written through at once; a new object reads them back.
  TUnInstallRecordMgr again(kRecord);
  using L = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(again.Lines(), (L{{"A", "1"}, {"B", "0"}, {"C", "1"}}));
  EXPECT_EQ(again.InstalledCount(), 2);
  const std::string text = ReadHostFile(prefix.Host(kRecord));
  EXPECT_NE(text.find("[UnInstallProduct]"), std::string::npos) << text;
  EXPECT_NE(text.find("B=0"), std::string::npos) << text;
}

TEST(UnInstallRecord, OnlyExactlyOneCounts) {
  TempPrefix prefix;
  WriteHostFile(prefix.Host(kRecord),
                "[Other]\r\nX=1\r\n[UnInstallProduct]\r\nA=1\r\nB=2\r\nC= 1 \r\nD=yes\r\nE=0\r\n");
  TUnInstallRecordMgr record(kRecord);
  EXPECT_EQ(record.InstalledCount(), 2);  // A, and C whose value reads trimmed
}

TEST(UnInstallRecord, WriteFailureKeepsTheListValue) {
  TempPrefix prefix;
  // A file stands where the record folder should be: every write fails.
  WriteHostFile(prefix.Host("C:\\blocker"), "file");
  TUnInstallRecordMgr record("C:\\blocker\\InstallRecord.ini");
  record.MarkInstalled("A");
  record.MarkInstalled("B");
  EXPECT_EQ(record.InstalledCount(), 2);
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\blocker")), "file");
  EXPECT_TRUE(record.Implements(IUnInstallRecord::kIid));
}

}  // namespace
}  // namespace install
