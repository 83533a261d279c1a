// An operation acts on a folder only when that folder is, or is about to
// become, this installation: the registry value that names the installation
// (any program of the user can write it) and the destination a user picks are
// checked before the handlers touch any file or registry value. On real
// prefixes with the engine's two-product set.
#include "install/core/setup_checks.h"

#include "install/core/tests/engine_fixture.h"
#include "install/services/ini_file.h"
#include "install/services/uninstall_record.h"

namespace install {
namespace {

constexpr char kProductKey[] = "SOFTWARE\\Norvane\\NorvaneTax";

class SetupChecksTest : public EngineTest {
 protected:
  void SetRegisteredFolder(const std::string& folder) {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Open(platform::RegRoot::kCurrentUser, kProductKey, key), 0u);
    ASSERT_EQ(key.WriteString("InstalledPath", folder), 0u);
  }
  std::string RecordFile() { return RecordDirFor(InstallId()) + kInstallRecordName; }
  // A record as earlier versions wrote it: the products only, no folder.
  void MakeRecordOfAnEarlierVersion() {
    auto ini = IniFile::Load(RecordFile());
    ASSERT_TRUE(ini);
    ini->DeleteKey(kInstallationSection, kInstallationFolderKey);
    ASSERT_TRUE(ini->Save(RecordFile()));
    ASSERT_EQ(TUnInstallRecordMgr(RecordFile()).InstallFolder(), "");
  }
  // Loads a handler of the kind and runs it; the fault that the checks give
  // it before the run, and the run's result.
  struct Outcome {
    SetupFault fault;
    std::string text;
    int result;
    std::string error;
  };
  Outcome LoadAndRun(uint8_t kind, const std::string& installPath = "") {
    auto h = GetPackagesHandlerAs<IPackagesHandler>(kind);
    h->SetSourcePath("C:\\Setup\\");
    if (!installPath.empty()) h->SetInstallPath(installPath);
    EXPECT_EQ(h->LoadPackages(), 0) << h->GetErrorText();
    const SetupCheck check = CheckBeforeTouching(*h);
    Outcome out{check.fault, check.text, h->DoProcess(), h->GetErrorText()};
    return out;
  }
};

// The registry names a folder that is not this installation: an uninstall
// (of everything or of one product) and a repair stop before they touch any
// file or registry value, and say what they expected and what they found.
// Installations of earlier versions, whose record names no folder, are
// known by their static information, which a foreign folder does not have.
TEST_F(SetupChecksTest, AFolderNamedByTheRegistryThatIsNotThisInstallationStaysWhole) {
  const std::string other = "C:\\Program Files\\OtherVendor";
  struct Case {
    const char* what;
    uint8_t kind;
    std::vector<std::string> args;
    bool earlierVersion;  // the record names no folder
    std::string folder;
    SetupFault fault;
    std::string found;  // a part of the text: what was found
  } cases[] = {
      {"uninstall", kKindUninstall, {}, false, other, SetupFault::kNotThisInstallation,
       "安装记录[" + RecordDirFor(InstallId()) + "InstallRecord.ini]中的安装目录是[" + kInstallDir + "]"},
      {"uninstall of one product", kKindUninstall, {"cmd=nvUninstall;RemoveProduct=1002"}, false, other,
       SetupFault::kNotThisInstallation, "中的安装目录是["},
      {"repair", kKindInstall, {}, false, other, SetupFault::kNotThisInstallation, "中的安装目录是["},
      {"uninstall, earlier version", kKindUninstall, {}, true, other, SetupFault::kNotThisInstallation,
       "没有安装信息文件[" + other + "\\AppComs\\Main\\ZelStatic.cfg]"},
      {"repair, earlier version", kKindInstall, {}, true, other, SetupFault::kNotThisInstallation,
       "没有安装信息文件["},
      {"uninstall of the Documents", kKindUninstall, {}, true, "", SetupFault::kProtectedFolder, "不能作为安装目录"},
      {"uninstall of a drive", kKindUninstall, {}, true, "D:\\", SetupFault::kNoFolder, "驱动器的根目录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InOwnPrefix([&](const TempPrefix& own) {
      const std::string folder = c.folder.empty() ? User() + "\\Documents" : c.folder;
      InstallAll();
      if (c.earlierVersion) MakeRecordOfAnEarlierVersion();
      if (folder != "D:\\") {
        WriteHostFile(own.Host(folder + "\\app.exe"), "another program");
        WriteHostFile(own.Host(folder + "\\sub\\thesis.docx"), "the user's");
      }
      SetRegisteredFolder(folder);
      messages.clear();
      const std::string before = InstallationSnapshot(own);
      SetProgramArguments(c.args);
      const Outcome out = LoadAndRun(c.kind);
      EXPECT_EQ(out.fault, c.fault) << out.text;
      EXPECT_EQ(out.result, -1);
      EXPECT_EQ(out.error, out.text);
      EXPECT_NE(out.text.find("[" + folder + "]"), std::string::npos) << out.text;
      EXPECT_NE(out.text.find(c.found), std::string::npos) << out.text;
      EXPECT_EQ(platform::testing::SnapshotDiff(before, InstallationSnapshot(own)), "");
      EXPECT_TRUE(messages.empty());  // not even the hooks ran
      EXPECT_NE(Log().find(out.text), std::string::npos);
    });
  }
}

