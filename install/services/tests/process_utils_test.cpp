/*
 * Tests the install services' helpers for processes, version text, shortcuts, system folders and
 * COM registration, each against a temporary machine prefix. ProcessTest copies a waiting helper
 * program to Windows-style paths inside the prefix and starts real children from them. It records
 * each child so TearDown can end and reap it. Each process test looks processes up, or ends them
 * by name, full path, folder or companion list, and then checks which ones are still alive.
 * ShortcutTest seeds the current user's shell-folder registry values and matching host folders
 * before each link test. The remaining tests feed tables of inputs to conversion functions.
 */
#include "install/services/process_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "install/services/link_file.h"
#include "install/services/log.h"
#include "install/services/system_utils.h"
#include "install/services/version_text.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::BinDir;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;

// Real child processes: copies of a program that just waits, placed under
// Windows names in the test's machine prefix.
class ProcessTest : public ::testing::Test {
 protected:
  // Stops the fixture early if the sleeper helper is not in the binary folder, because every
  // process test starts copies of it.
  void SetUp() override {
    sleeper_ = BinDir() / "nv_test_sleeper";
    ASSERT_TRUE(fs::exists(sleeper_)) << sleeper_;
  }
  // Ends every recorded child, including ones a test already ended, and waits up to 5000 ms for
  // each, so no sleeper outlives its test or its prefix.
  void TearDown() override {
    for (auto& child : children_) {
      platform::TerminateProcess(child.pid(), 0);
      child.Wait(5000);
    }
  }
  // Places the program at a Windows path (once) and starts it.
  uint32_t Start(const std::string& windowsPath) {
    fs::path host = prefix_.Host(windowsPath);
    // The copy is made only on the first start from a path, so two starts from one path run the
    // same file and copy_file never meets an existing target.
    if (!fs::exists(host)) {
      fs::create_directories(host.parent_path());
      fs::copy_file(sleeper_, host);
    }
    // Every test ends its children itself, and TearDown ends any that are left.
    auto child = platform::StartProgram(windowsPath, {"60000"});
    EXPECT_TRUE(child) << windowsPath;
    // Returning 0 on failure lets callers check all their starts at once with ASSERT_TRUE(a && b).
    if (!child) return 0;
    // The child is recorded before the wait so TearDown still ends it even if the lookup below
    // never sees it.
    children_.push_back(*child);
    // Wait until the snapshot shows it under its image name.
    for (int i = 0; i < 200; ++i) {
      // Polls up to 200 times at 10 ms, about two seconds, until the image path is known;
      // otherwise a lookup by name or path could run before the new process is listed.
      if (!platform::GetProcessImagePath(child->pid()).empty()) break;
      platform::Sleep(10);
    }
    return child->pid();
  }
  // Starts the program as another prefix's machine on this host would run it.
  uint32_t StartOnAnotherMachine(const std::string& windowsPath) {
    // Saves this test's prefix for restoring; a child started while NORVANE_PREFIX names other_
    // belongs to that other machine.
    const std::string ours = std::getenv("NORVANE_PREFIX");
    ::setenv("NORVANE_PREFIX", other_.path().c_str(), 1);
    const uint32_t pid = Start(windowsPath);
    ::setenv("NORVANE_PREFIX", ours.c_str(), 1);
    return pid;
  }
  static bool Alive(uint32_t pid) { return platform::IsProcessAlive(pid); }

  TempPrefix prefix_;
  platform::testing::TempDir other_;  // another machine's prefix
  fs::path sleeper_;
  std::vector<platform::ChildProcess> children_;
};

// Lookup ignores letter case in both the name and the folder. A bare name may match either running
// instance, so the test only checks that the result is one of the two.
TEST_F(ProcessTest, FindByBareNameOrByFullPath) {
  uint32_t a = Start("C:\\Suite\\A\\Sleeper.exe");
  uint32_t b = Start("C:\\Suite\\B\\Sleeper.exe");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(GetProcessPath(a), "C:\\Suite\\A\\Sleeper.exe");

  uint32_t byName = FindProcessByPath("sleeper.EXE");
  EXPECT_TRUE(byName == a || byName == b) << byName;
  EXPECT_EQ(FindProcessByPath("\\Sleeper.exe"), byName);  // a lone "\" is no folder
  EXPECT_EQ(FindProcessByPath("c:\\suite\\b\\SLEEPER.exe"), b);
  // A full path in a folder that nothing runs from gives 0, even though the file name matches
  // running processes.
  EXPECT_EQ(FindProcessByPath("C:\\Suite\\C\\Sleeper.exe"), 0u);
  EXPECT_EQ(FindProcessByPath("NoSuchProgram.exe"), 0u);
}

