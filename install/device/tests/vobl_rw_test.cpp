/*
 * Tests the device read/write routines against an emulated device that can inject failures into
 * its calls. A write into the private area that is cut off puts the previous file back, and a
 * write whose read of the old file fails leaves that file as it is. Writes create their
 * destination folders and refuse missing or folder sources and any path leading out of the device
 * folder. Reads into a locked local file retry until the file is freed or the retry time runs out,
 * and listings decode escaped names. Choosing a device picks the single one holding the product
 * files, and library load failures come back as errors.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "install/device/tests/device_fixture.h"
#include "install/device/vobl_rw.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/paths.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::WriteHostFile;
using testing::DeviceSetup;
using testing::DeviceTest;

// Two entries, so that the device counts as the installer's.
const std::map<std::string, std::string> kProductFiles = {{"APPLIST.XML", "<applist/>"}, {"RKXID.DAT", "[RKX]"}};

class VoblRwTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Device 0 with public drive F: and the two product files, so it counts as the installer's
    // device.
    DeviceSetup desc{0, "F:", kProductFiles, {}, {}};
    desc.privateFiles["RKXList.txt"] = "the device's product list";
    // The read tests below expect exactly these contents to arrive in the local file.
    desc.privateFiles["Apps/app.dat"] = "old archive contents";
    AddDevice(desc);
    ChooseDevice();
  }
};

TEST_F(VoblRwTest, AnInterruptedWritePutsThePreviousFileBack) {
  // The product lists, and every other file (an archive): each is the
  // device's only copy.
  for (const char* file : {"RKXList.txt", "APPLIST.XML", "Apps\\app.dat"}) {
    SCOPED_TRACE(file);
    // PrivateFile takes forward slashes, so "Apps\\app.dat" becomes "Apps/app.dat", while the
    // device path passed to the routine keeps the backslash form.
    const std::string rel = platform::ReplaceAll(file, "\\", "/");
    WriteHostFile(PrivateFile(0, rel), "the device's old file");
    // Longer than the old contents, so a file left half written would differ from both the old and
    // the new text.
    WriteHostFile(prefix_.Host("C:\\work\\new.dat"), "a new file that is much longer than the old one");
    // Set to "1", the failure hits this write, and the retry below succeeds without it being
    // cleared.
    SetFailure(0, "WriteFile", "1");
    std::string msg;
    EXPECT_FALSE(Vobl_RW_WriteFile("C:\\work\\new.dat", std::string("\\") + file, msg));
    EXPECT_EQ(msg, "写入私密区文件[\\" + std::string(file) + "]时设备中断。");
    // The routine restored the old contents rather than leaving a cut file.
    EXPECT_EQ(ReadHostFile(PrivateFile(0, rel)), "the device's old file");
    // Written once more, it arrives whole.
    EXPECT_TRUE(Vobl_RW_WriteFile("C:\\work\\new.dat", std::string("\\") + file, msg)) << msg;
    EXPECT_EQ(ReadHostFile(PrivateFile(0, rel)), "a new file that is much longer than the old one");
  }
  // A device that cannot give the old file back is not written over.
  SetFailure(0, "ReadFile", "1");
  std::string msg;
  EXPECT_FALSE(Vobl_RW_WriteFile("C:\\work\\new.dat", "\\RKXList.txt", msg));
  // rfind with position 0 checks only the start of the message; the reason after the colon is not
  // checked.
  EXPECT_EQ(msg.rfind("备份私密区文件[\\RKXList.txt]失败：", 0), 0u) << msg;
  EXPECT_EQ(ReadHostFile(PrivateFile(0, "RKXList.txt")), "a new file that is much longer than the old one");

  // Nothing is left behind in the local temporary folder.
  std::vector<platform::FindData> left;
  // FindFiles returns false when no file matches, so none of the writes above left a .Spec file
  // there.
  EXPECT_FALSE(platform::FindFiles(VoblLocalTempDir() + "*.Spec", left));
}

TEST_F(VoblRwTest, WriteCreatesTheDestinationFoldersAndChecksTheSource) {
  WriteHostFile(prefix_.Host("C:\\work\\a.txt"), "payload");
  std::string msg;
  // The folders AppConfig\Difference\x do not exist on the device beforehand; the write makes
  // them.
  ASSERT_TRUE(Vobl_RW_WriteFile("C:\\work\\a.txt", "\\AppConfig\\Difference\\x\\a.txt", msg, true)) << msg;
  EXPECT_EQ(ReadHostFile(PrivateFile(0, "AppConfig/Difference/x/a.txt")), "payload");
  EXPECT_FALSE(platform::FileExists(VoblLocalTempDir() + "a.txt"));  // the copy made first is gone

  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"C:\\work\\missing.txt", "写入文件时，写入源文件[C:\\work\\missing.txt]不存在。"},
      {"C:\\work", "写入文件时，写入源文件[C:\\work]不是文件类型，而是目录类型，不能写入。"},
  };
  // Both sources are refused before anything reaches the device, with a message naming the source.
  for (const auto& c : cases) {
    EXPECT_FALSE(Vobl_RW_WriteFile(c.source, "\\b.txt", msg));
    EXPECT_EQ(msg, c.text);
  }
  EXPECT_FALSE(fs::exists(PrivateFile(0, "b.txt")));
}

TEST_F(VoblRwTest, PrivatePathsNeverLeaveTheDeviceFolder) {
  WriteHostFile(prefix_.Host("C:\\work\\a.txt"), "payload");
  std::string msg;
  // A path climbing out with "..", a relative one and one with a drive letter are each refused.
  for (const char* dest : {"\\..\\..\\escape.txt", "..\\public\\escape.txt", "C:\\escape.txt"}) {
    EXPECT_FALSE(Vobl_RW_WriteFile("C:\\work\\a.txt", dest, msg)) << dest;
  }
  // A folder link inside the private area pointing at the test root; a write through it would land
  // outside the device, which the checks below rule out.
  fs::create_directory_symlink(prefix_.root(), PrivateFile(0, "link"));
  EXPECT_FALSE(Vobl_RW_WriteFile("C:\\work\\a.txt", "\\link\\escape.txt", msg));
  // Each place one of the four attempts could have landed is checked.
  EXPECT_FALSE(fs::exists(DeviceFolder(0) / "escape.txt"));
  EXPECT_FALSE(fs::exists(DeviceFolder(0) / "public" / "escape.txt"));
  EXPECT_FALSE(fs::exists(prefix_.root() / "escape.txt"));
  EXPECT_FALSE(fs::exists(prefix_.root() / "devices" / "escape.txt"));
}

TEST_F(VoblRwTest, ReadOverALocallyLockedFileWaitsThenSucceeds) {
  const std::string dest = "C:\\work\\app.dat";
  WriteHostFile(prefix_.Host(dest), "held by another program");
  // kShareNone makes any other open of the file fail until the thread below closes it after 1.5
  // seconds.
  auto held = platform::File::Open(dest, platform::FileAccess::kRead, platform::kShareNone,
                                   platform::FileDisposition::kOpenExisting);
  ASSERT_TRUE(held);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    held->Close();
  });
  std::string msg;
  // Succeeds only by waiting past the 1.5 second release.
  const bool ok = Vobl_RW_ReadFile("\\Apps\\app.dat", dest, msg);
  // Joined before the asserts, so a failing ASSERT cannot return while the thread still uses held.
  release.join();
  ASSERT_TRUE(ok) << msg;
  // The local file now holds the device's Apps/app.dat from SetUp.
  EXPECT_EQ(ReadHostFile(prefix_.Host(dest)), "old archive contents");
  // No file with the _bak suffix is left beside the destination.
  EXPECT_FALSE(platform::FileExists(dest + "_bak"));
}

TEST_F(VoblRwTest, ReadGivesUpOnAFileThatStaysLocked) {
  // One second of retrying instead of the 60 restored below keeps the test short.
  SetVoblReadRetrySeconds(1);
  const std::string dest = "C:\\work\\app.dat";
  WriteHostFile(prefix_.Host(dest), "held by another program");
  auto held = platform::File::Open(dest, platform::FileAccess::kRead, platform::kShareNone,
                                   platform::FileDisposition::kOpenExisting);
  ASSERT_TRUE(held);
  std::string msg;
  EXPECT_FALSE(Vobl_RW_ReadFile("\\Apps\\app.dat", dest, msg));
  // The message names the local file that stayed locked.
  EXPECT_NE(msg.find("C:\\work\\app.dat"), std::string::npos) << msg;
  held->Close();
  // Puts the retry time back to 60 seconds for the tests that follow.
  SetVoblReadRetrySeconds(60);
  // The locked file keeps its contents after the read gives up.
  EXPECT_EQ(ReadHostFile(prefix_.Host(dest)), "held by another program");
}

TEST_F(VoblRwTest, FailingReadKeepsTheLocalFile) {
  const std::string dest = "C:\\work\\app.dat";
  WriteHostFile(prefix_.Host(dest), "the local copy");
  SetFailure(0, "ReadFile", "1");
  std::string msg;
  EXPECT_FALSE(Vobl_RW_ReadFile("\\Apps\\app.dat", dest, msg));
  EXPECT_EQ(ReadHostFile(prefix_.Host(dest)), "the local copy");
  EXPECT_FALSE(platform::FileExists(dest + "_bak"));
  // A device path ending in a backslash names a folder and is refused with its own message.
  EXPECT_FALSE(Vobl_RW_ReadFile("\\Apps\\", dest, msg));
  EXPECT_EQ(msg, "写入文件时，传入的不是文件而是目录[\\Apps\\]。");
}

TEST_F(VoblRwTest, ListingDecodesNamesAndPutsFolderEntriesAfterTheirFolder) {
  // Names holding '=' and ';', the characters that separate fields in the listing text, test the
  // escaping.
  WriteHostFile(PrivateFile(0, "x/a=b.txt"), "12345");
  WriteHostFile(PrivateFile(0, "x/c;d/e.txt"), "1");
  // Starts with a stale entry; the count of three below shows that the call replaces the list
  // rather than appending to it.
  std::vector<TfileInfor> list{{"stale", 1, false}};
  std::string msg;
  ASSERT_TRUE(Vobl_RW_GetFileList("\\x", list, msg)) << msg;
  // Two files and the folder c;d: the listing reaches into subfolders and names every entry by its
  // full device path.
  ASSERT_EQ(list.size(), 3u);
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < list.size(); ++i) at[list[i].File] = i;
  ASSERT_TRUE(at.count("\\x\\a=b.txt"));
  ASSERT_TRUE(at.count("\\x\\c;d"));
  ASSERT_TRUE(at.count("\\x\\c;d\\e.txt"));
  // 5 is the length of "12345".
  EXPECT_EQ(list[at["\\x\\a=b.txt"]].Size, 5);
  EXPECT_TRUE(list[at["\\x\\c;d"]].IsDir);
  // The folder's contents come right after the folder's entry.
  EXPECT_EQ(at["\\x\\c;d\\e.txt"], at["\\x\\c;d"] + 1);

  EXPECT_FALSE(Vobl_RW_GetFileList("\\missing\\", list, msg));
  EXPECT_FALSE(msg.empty());
}

TEST(VoblListingText, FieldsAndEscapes) {
  // &eq% decodes to '=' and &lim% to ';', as the expected "\\a=1;2.txt" shows; the trailing empty
  // line yields no entry.
  const auto list = ParseFileListText("File=\\a&eq%1&lim%2.txt;Size=7;IsDir=0\r\nFile=\\d;Size=0;IsDir=1\r\n\r\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].File, "\\a=1;2.txt");
  EXPECT_EQ(list[0].Size, 7);
  EXPECT_FALSE(list[0].IsDir);
  EXPECT_TRUE(list[1].IsDir);
}

class VoblDeviceChoiceTest : public DeviceTest {};

TEST_F(VoblDeviceChoiceTest, ChoosesTheOneDeviceOfTheInstaller) {
  struct Case {
    const char* name;
    std::vector<DeviceSetup> devices;
    int result;
    const char* message;       // nullptr: not checked
    const char* selectedFile;  // a file only the selected device holds
  };
  // Device n with the product files plus one private file named and filled with mark, so the
  // selected device can be told apart.
  auto withMark = [](int n, const char* mark) {
    DeviceSetup d{n, "", kProductFiles, {}, {}};
    d.privateFiles[mark] = mark;
    return d;
  };
  // Only a device holding both product files counts: a device holding one other file is ignored,
  // two counting devices give kDeviceChoiceSeveral, and a device that cannot be selected is
  // skipped. A "quiet" failure gives the message without a reason.
  const std::vector<Case> cases = {
      {"one empty, one with products", {DeviceSetup{0, "", {}, {}, {}}, withMark(1, "second")}, kDeviceChoiceOne,
       nullptr, "second"},
      {"none", {}, kDeviceChoiceNone, nullptr, nullptr},
      {"only empty ones", {DeviceSetup{0, "", {{"one", "1"}}, {}, {}}}, kDeviceChoiceNone, nullptr, nullptr},
      {"two with products", {withMark(0, "a"), withMark(1, "b")}, kDeviceChoiceSeveral, nullptr, nullptr},
      {"initialisation fails without a reason",
       {DeviceSetup{0, "", kProductFiles, {}, {{"Init", "quiet"}}}},
       kDeviceChoiceError, "初始化U盘设备失败，原因未知。", nullptr},
      {"initialisation fails with a reason",
       {DeviceSetup{0, "", kProductFiles, {}, {{"Init", "1"}}}},
       kDeviceChoiceError, "初始化设备接口失败：设备无响应。", nullptr},
      {"counting fails", {DeviceSetup{0, "", kProductFiles, {}, {{"GetDeviceCount", "quiet"}}}},
       kDeviceChoiceError, "获取设备数量失败。", nullptr},
      {"a device that cannot be selected is skipped",
       {DeviceSetup{0, "", kProductFiles, {}, {{"SelectDevice", "always"}}}, withMark(1, "second")},
       kDeviceChoiceOne, nullptr, "second"},
      // It may be the installer's own device: no answer is no "no device".
      {"the only device does not answer",
       {DeviceSetup{0, "", kProductFiles, {}, {{"GetFileList", "always"}}}, DeviceSetup{1, "", {}, {}, {}}},
       kDeviceChoiceError, "漫钥盘设备无响应：读取目录[\\]失败。", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts with no devices, so devices from earlier cases do not count; the error_code
    // form does not throw when the folder is missing.
    fs::remove_all(prefix_.root() / "devices", ec);
    for (const auto& d : c.devices) AddDevice(d);
    std::string msg;
    EXPECT_EQ(Vobl_RW_InitDevice(msg), c.result) << msg;
    if (c.message) {
      EXPECT_EQ(msg, c.message);
    }
    if (c.selectedFile) {
      bool exists = false;
      // The mark is found through the routines themselves, which shows the device they now work
      // on.
      ASSERT_TRUE(Vobl_RW_FileIsExist(c.selectedFile, exists, msg));
      EXPECT_TRUE(exists);
    }
  }
}

TEST_F(VoblDeviceChoiceTest, LibraryLoadFailuresAreTheRoutinesAnswers) {
  AddDevice(DeviceSetup{0, "", kProductFiles, {}, {}});
  const std::string bin = platform::ToWindowsPath(platform::testing::BinDir());
  const std::string missing = bin + "\\Resource\\Missing.dll";
  const std::string damaged = platform::ToWindowsPath(prefix_.root()) + "\\Damaged.dll";
  // Starts like an executable but is no library, so loading it fails.
  WriteHostFile(prefix_.Host(damaged), "MZ not a library");
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {missing, "读写实现接口文件[" + missing + "]不存在，请检查。"},
      {damaged, "加载动态链接库文件[" + damaged + "]失败。"},
      // A library without the device entry points.
      {bin + "\\ModuleLib.dll", "读写实现接口文件中未找到函数Vobl_Init。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SetVoblLibraryPath(c.path);
    std::string msg;
    EXPECT_EQ(Vobl_RW_InitDevice(msg), kDeviceChoiceError);
    EXPECT_EQ(msg, c.text);
    // exists starts true, so the check shows that the failed call sets it to false.
    bool exists = true;
    EXPECT_FALSE(Vobl_RW_FileIsExist("\\APPLIST.XML", exists, msg));
    EXPECT_FALSE(exists);
    std::vector<TfileInfor> list;
    EXPECT_FALSE(Vobl_RW_GetFileList("\\", list, msg));
  }
  // A failed load is tried again on the next call.
  const std::string later = platform::ToWindowsPath(prefix_.root()) + "\\Later.dll";
  SetVoblLibraryPath(later);
  std::string msg;
  EXPECT_EQ(Vobl_RW_InitDevice(msg), kDeviceChoiceError);
  // Links the real device library under the name that failed a moment ago.
  fs::create_symlink(platform::testing::BinDir() / "Resource" / "libUniqUDiskAPI.so", prefix_.Host(later));
  EXPECT_EQ(Vobl_RW_InitDevice(msg), kDeviceChoiceOne) << msg;
  // Clears the path set in this test.
  SetVoblLibraryPath("");
}

}  // namespace
}  // namespace install