// A destination that holds someone else's files, or that no removal could
// empty later, is refused before anything is touched; so is a package set
// without its Syscfg.ini or whose folder comes out as the root of a drive.
TEST_F(SetupChecksTest, AnInstallRefusesWhatItCouldNotRemoveAgain) {
  struct Case {
    const char* what;
    std::string folder;                   // InstallPath given to the handler ("": the set's own)
    std::vector<std::string> userFiles;   // there before the install
    std::function<void()> arrange;
    SetupFault fault;
  };
  const auto noSysCfg = [this] { fs::remove(Setup("Files/Syscfg.ini")); };
  const auto noFolder = [this] {
    WriteHostFile(Setup("Files/Syscfg.ini"), "[Setup]\r\nappType=1\r\nareaCode=4400\r\nMainPid=1001\r\n");
  };
  const std::string user = "C:\\users\\" + platform::Machine::Current().config().userName;
  const Case cases[] = {
      {"a folder of the user's files", "C:\\MyData", {"thesis.docx", "sub\\photo.jpg"}, {}, SetupFault::kForeignFolder},
      {"a system folder's sub-folder", "C:\\Windows\\System32\\drivers", {"disk.sys"}, {},
       SetupFault::kForeignFolder},
      {"a drive's root", "C:\\", {}, {}, SetupFault::kNoFolder},
      {"a relative folder", "Norvane", {}, {}, SetupFault::kNoFolder},
      {"the Windows folder", "C:\\Windows", {}, {}, SetupFault::kProtectedFolder},
      {"the system folder", "C:\\Windows\\System32", {}, {}, SetupFault::kProtectedFolder},
      {"Program Files itself", "C:\\Program Files\\", {}, {}, SetupFault::kProtectedFolder},
      {"the profile", user, {}, {}, SetupFault::kProtectedFolder},
      {"the Desktop", user + "\\Desktop", {}, {}, SetupFault::kProtectedFolder},
      {"the Documents", user + "\\Documents", {}, {}, SetupFault::kProtectedFolder},
      {"the users folder", "C:\\users", {}, {}, SetupFault::kProtectedFolder},
      {"no Syscfg.ini", "", {}, noSysCfg, SetupFault::kNoPackageSet},
      {"no folder in Syscfg.ini", "", {}, noFolder, SetupFault::kNoFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InOwnPrefix([&](const TempPrefix& own) {
      if (c.arrange) c.arrange();
      for (const auto& f : c.userFiles) WriteHostFile(own.Host(c.folder + "\\" + f), "someone else's");
      // Where every handler keeps its work folders (made when it is made).
      fs::create_directories(own.driveC() / "temp");
      const std::string before = InstallationSnapshot(own);
      const Outcome out = LoadAndRun(kKindInstall, c.folder);
      EXPECT_EQ(out.fault, c.fault) << out.text;
      EXPECT_EQ(out.result, -1);
      EXPECT_EQ(out.error, out.text);
      EXPECT_EQ(platform::testing::SnapshotDiff(before, InstallationSnapshot(own)), "");
      EXPECT_TRUE(messages.empty());
    });
  }
}

// The suite's own installation: reinstalled with its registration gone,
// repaired, upgraded, completed after a run cut short, and uninstalled; an
// installation of an earlier version (its record names no folder) too.
TEST_F(SetupChecksTest, TheSuitesOwnInstallationIsStillInstalledRepairedUpgradedAndRemoved) {
  struct Case {
    const char* what;
    bool earlierVersion;  // its record names no folder
    bool unregistered;    // the registry names no folder
    bool noStaticInfo;    // a first run stopped before its static information
    uint8_t kind;
  } cases[] = {
      {"repair", false, false, false, kKindInstall},
      {"reinstall without its registration", true, true, false, kKindInstall},
      {"install after a run cut short", false, true, true, kKindInstall},
      {"upgrade", false, false, false, kKindUpgrade},
      {"uninstall", false, false, false, kKindUninstall},
      {"repair, earlier version", true, false, false, kKindInstall},
      {"uninstall, earlier version", true, false, false, kKindUninstall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InOwnPrefix([&](const TempPrefix&) {
      InstallAll();
      if (c.earlierVersion) MakeRecordOfAnEarlierVersion();
      if (c.noStaticInfo) fs::remove(Installed("AppComs/Main/ZelStatic.cfg"));
      if (c.unregistered) {
        platform::RegKey key;
        ASSERT_EQ(platform::RegKey::Open(platform::RegRoot::kCurrentUser, kProductKey, key), 0u);
        key.DeleteValue("InstalledPath");
      }
      const Outcome out = LoadAndRun(c.kind);
      EXPECT_EQ(out.fault, SetupFault::kNone) << out.text;
      ASSERT_EQ(out.result, 0) << out.error << Log();
      const bool removed = c.kind == kKindUninstall;
      EXPECT_EQ(fs::exists(Installed("Tax.exe")), !removed);
      EXPECT_EQ(RegString(kProductKey, "InstalledPath") == kInstallDir, !removed);
      // The record names the folder from now on, also an earlier version's.
      EXPECT_TRUE(SameFolder(TUnInstallRecordMgr(RecordFile()).InstallFolder(), kInstallDir));
    });
  }
}

}  // namespace
}  // namespace install