TEST_F(ProcessTest, KillAllByFileEndsEveryInstanceOfThatPathOnly) {
  uint32_t a1 = Start("C:\\Suite\\A\\Sleeper.exe");
  uint32_t a2 = Start("C:\\Suite\\A\\Sleeper.exe");
  uint32_t b = Start("C:\\Suite\\B\\Sleeper.exe");
  std::string error;
  // The path differs from the started one only in letter case. Both instances in A end, and the
  // one in B, from another folder, stays.
  EXPECT_TRUE(KillAllProcessbyFile("C:\\SUITE\\A\\Sleeper.exe", error)) << error;
  EXPECT_FALSE(Alive(a1));
  EXPECT_FALSE(Alive(a2));
  EXPECT_TRUE(Alive(b));
  // Nothing left to end is success too.
  EXPECT_TRUE(KillAllProcessbyFile("C:\\Suite\\A\\Sleeper.exe", error));
}

TEST_F(ProcessTest, KillByFileNameEndsItFromAnyFolderOfThisMachineOnly) {
  uint32_t a = Start("C:\\Suite\\A\\Sleeper.exe");
  uint32_t b = Start("C:\\Suite\\B\\Sleeper.exe");
  uint32_t other = Start("C:\\Suite\\B\\Other.exe");
  // The same program run by another prefix on this host: another machine's.
  uint32_t elsewhere = StartOnAnotherMachine("C:\\Suite\\A\\Sleeper.exe");
  ASSERT_TRUE(a && b && other && elsewhere);
  EXPECT_TRUE(platform::IsProcessOfThisMachine(a));
  EXPECT_FALSE(platform::IsProcessOfThisMachine(elsewhere));
  std::string error;
  // Only the file name of the argument counts: drive D and the folder do not exist, yet sleepers
  // in both A and B end. Other.exe has another name, and elsewhere belongs to another machine, so
  // both survive.
  EXPECT_TRUE(KillAllProcessByFileNameLike("D:\\anywhere\\SLEEPER.EXE", error)) << error;
  EXPECT_FALSE(Alive(a));
  EXPECT_FALSE(Alive(b));
  EXPECT_TRUE(Alive(other));
  EXPECT_TRUE(Alive(elsewhere));
  // Looked for by name, it is not running here either.
  EXPECT_EQ(FindProcessByPath("Sleeper.exe"), 0u);
}

TEST_F(ProcessTest, KillInFolderSkipsTheExcludedText) {
  uint32_t a = Start("C:\\Suite\\A\\Sleeper.exe");
  uint32_t b = Start("C:\\Suite\\B\\Keep.exe");
  uint32_t outside = Start("C:\\Elsewhere\\Sleeper2.exe");
  // An empty folder makes the call return false before anything is ended.
  EXPECT_FALSE(KillProcessesInFolder("", ""));
  // The folder matches regardless of letter case. The excluded text is found inside
  // C:\Suite\B\Keep.exe regardless of case, so that process is spared. C:\Elsewhere lies outside
  // the folder and is untouched by both calls.
  EXPECT_TRUE(KillProcessesInFolder("c:\\suite\\", "\\b\\keep"));
  EXPECT_FALSE(Alive(a));
  EXPECT_TRUE(Alive(b));
  EXPECT_TRUE(Alive(outside));
  // With no excluded text, Keep.exe in the folder ends too.
  EXPECT_TRUE(KillProcessesInFolder("C:\\Suite\\", ""));
  EXPECT_FALSE(Alive(b));
  EXPECT_TRUE(Alive(outside));
}

TEST_F(ProcessTest, EndingAProcessThatIsGoneCountsAsEnded) {
  uint32_t a = Start("C:\\Suite\\A\\Sleeper.exe");
  // A result of 0 means the process ended within the wait. The next calls show that ending a pid
  // that is already gone still reports success, even with only 100 ms.
  EXPECT_EQ(EndProcessAndWait(a, 5000), 0u);
  EXPECT_FALSE(Alive(a));
  EXPECT_TRUE(EndProcess(a));
  EXPECT_EQ(EndProcessAndWait(a, 100), 0u);
}

TEST_F(ProcessTest, CloseCompanionsEndsFolderAndNamedPrograms) {
  // The log folder must exist before logging starts, because the test reads back every file in it.
  fs::create_directories(prefix_.driveC() / "Logs");
  SetLogProgramPath("C:\\Logs\\Install.exe");
  uint32_t inFolder = Start("C:\\Suite\\A\\Sleeper.exe");
  uint32_t companion = Start("C:\\Other\\ZelOcr.exe");
  uint32_t bystander = Start("C:\\Other\\Sleeper.exe");
  // The companion list has exactly ten names, and ZelOcr.exe is among them.
  auto names = CompanionProgramNames();
  ASSERT_EQ(names.size(), 10u);
  ASSERT_NE(std::find(names.begin(), names.end(), "ZelOcr.exe"), names.end());

  CloseCompanionProcesses("C:\\Suite\\A\\");
  // Polls up to 100 times at 20 ms, because the companion may still be alive when the call
  // returns.
  for (int i = 0; i < 100 && Alive(companion); ++i) platform::Sleep(20);
  EXPECT_FALSE(Alive(inFolder));
  EXPECT_FALSE(Alive(companion));
  EXPECT_TRUE(Alive(bystander));

  std::string log;
  for (const auto& e : fs::directory_iterator(prefix_.driveC() / "Logs"))
    log += platform::AnsiToUtf8(ReadHostFile(e.path()));
  // Resets the log path so later tests do not write into this test's prefix.
  SetLogProgramPath("");
  // Each listed name must be logged after the fixed prefix and end with CRLF, whether or not such
  // a process was running.
  for (const auto& name : names) EXPECT_NE(log.find("结束进程" + name + "\r\n"), std::string::npos) << name;
}

TEST_F(ProcessTest, TerminateByNameEndsEveryMatch) {
  uint32_t a = Start("C:\\Suite\\A\\ZelScan.exe");
  uint32_t b = Start("C:\\Suite\\B\\ZelScan.exe");
  // A lower-case name matches ZelScan.exe in two folders, and both end; the loop below allows up
  // to 2 s.
  TerminateByName("zelscan.exe");
  for (int i = 0; i < 100 && (Alive(a) || Alive(b)); ++i) platform::Sleep(20);
  EXPECT_FALSE(Alive(a));
  EXPECT_FALSE(Alive(b));
}

// The code comes from platform id, major, minor and, for some rows, the service text. Platform 1,
// version 4.0 gives 1 with empty service text but 2 with " B ". Platform 2, version 5.3 gives 7,
// like 5.0. Rows missing from the table, such as 2 with 6.2 or 10.0, give 0.
TEST(WindowsVersion, CodesOfTheVersionTable) {
  struct Case {
    uint32_t platformId, major, minor;
    const char* service;
    int code;
  };
  const Case cases[] = {
      {1, 4, 0, "", 1},        {1, 4, 0, " B ", 2},     {1, 4, 10, "", 3},      {1, 4, 10, "A", 4},
      {1, 4, 90, "", 8},       {1, 5, 0, "", 0},        {2, 3, 51, "", 5},      {2, 4, 0, "Service Pack 6", 6},
      {2, 5, 0, "", 7},        {2, 5, 1, "Service Pack 3", 9}, {2, 5, 2, "", 10}, {2, 5, 3, "", 7},
      {2, 6, 0, "", 11},       {2, 6, 1, "Service Pack 1", 12}, {2, 6, 2, "", 0}, {2, 10, 0, "", 0},
  };
  for (const auto& c : cases) {
    platform::WindowsVersionInfo info;
    info.platformId = c.platformId;
    info.major = c.major;
    info.minor = c.minor;
    info.serviceText = c.service;
    EXPECT_EQ(WindowsVersionCodeOf(info), c.code) << c.platformId << " " << c.major << "." << c.minor;
  }
  TempPrefix prefix;  // the default machine is Windows 10
  EXPECT_EQ(GetWindowsVersionCode(), 0);
  platform::MachineConfig cfg = platform::Machine::Current().config();
  // Saving a 6.1 Service Pack 1 config changes the live code from 0 to 12, so
  // GetWindowsVersionCode reads the current machine's config.
  cfg.version = {2, 6, 1, 7601, "Service Pack 1"};
  ASSERT_TRUE(platform::Machine::Current().SaveConfig(cfg));
  EXPECT_EQ(GetWindowsVersionCode(), 12);
}

// NormalizeVersion accepts exactly three dot-separated numbers, each up to 999, with at most one
// leading v or V. It pads only the third part to three digits: "10.0.25" becomes "V10.0.025".
// Anything else gives "". AddVersionPrefix only prepends "V" to non-empty text that has no v or V
// already, without checking the rest, so "V2" is kept.
TEST(VersionText, NormaliseAndPrefix) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"1.2.3", "V1.2.003"}, {"v1.2.3", "V1.2.003"},   {"V1.2.3", "V1.2.003"}, {"10.0.25", "V10.0.025"},
      {"999.999.999", "V999.999.999"}, {"", ""},     {"1.2", ""},            {"1.2.x", ""},
      {"1.2.1000", ""},      {"1.-1.2", ""},           {"1.2.3.4", ""},        {"1..3", ""},
      {"VV1.2.3", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeVersion(c.in), c.out) << c.in;
  EXPECT_EQ(AddVersionPrefix(""), "");
  EXPECT_EQ(AddVersionPrefix("1.0.0"), "V1.0.0");
  EXPECT_EQ(AddVersionPrefix("v1.0.0"), "v1.0.0");
  EXPECT_EQ(AddVersionPrefix("V2"), "V2");
  EXPECT_EQ(StripLeadingBackslashes("\\\\a\\b"), "a\\b");
  EXPECT_EQ(StripLeadingBackslashes("\\"), "");
}

class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CreateLinkFile resolves its locations from the Desktop and Programs values under Shell
    // Folders. The matching host folders are created so link files can be written there.
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Create(platform::RegRoot::kCurrentUser,
                                       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", key),
              0u);
    key.WriteString("Desktop", "C:\\users\\me\\Desktop");
    key.WriteString("Programs", "C:\\users\\me\\Start Menu\\Programs");
    fs::create_directories(prefix_.Host("C:\\users\\me\\Desktop"));
    fs::create_directories(prefix_.Host("C:\\users\\me\\Start Menu\\Programs"));
    fs::create_directories(prefix_.Host("C:\\Norvane\\Tax"));
    // A real icon file is needed, because the link leaves out an icon file that does not exist.
    platform::testing::WriteHostFile(prefix_.Host("C:\\Norvane\\Tax\\tax.ico"), "icon");
  }
  // Closes the registry after each test, before the prefix holding it goes away.
  void TearDown() override { platform::CloseRegistry(); }
  TempPrefix prefix_;
};

TEST_F(ShortcutTest, CreatesRealShortcutsAndDeletesThem) {
  ASSERT_TRUE(CreateLinkFile("C:\\Norvane\\Tax\\Tax.exe", "诺凡税务", "税务申报", true, "C:\\Norvane\\Tax\\tax.ico",
                             LinkLocation::kPrograms, "税务申报", "cmd=run"));
  auto link = platform::ReadShellLink("C:\\users\\me\\Start Menu\\Programs\\诺凡税务\\税务申报.lnk");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, "C:\\Norvane\\Tax\\Tax.exe");
  EXPECT_EQ(link->arguments, "cmd=run");
  EXPECT_EQ(link->description, "税务申报");
  // The working folder is the target's folder, without a trailing backslash.
  EXPECT_EQ(link->workingDir, "C:\\Norvane\\Tax");
  EXPECT_EQ(link->iconLocation, "C:\\Norvane\\Tax\\tax.ico");

  // No name: the target's name with ".Lnk"; a missing icon file is left out.
  ASSERT_TRUE(CreateLinkFile("C:\\Norvane\\Tax\\Tax.exe", "", "", true, "C:\\Norvane\\Tax\\none.ico",
                             LinkLocation::kDesktop, "", ""));
  auto desk = platform::ReadShellLink("C:\\users\\me\\Desktop\\Tax.Lnk");
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->iconLocation, "");

  // Passing false for the same desktop link deletes it and returns true.
  EXPECT_TRUE(CreateLinkFile("C:\\Norvane\\Tax\\Tax.exe", "", "", false, "", LinkLocation::kDesktop, "", ""));
  EXPECT_FALSE(platform::FileExists("C:\\users\\me\\Desktop\\Tax.Lnk"));
}

TEST_F(ShortcutTest, DeletingInAMissingSubFolderCreatesIt) {
  // Passing false for a Programs subfolder that does not exist returns false, yet leaves the
  // subfolder created.
  EXPECT_FALSE(CreateLinkFile("C:\\Norvane\\Tax\\Tax.exe", "Gone", "", false, "", LinkLocation::kPrograms, "卸载", ""));
  EXPECT_TRUE(platform::DirectoryExists("C:\\users\\me\\Start Menu\\Programs\\Gone"));
}

TEST(Shortcut, UnknownShellFolderWritesNothing) {
  TempPrefix prefix;
  platform::RegKey key;
  ASSERT_EQ(platform::RegKey::Open(platform::RegRoot::kCurrentUser,
                                   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", key),
            0u);
  // With the Desktop value removed, the desktop location cannot be resolved, so no link is written
  // and the call fails.
  key.DeleteValue("Desktop");
  EXPECT_FALSE(CreateLinkFile("C:\\a.exe", "", "", true, "", LinkLocation::kDesktop, "a", ""));
  platform::CloseRegistry();
}

TEST(Shortcut, FreshMachineHasItsOwnShellFolders) {
  TempPrefix prefix;
  // A fresh prefix, without the fixture's seeding, already resolves a desktop folder; the link
  // named "a" lands there as a.lnk.
  auto desktop = ShellLinkFolder(LinkLocation::kDesktop, "");
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(CreateLinkFile("C:\\a.exe", "", "", true, "", LinkLocation::kDesktop, "a", ""));
  EXPECT_TRUE(platform::FileExists(*desktop + "\\a.lnk"));
  platform::CloseRegistry();
}

TEST(SystemFolders, WorkTempAndProgramFolders) {
  TempPrefix prefix;
  // The work temp folder is returned with a trailing backslash and is created inside the prefix.
  EXPECT_EQ(GetWorkTempDir(), "C:\\Norvane\\");
  EXPECT_TRUE(fs::is_directory(prefix.driveC() / "Norvane"));
  std::string dir = GetProgramDir();
  EXPECT_EQ(dir, platform::GetModuleDir());
  EXPECT_TRUE(dir.ends_with("\\"));
}

TEST(RegisterCom, CallsTheExportInTheLibraryFolder) {
  TempPrefix prefix;
  fs::create_directories(prefix.driveC() / "Lib");
  // The Windows name C:\Lib\ComStub.dll maps to the host file libComStub.so in the prefix, copied
  // from the test library.
  fs::copy_file(BinDir() / "libnv_test_comlib.so", prefix.driveC() / "Lib" / "libComStub.so");
  std::string before = platform::GetCurrentDirectory();

  EXPECT_TRUE(RegisterComLibrary("C:\\Lib\\ComStub.dll", true));
  EXPECT_TRUE(fs::exists(prefix.driveC() / "Lib" / "registered.mark"));
  // The mark appears beside the library, and the current folder is the same afterwards, whether
  // the call succeeds or fails.
  EXPECT_EQ(platform::GetCurrentDirectory(), before);

  EXPECT_FALSE(RegisterComLibrary("C:\\Lib\\ComStub.dll", false));  // the export fails
  // A library that does not exist also gives false.
  EXPECT_FALSE(RegisterComLibrary("C:\\Lib\\Missing.dll", true));
  EXPECT_EQ(platform::GetCurrentDirectory(), before);
}

}  // namespace
}  // namespace install
