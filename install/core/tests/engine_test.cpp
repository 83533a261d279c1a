// The engine end to end on real package sets: a suite of two products built in
// the test (zip and 7z archives, descriptors, hooks, an encrypted product
// descriptor, a registering library), installed, repaired and uninstalled
// through the handlers, and once through the Install program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>

#include "install/core/operation_handlers.h"
#include "install/core/processor.h"
#include "install/core/unattended.h"
#include "install/services/app_descriptor.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_file_crypt.h"
#include "install/services/log.h"
#include "install/services/message_box.h"
#include "install/services/tests/main_log.h"
#include "install/services/parse_param_service.h"
#include "install/services/script_serv.h"
#include "install/services/sys_cfg.h"
#include "install/services/tests/archive_fixtures.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/message_pump.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/testing/temp_prefix.h"
#include "platform/winpath.h"

#include "install/core/tests/engine_fixture.h"
#include "platform/text.h"

namespace install {
namespace {

TEST_F(EngineTest, FreshInstallLaysDownFilesAndRegistersTheProducts) {
  auto h = Loaded(kKindInstall);
  EXPECT_FALSE(h->IsInstalled());
  EXPECT_EQ(h->GetInstallPath(), kInstallDir);
  EXPECT_EQ(h->GetRunFile(), std::string(kInstallDir) + "\\Tax.exe");
  EXPECT_EQ(h->GetCompleteInfo(), "欢迎");
  ASSERT_EQ(h->GetPackages()->Count(), 2);
  std::vector<int> progress;
  h->SetOnProgress([&](int i) { progress.push_back(i); });
  ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText() << Log();
  EXPECT_EQ(progress, (std::vector<int>{0, 1}));

  // Files, with the descriptor's instructions.
  for (const char* f : {"Tax.exe", "config.ini", "data/user.db", "lib/NvCom.dll", "shared/readme.txt",
                        "AppComs/Main/base.app", "Tools/工具.exe", "AppComs/Main/Tools/tools.app"})
    EXPECT_TRUE(fs::exists(Installed(f))) << f;
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\Program Files\\Norvane\\Shared\\readme.txt")), "shared");
  EXPECT_EQ(ReadHostFile(Installed("shared/readme.txt")), "shared");
  EXPECT_EQ(ReadHostFile(Installed("data/user.db")), "package data");
  EXPECT_EQ(fs::status(Installed("Tax.exe")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // A library that was not there before is copied but not registered.
  EXPECT_FALSE(fs::exists(Installed("lib/com.trace")));

  // Registry: product keys and uninstall entries.
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "InstalledPath"), kInstallDir);
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "PID"), "1001");
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "Name"), "诺瓦基础");
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "Version"), "V1.0.0");
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax\\Tools", "PID"), "1002");
  const std::string recordDir = RecordDirFor(InstallId());
  const std::string exe = recordDir + "core_tests";
  const std::string entry = kUninstallRoot + InstallId() + "_1001";
  EXPECT_EQ(RegString(entry, "DisplayIcon"), exe);
  EXPECT_EQ(RegString(entry, "DisplayName"), "卸载诺瓦基础");
  EXPECT_EQ(RegString(entry, "UninstallString"), exe + " cmd=nvUninstall;RemoveProduct=1001");
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1002", "DisplayName"), "卸载税务工具");

  // Shortcuts on the desktop and in the programs folder.
  auto link = platform::ReadShellLink(User() + "\\Desktop\\诺瓦基础.lnk");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, std::string(kInstallDir) + "\\Tax.exe");
  EXPECT_EQ(link->arguments, "-start");
  // The icon is the record folder's copy: the folder the installer ran from
  // may be deleted once the installation is done.
  EXPECT_EQ(link->iconLocation, recordDir + "Files\\Packages\\base\\tax.ico");
  const std::string programs = User() + "\\Start Menu\\Programs\\诺瓦税务\\";
  EXPECT_TRUE(platform::ReadShellLink(programs + "诺瓦基础.lnk"));
  auto uninstallLink = platform::ReadShellLink(programs + "卸载诺瓦基础.lnk");
  ASSERT_TRUE(uninstallLink);
  EXPECT_EQ(uninstallLink->target, exe);
  EXPECT_EQ(uninstallLink->arguments, "cmd=nvUninstall;RemoveProduct=1001");
  EXPECT_FALSE(platform::FileExists(User() + "\\Desktop\\税务工具.lnk"));

  // The record folder: the installer's copy and the uninstall record.
  EXPECT_TRUE(platform::FileExists(recordDir + "Files\\Packages\\base\\base.zip"));
  const std::string record = platform::AnsiToUtf8(*platform::ReadFileToString(recordDir + "InstallRecord.ini"));
  EXPECT_NE(record.find("[UnInstallProduct]"), std::string::npos) << record;
  EXPECT_NE(record.find("1001=1"), std::string::npos) << record;
  EXPECT_NE(record.find("1002=1"), std::string::npos) << record;
  const std::string statics = ReadHostFile(Installed("AppComs/Main/ZelStatic.cfg"));
  for (const char* line : {"[StaticInfo]", "areaCode=4400", "appType=1", "appVer=2026", "InnerVersion=26.1"})
    EXPECT_NE(statics.find(line), std::string::npos) << line << "\n" << statics;

  // Hooks: the installer's, then each package's, in order.
  EXPECT_EQ(messages, (std::vector<std::string>{"开始:install:true", "工具:install", "结束:install"}));
  const std::string log = Log();
  for (const char* line : {"begin TInstallFrameHandler.LoadPackages ", "end TInstallFrameHandler.DoProcess",
                           "当前安装注册表配置信息为空,可能为全新安装[RegRootName:NorvaneTax,RegRootPathkey:InstalledPath]"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(EngineTest, NoWorkFolderStaysInTheTempFolder) {
  std::string tempBase;
  {
    auto h = Loaded(kKindInstall);
    auto frame = std::dynamic_pointer_cast<TInstallFrameHandler>(h);
    ASSERT_TRUE(frame);
    auto processor = std::dynamic_pointer_cast<TFrameProcessor>(frame->Processor());
    ASSERT_TRUE(processor);
    tempBase = platform::ExtractFilePath(platform::ExcludeTrailingBackslash(processor->WorkDir()));
    ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText();
  }
  std::vector<platform::FindData> left;
  platform::FindFiles(tempBase + "*", left);
  std::string names;
  for (const auto& e : left) names += e.name + " ";
  EXPECT_TRUE(left.empty()) << tempBase << ": " << names;
}

TEST_F(EngineTest, RepairReplacesFilesInPlaceAndRegistersNothing) {
  InstallAll();
  WriteHostFile(Installed("config.ini"), "user settings");
  fs::remove(Installed("Tax.exe"));
  platform::RegKey key;
  ASSERT_EQ(platform::RegKey::Open(platform::RegRoot::kCurrentUser, "SOFTWARE\\Norvane\\NorvaneTax", key), 0u);
  key.DeleteValue("Name");

  auto h = Loaded(kKindInstall);
  EXPECT_TRUE(h->IsInstalled());
  auto base = h->GetPackages()->FindByCpid("1001");
  EXPECT_EQ(base->InstalledVer(), "V1.0.000");
  EXPECT_TRUE(base->Installed());
  EXPECT_EQ(h->GetPackages()->FindByCpid("1002")->InstalledVer(), "V2.1.000");
  ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText();

  EXPECT_TRUE(fs::exists(Installed("Tax.exe")));
  EXPECT_EQ(ReadHostFile(Installed("config.ini")), "user settings");  // replace="0" keeps it
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "Name"), "<no value>");
  // The library was there this time: it is registered after the copy.
  EXPECT_EQ(ReadHostFile(Installed("lib/com.trace")), "registered\n");
}

// The folder value is what marks a product as registered, so it is written
// after the product's other values: a run killed in between leaves the
// product unregistered, and the next run writes it whole, instead of taking a
// registration without its version for complete.
TEST_F(EngineTest, TheFolderValueIsWrittenAfterTheProductsOtherValues) {
  InstallAll();
  for (const char* keyPath : {"SOFTWARE\\Norvane\\NorvaneTax", "SOFTWARE\\Norvane\\NorvaneTax\\Tools"}) {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Open(platform::RegRoot::kCurrentUser, keyPath, key), 0u) << keyPath;
    std::vector<std::string> names;
    key.EnumValueNames(names);
    ASSERT_FALSE(names.empty()) << keyPath;
    EXPECT_EQ(names.back(), "InstalledPath") << keyPath << ": " << platform::Join(names, ",");
  }
}

// A folder that is new at the destination goes into place whole; what the
// walk does file by file still happens to what is in it: a folder rule deeper
// down copies its folder, read-only entries arrive writable, and a folder that
// is already there under another letter case takes the new files in.
TEST_F(EngineTest, NewFoldersGoInWholeWithTheRulesOfTheWalk) {
  // The installation is there (an install takes no folder that holds files
  // of others); the run over it brings the new folders.
  InstallAll();
  WriteHostFile(Installed("HELP/old.htm"), "old");
  const fs::path base = Setup("Files/Packages/base");
  WriteHostFile(base / "install.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<INSTALL><FILES>"
                "<FILE Dir=\"1\" targetdir=\"%PROGRAMFILES%\\Norvane\\Forms\">docs\\forms</FILE>"
                "</FILES></INSTALL>");
  WriteArchive(base / "base.zip", "zip",
               {{FixtureEntry::kFile, "Tax.exe", "#!/bin/sh\n", 0755},
                {FixtureEntry::kFile, "AppComs/Main/base.app", Descriptor("1001", "1.0.0")},
                {FixtureEntry::kFile, "docs/guide.txt", "guide"},
                {FixtureEntry::kFile, "docs/forms/2026/f1.xml", "<f1/>"},
                {FixtureEntry::kFile, "locked/deep/readonly.txt", "ro", 0444},
                {FixtureEntry::kFile, "Help/new.htm", "new"}});
  InstallAll();

  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\Program Files\\Norvane\\Forms\\2026\\f1.xml")), "<f1/>");
  EXPECT_EQ(ReadHostFile(Installed("docs/forms/2026/f1.xml")), "<f1/>");
  EXPECT_EQ(ReadHostFile(Installed("docs/guide.txt")), "guide");
  EXPECT_EQ(ReadHostFile(Installed("locked/deep/readonly.txt")), "ro");
  EXPECT_NE(fs::status(Installed("locked/deep/readonly.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_EQ(ReadHostFile(Installed("HELP/new.htm")), "new");
  EXPECT_EQ(ReadHostFile(Installed("HELP/old.htm")), "old");
  int helpFolders = 0;
  for (const auto& e : fs::directory_iterator(Installed()))
    helpFolders += platform::SameText(e.path().filename().string(), "help");
  EXPECT_EQ(helpFolders, 1);
}

// Loading over an installation compares versions in their normalised form;
// the package set on disk stays as shipped, also for a version that has no
// normalised form.
TEST_F(EngineTest, NormalisedVersionsStayInMemory) {
  InstallAll();
  {
    auto h = Loaded(kKindInstall);
    auto base = h->GetPackages()->FindByCpid("1001");
    auto tools = h->GetPackages()->FindByCpid("1002");
    EXPECT_EQ(base->Version(), "V1.0.000");
    EXPECT_EQ(tools->Version(), "");  // "2.1" has two parts
    ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText();
  }
  EXPECT_NE(ReadHostFile(Setup("Files/Packages/base/ZelSetup.ini")).find("Version=1.0.0\r\n"), std::string::npos);
  EXPECT_NE(ReadHostFile(Setup("Files/Packages/税务 工具/ZelSetup.ini")).find("Version=2.1\r\n"), std::string::npos);
}

TEST_F(EngineTest, AnInstallationOfAnotherTypeOrRegionIsRefused) {
  struct Case {
    const char* statics;
    const char* error;  // empty: accepted
  } cases[] = {
      {"[StaticInfo]\r\nappType=1\r\nareaCode=4400\r\n", ""},
      {"[StaticInfo]\r\nappType=2\r\nareaCode=4400\r\n", "当前待安装的软件类型与已安装的版本类型不符，本次操作将取消"},
      {"[StaticInfo]\r\nappType=1\r\nareaCode=3100\r\n", "当前待安装的软件地区与已安装的软件地区不符，本次操作将取消"},
  };
  for (const auto& c : cases) {
    WriteHostFile(Installed("AppComs/Main/ZelStatic.cfg"), c.statics);
    auto h = GetPackagesHandlerAs<IPackagesHandler>(kKindInstall);
    h->SetSourcePath("C:\\Setup\\");
    EXPECT_EQ(h->LoadPackages(), *c.error ? -1 : 0) << c.statics;
    EXPECT_EQ(h->GetErrorText(), c.error);
  }
}

TEST_F(EngineTest, UninstallOfOneOfTwoRecordedProductsTouchesOnlyItsRegistration) {
  InstallAll();
  SetProgramArguments({"cmd=nvUninstall;RemoveProduct=1002"});
  auto h = Loaded(kKindUninstall);
  ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText();

  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1002", "DisplayName"), "<no key>");
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1001", "DisplayName"), "卸载诺瓦基础");
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax\\Tools", "PID"), "1002");  // product values stay
  EXPECT_TRUE(fs::exists(Installed("Tools/工具.exe")));                          // and so do the files
  EXPECT_FALSE(platform::FileExists(User() + "\\Start Menu\\Programs\\诺瓦税务\\卸载税务工具.lnk"));
  EXPECT_TRUE(platform::FileExists(User() + "\\Start Menu\\Programs\\诺瓦税务\\卸载诺瓦基础.lnk"));
  const std::string record =
      platform::AnsiToUtf8(*platform::ReadFileToString(RecordDirFor(InstallId()) + "InstallRecord.ini"));
  EXPECT_NE(record.find("1002=0"), std::string::npos) << record;
  EXPECT_NE(record.find("1001=1"), std::string::npos) << record;
}

// The custom uninstall of the wizard: the uninstall handler knows what is
// installed, and a choice of one product of two removes that product's files
// and registration while the other product and its folder stay.
TEST_F(EngineTest, AnUninstallChoiceOfOneProductLeavesTheOtherInstalled) {
  {
    auto before = Loaded(kKindUninstall);
    EXPECT_FALSE(before->GetPackages()->FindByCpid("1001")->Installed());
  }
  InstallAll();
  auto h = Loaded(kKindUninstall);
  auto packages = h->GetPackages();
  ASSERT_EQ(packages->Count(), 2);
  for (int i = 0; i < packages->Count(); ++i) {
    EXPECT_TRUE(packages->Items(i)->Installed()) << packages->Items(i)->SysCpid();
    packages->Items(i)->SetSelected(packages->Items(i)->SysCpid() == "1002");
  }
  ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText();

  EXPECT_FALSE(fs::exists(Installed("Tools/工具.exe")));
  EXPECT_FALSE(fs::exists(Installed("AppComs/Main/Tools/tools.app")));
  for (const char* kept : {"Tax.exe", "config.ini", "lib/NvCom.dll", "AppComs/Main/base.app"})
    EXPECT_TRUE(fs::exists(Installed(kept))) << kept;
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1002", "DisplayName"), "<no key>");
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1001", "DisplayName"), "卸载诺瓦基础");
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "PID"), "1001");

  // Read again, only the base product is installed.
  auto again = Loaded(kKindUninstall);
  EXPECT_TRUE(again->GetPackages()->FindByCpid("1001")->Installed());
  EXPECT_FALSE(again->GetPackages()->FindByCpid("1002")->Installed());
}

// An error thrown while uninstalling stays inside the handler on both roads,
// the removal of one product of several and the removal of everything:
// DoProcess fails and the method log names the error between its begin and
// end lines.
TEST_F(EngineTest, ErrorsInEitherUninstallRoadStayInsideTheHandler) {
  class ThrowingUninstall : public TUnInstallHander {
   public:
    int ApplyRegistration() override { throw std::runtime_error("注册表不可用"); }
  };
  const std::vector<std::vector<std::string>> roads = {{"cmd=nvUninstall;RemoveProduct=1002"}, {}};
  for (const auto& args : roads) {
    SCOPED_TRACE(args.empty() ? "everything" : args[0]);
    InstallAll();
    SetProgramArguments(args);
    auto h = std::make_shared<ThrowingUninstall>();
    h->UseProcessor(
        std::dynamic_pointer_cast<IProcessor>(PackageHanderFactory().NewInstance(kKindUninstall, kIidProcessor)));
    h->SetSourcePath("C:\\Setup\\");
    ASSERT_EQ(h->LoadPackages(), 0) << h->GetErrorText();
    const size_t before = Log().size();
    int result = 0;
    EXPECT_NO_THROW(result = h->DoProcess());
    EXPECT_EQ(result, -1);
    const std::string log = Log().substr(before);
    size_t pos = 0;
    for (const char* line : {"begin TInstallFrameHandler.DoProcess ", "TInstallFrameHandler.DoProcess err :注册表不可用",
                             "end TInstallFrameHandler.DoProcess"}) {
      const size_t found = log.find(line, pos);
      ASSERT_NE(found, std::string::npos) << line << "\n" << log;
      pos = found;
    }
  }
}

TEST_F(EngineTest, FullUninstallKeepsOnlyTheKeptFiles) {
  const std::string syscfg = ReadHostFile(Setup("Files/Syscfg.ini"));
  InstallAll();
  platform::testing::TempDir traceDir;
  const fs::path trace = traceDir.path() / "com.trace";
  ::setenv("NV_COM_TRACE", trace.c_str(), 1);
  WriteHostFile(Installed("logs/today.log"), "left by the product");
  auto h = Loaded(kKindUninstall);
  ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText();

  EXPECT_EQ(ReadHostFile(Installed("data/user.db")), "package data");
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(Installed()))
    if (e.is_regular_file()) left.push_back(fs::relative(e.path(), Installed()).string());
  EXPECT_EQ(left, (std::vector<std::string>{"data/user.db"}));
  // The base key still had the tools key below it when its values went.
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "PID"), "<no value>");
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax\\Tools", "PID"), "<no key>");
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1001", "DisplayIcon"), "<no key>");
  EXPECT_FALSE(platform::FileExists(User() + "\\Desktop\\诺瓦基础.lnk"));
  EXPECT_FALSE(platform::FileExists(User() + "\\Start Menu\\Programs\\诺瓦税务\\诺瓦基础.lnk"));

  // The library was unregistered while it was still there to load.
  ::unsetenv("NV_COM_TRACE");
  EXPECT_EQ(ReadHostFile(trace), "unregistered\n");

  // The package set is as shipped: installing from it again registers the
  // same product key.
  EXPECT_NE(ReadHostFile(Setup("Files/Packages/base/ZelSetup.ini")).find("RootRegPath=&RootReg&"), std::string::npos);
  EXPECT_EQ(ReadHostFile(Setup("Files/Syscfg.ini")), syscfg);
  InstallAll();
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "PID"), "1001");
}

// People keep a data folder on another disk through a link, and installer
// folders may hold a link back up to themselves.
TEST_F(EngineTest, LinksAreCopiedOrLeftOutAndTheUninstallRemovesOnlyTheLinks) {
  platform::testing::TempDir outside;
  WriteHostFile(outside.path() / "kept/ledger.db", "years of data");
  WriteHostFile(outside.path() / "kept/2025/return.xml", "<r/>");
  WriteHostFile(outside.path() / "notes.txt", "notes");
  fs::create_directory_symlink(".", Setup("loop"));
  fs::create_directory_symlink(outside.path(), Setup("elsewhere"));
  InstallAll();

  // The record folder holds the loop once, as a link, and nothing from outside.
  const fs::path record = prefix.Host(RecordDirFor(InstallId()));
  EXPECT_EQ(fs::read_symlink(record / "loop"), ".");
  EXPECT_FALSE(fs::exists(fs::symlink_status(record / "elsewhere")));
  EXPECT_NE(Log().find("链接[C:\\Setup\\elsewhere]指向被复制的文件夹之外，未复制"), std::string::npos);

  fs::create_directory_symlink(outside.path() / "kept", Installed("UserData"));
  fs::create_symlink(outside.path() / "notes.txt", Installed("notes.txt"));
  auto h = Loaded(kKindUninstall);
  ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText();
  for (const char* stays : {"kept/ledger.db", "kept/2025/return.xml", "notes.txt"})
    EXPECT_TRUE(fs::exists(outside.path() / stays)) << stays;
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(Installed()))
    if (!e.is_directory()) left.push_back(fs::relative(e.path(), Installed()).string());
  EXPECT_EQ(left, (std::vector<std::string>{"data/user.db"}));
}

TEST_F(EngineTest, AnUninstallWithoutAFolderOfItsOwnTouchesNothing) {
  // No InstallPath and RootRegPath, nothing registered: the folder would come
  // out as "\", the root of the current drive (here this test's C:).
  WriteHostFile(Setup("Files/Syscfg.ini"),
                Gbk("[Setup]\r\nappType=1\r\nappVer=2026\r\nareaCode=4400\r\nInnerVersion=26.1\r\n"
                    "MainPid=1001\r\nRegAppPathKey=InstalledPath\r\nCompleteRun=Tax.exe\r\n"));
  const fs::path cwd = fs::current_path();
  ASSERT_TRUE(platform::SetCurrentDirectory("C:\\Setup"));
  for (const char* file : {"Tax.exe", "config.ini", "lib/NvCom.dll", "Program Files/other/x.txt"})
    WriteHostFile(prefix.driveC() / file, "not the installation's");
  auto h = Loaded(kKindUninstall);
  EXPECT_EQ(h->DoProcess(), -1);
  const std::string text = "安装目录[\\]为空、不是完整路径或是驱动器的根目录，本次卸载已取消，没有改动任何文件。";
  EXPECT_EQ(h->GetErrorText(), text);
  for (const char* file : {"Tax.exe", "config.ini", "lib/NvCom.dll", "Program Files/other/x.txt"})
    EXPECT_TRUE(fs::exists(prefix.driveC() / file)) << file;
  EXPECT_TRUE(messages.empty());  // not even the hooks ran
  EXPECT_NE(Log().find(text), std::string::npos) << Log();
  fs::current_path(cwd);
}

// The work folders of a handler that is still alive (the program ends right
// after a cancel, without the processor's destructor).
std::vector<std::string> WorkFoldersLeft(const HandlerPtr& h) {
  auto frame = std::dynamic_pointer_cast<TInstallFrameHandler>(h);
  auto processor = frame ? std::dynamic_pointer_cast<TFrameProcessor>(frame->Processor()) : nullptr;
  if (!processor) return {"<no processor>"};
  const std::string tempBase = platform::ExtractFilePath(platform::ExcludeTrailingBackslash(processor->WorkDir()));
  std::vector<platform::FindData> left;
  platform::FindFiles(tempBase + "*", left);
  std::vector<std::string> names;
  for (const auto& e : left) names.push_back(e.name);
  return names;
}

TEST_F(EngineTest, CancellingStopsBeforeTheNextPackage) {
  auto h = Loaded(kKindInstall);
  h->SetOnProgress([&](int i) {
    if (i == 0) h->SetCancelled(true);
  });
  EXPECT_EQ(h->DoProcess(), -1);
  EXPECT_NE(Log().find("发现用户已取消当前操作，本操作将结束。"), std::string::npos);
  EXPECT_FALSE(fs::exists(Installed("Tools")));
  // Nothing is registered, and looking up the registered folder made no key.
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "PID"), "<no key>");
  // Nothing was written: the copy of the installer in the record folder, which
  // nothing would ever remove, goes too, and so do the unpacked files.
  EXPECT_FALSE(platform::DirectoryExists(RecordDirFor(InstallId())));
  EXPECT_EQ(WorkFoldersLeft(h), std::vector<std::string>{});
}

// A cancel after the first product leaves that product registered, with its
// uninstall entry, and no unpacked files; the entry's uninstall then takes
// everything away.
TEST_F(EngineTest, ACancelledInstallLeavesWhatItWroteRemovable) {
  {
    auto h = Loaded(kKindInstall);
    h->SetOnProgress([&](int i) {
      if (i == 1) h->SetCancelled(true);
    });
    EXPECT_EQ(h->DoProcess(), -1);
    EXPECT_EQ(WorkFoldersLeft(h), std::vector<std::string>{});
  }
  EXPECT_TRUE(fs::exists(Installed("Tax.exe")));
  EXPECT_FALSE(fs::exists(Installed("Tools")));
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "PID"), "1001");
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1001", "DisplayName"), "卸载诺瓦基础");
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1002", "DisplayName"), "<no key>");

  SetProgramArguments({"cmd=nvUninstall;RemoveProduct=1001"});
  auto uninstall = Loaded(kKindUninstall);
  ASSERT_EQ(uninstall->DoProcess(), 0) << uninstall->GetErrorText();
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(Installed()))
    if (e.is_regular_file()) left.push_back(fs::relative(e.path(), Installed()).string());
  EXPECT_EQ(left, (std::vector<std::string>{"data/user.db"}));  // the file the package keeps
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1001", "DisplayName"), "<no key>");
}

// A cancel while a package is being written (the window's messages are
// handled during its unpacking and walk) stops the run there: no hook tells
// of a finished product, and what was written is registered.
TEST_F(EngineTest, ACancelDuringAPackageRunsNoFinishHook) {
  auto h = Loaded(kKindInstall);
  int current = -1;
  h->SetOnProgress([&](int i) { current = i; });
  platform::SetMessagePump([&] {
    if (current == 1) h->SetCancelled(true);
  });
  struct ResetPump {
    ~ResetPump() { platform::SetMessagePump({}); }
  } reset;
  EXPECT_EQ(h->DoProcess(), -1);
  EXPECT_EQ(messages, std::vector<std::string>{"开始:install:true"});
  EXPECT_EQ(WorkFoldersLeft(h), std::vector<std::string>{});
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1001", "DisplayName"), "卸载诺瓦基础");
  // The tools were stopped before or after their walk wrote them; either way
  // an uninstall entry goes with what is there.
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1002", "DisplayName"),
            fs::exists(Installed("Tools/工具.exe")) ? "卸载税务工具" : "<no key>");
}

TEST_F(EngineTest, ADamagedArchiveStopsWithTheProductMessageAndLosesNothing) {
  InstallAll();
  WriteHostFile(Setup("Files/Packages/base/base.zip"), "PK\x03\x04 this is not a zip archive");
  auto h = Loaded(kKindInstall);
  EXPECT_EQ(h->DoProcess(), -1);
  // The product message, then why: the archive that could not be unpacked.
  const std::string error = h->GetErrorText();
  EXPECT_TRUE(error.starts_with("处理产品[诺瓦基础]时发生异常，请联系服务商！ExtractCompressFile Failed.[src:"
                                "C:\\Setup\\Files\\Packages\\base\\base.zip,"))
      << error;
  EXPECT_NE(Log().find("ForgeUnZipFileThread src:[C:\\Setup\\Files\\Packages\\base\\base.zip]"), std::string::npos);
  EXPECT_TRUE(fs::exists(Installed("Tax.exe")));
  EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "PID"), "1001");
}

// An uninstall learns the package's files from the archives' listings. The
// package's own step removes exactly what the archives list: the files, and
// the folders they made once they are empty. The user's files stay, and so do
// the kept ones.
TEST_F(EngineTest, UninstallRemovesWhatTheArchivesListAndKeepsTheRest) {
  const fs::path zip = Setup("Files/Packages/base/base.zip");
  WriteArchive(zip, "zip",
               {{FixtureEntry::kFile, "Tax.exe", "#!/bin/sh\necho tax\n", 0755},
                {FixtureEntry::kFile, "config.ini", "[a]\r\nb=package\r\n"},
                {FixtureEntry::kFile, "data/user.db", "package data"},
                {FixtureEntry::kFile, "lib/NvCom.dll", "not a library"},
                {FixtureEntry::kFile, "lib/deep/forms.dat", "forms"},
                {FixtureEntry::kDir, "cache", ""},
                {FixtureEntry::kFile, "AppComs/Main/base.app", Descriptor("1001", "1.0.0")}});
  InstallAll();
  WriteHostFile(Installed("lib/plugin.dll"), "the user's");
  WriteHostFile(Installed("mine/notes.txt"), "the user's");

  auto h = Loaded(kKindUninstall);
  PackagePtr base = h->GetPackages()->FindByCpid("1001");
  ASSERT_TRUE(base);
  auto processor = std::make_shared<TUnInstallProcessor>();
  auto kept = std::make_shared<std::vector<std::string>>();
  processor->SetKeptFiles(kept);
  ASSERT_EQ(processor->DoExcute(base, kInstallDir, 0), 0) << Log();

  EXPECT_EQ(*kept, std::vector<std::string>{std::string(kInstallDir) + "\\data\\user.db"});
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(Installed()))
    left.push_back(fs::relative(e.path(), Installed()).string() + (e.is_directory() ? "/" : ""));
  std::sort(left.begin(), left.end());
  // The installation's own record (ZelStatic.cfg) is no package file.
  EXPECT_EQ(left, (std::vector<std::string>{"AppComs/", "AppComs/Main/", "AppComs/Main/Tools/",
                                            "AppComs/Main/Tools/tools.app", "AppComs/Main/ZelStatic.cfg", "Tools/",
                                            "Tools/工具.exe", "data/",
                                            "data/user.db", "lib/", "lib/plugin.dll", "mine/", "mine/notes.txt"}));
}

// A listing that cannot be read fails the uninstall as unpacking did, with the
// product's message, before any file or registration goes.
TEST_F(EngineTest, AnUnreadableListingFailsTheUninstallBeforeAnythingGoes) {
  const fs::path zip = Setup("Files/Packages/base/base.zip");
  const std::string good = ReadHostFile(zip);
  std::string leaving;
  {
    platform::testing::TempDir dir;
    WriteArchive(dir.path() / "evil.zip", "zip",
                 {{FixtureEntry::kFile, "Tax.exe", "x"}, {FixtureEntry::kFile, "../../evil.txt", "x"}});
    leaving = ReadHostFile(dir.path() / "evil.zip");
  }
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: the archive is missing
    std::string error;                 // how the logged error begins
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2), "ExtractCompressFile Failed.[src:"},
      {"not an archive", std::string("PK\x03\x04 this is not a zip archive"), "ExtractCompressFile Failed.[src:"},
      {"no archive type", std::string("MZ program"), "ExtractCompressFile Failed. 未知的压缩文件类型["},
      {"an entry leaving the folder", leaving, "ExtractCompressFile Failed.[src:"},
      {"missing", std::nullopt, "ExtractCompressFile Failed. Cannot Find the src File["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(zip, good);
    InstallAll();
    std::vector<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(Installed())) before.push_back(e.path().string());
    if (c.bytes) {
      WriteHostFile(zip, *c.bytes);
    } else {
      fs::remove(zip);
    }
    auto h = Loaded(kKindUninstall);
    // Only the broken package: the other would be removed first otherwise.
    for (int i = 0; i < h->GetPackages()->Count(); ++i)
      h->GetPackages()->Items(i)->SetSelected(h->GetPackages()->Items(i)->SysCpid() == "1001");
    const size_t logged = Log().size();
    EXPECT_EQ(h->DoProcess(), -1);
    // The product message, then why: the listing's error.
    EXPECT_TRUE(h->GetErrorText().starts_with("处理产品[诺瓦基础]时发生异常，请联系服务商！")) << h->GetErrorText();
    EXPECT_NE(h->GetErrorText().find(c.error), std::string::npos) << h->GetErrorText();
    const std::string log = Log().substr(logged);
    EXPECT_NE(log.find("ForgeUnZipFileThread src:[C:\\Setup\\Files\\Packages\\base\\base.zip],dest:[" +
                       std::string(kInstallDir) + "] err:[" + c.error),
              std::string::npos)
        << log;
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(Installed())) after.push_back(e.path().string());
    EXPECT_EQ(after, before);
    EXPECT_EQ(RegString("SOFTWARE\\Norvane\\NorvaneTax", "PID"), "1001");
  }
}

TEST_F(EngineTest, BadPackageSetsStopLoading) {
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"missing install.xml", [this] { fs::remove(Setup("Files/Packages/base/install.xml")); }},
      {"malformed install.xml", [this] { WriteHostFile(Setup("Files/Packages/base/install.xml"), "<INSTALL>"); }},
      {"damaged descriptor in the installation",
       [this] {
         InstallAll();
         WriteHostFile(Installed("AppComs/Main/base.app"), "garbage");
       }},
  };
  for (const auto& c : cases) {
    BuildSuite();
    c.damage();
    auto h = GetPackagesHandlerAs<IPackagesHandler>(kKindInstall);
    h->SetSourcePath("C:\\Setup\\");
    EXPECT_EQ(h->LoadPackages(), -1) << c.what;
  }
}

// The suite wrote its XML in the ANSI code page whatever the declaration
// said: a package set and an installation whose descriptors say "gb2312" for
// GBK text (张喆 is not in GB2312) or declare no encoding load as any other,
// and a descriptor that cannot be parsed names the reason in the log.
TEST_F(EngineTest, DescriptorsInTheSuitesCodePageLoad) {
  InstallAll();
  const std::string files = "<FILES><FILE Uninstall=\"1\">数据\\张喆.db</FILE></FILES>";
  const std::string app = "<APPINFO><NAME>张喆公司</NAME><PRODUCTCODE>1001</PRODUCTCODE><VERSION>1.0.0</VERSION></APPINFO>";
  struct Case {
    const char* what;
    std::string declaration;
  } cases[] = {
      {"gb2312 label", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"},
      {"no encoding declared", "<?xml version=\"1.0\"?>\r\n"},
      {"no declaration", ""},
  };
  for (const Case& c : cases) {
    WriteHostFile(Setup("Files/Packages/base/install.xml"), Gbk(c.declaration + "<INSTALL>" + files + "</INSTALL>"));
    WriteHostFile(Installed("AppComs/Main/base.app"),
                  EncryptFramedText(Gbk(c.declaration + app), CurrentCipherSettings().framedPassphrase));
    auto h = GetPackagesHandlerAs<IPackagesHandler>(kKindInstall);
    h->SetSourcePath("C:\\Setup\\");
    ASSERT_EQ(h->LoadPackages(), 0) << c.what << "\n" << Log();
    auto base = h->GetPackages()->FindByCpid("1001");
    EXPECT_EQ(base->InstalledVer(), "V1.0.000") << c.what;
    EXPECT_EQ(base->InstallXml()->FILES()->FILE(0)->Text(), "数据\\张喆.db") << c.what;
  }

  WriteHostFile(Installed("AppComs/Main/base.app"),
                EncryptFramedText("<APPINFO><VERSION>1.0.0</APPINFO>", CurrentCipherSettings().framedPassphrase));
  auto h = GetPackagesHandlerAs<IPackagesHandler>(kKindInstall);
  h->SetSourcePath("C:\\Setup\\");
  EXPECT_EQ(h->LoadPackages(), -1);
  const std::string log = Log();
  const std::string prefix = "ParaserAppXmlFiles  File:" + std::string(kInstallDir) + "\\AppComs\\Main\\base.app, err :";
  const size_t at = log.find(prefix);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string reason = log.substr(at + prefix.size(), log.find('\n', at) - at - prefix.size());
  EXPECT_NE(reason.find("APPINFO"), std::string::npos) << reason;  // the parser's own words
}

// A hook that never returns is stopped at the time limit, and the operation
// goes on as it does after any failed hook: the package is installed, the
// later hooks run, and the log names the script and the function.
TEST_F(EngineTest, AHookThatNeverReturnsIsStoppedAndTheInstallGoesOn) {
  WriteHostFile(Setup("Files/Packages/税务 工具/Script.js"),
                Gbk("function Start(op) { while (true) {} }\nfunction Finish(op) { InfoMsg('工具:' + op); }\n"));
  auto scripts = GetScriptServ();
  const std::chrono::milliseconds before = scripts->timeLimit();
  scripts->SetTimeLimit(std::chrono::milliseconds(300));
  auto h = Loaded(kKindInstall);
  const int result = h->DoProcess();
  scripts->SetTimeLimit(before);
  ASSERT_EQ(result, 0) << h->GetErrorText() << Log();
  EXPECT_TRUE(fs::exists(Installed("Tools/工具.exe")));
  EXPECT_EQ(messages, (std::vector<std::string>{"开始:install:true", "工具:install", "结束:install"}));
  EXPECT_NE(Log().find("TRunScriptServ.RunScript err :C:\\Setup\\Files\\Packages\\税务 工具\\Script.js: Start did "
                       "not end within the time limit of 300 ms and was stopped"),
            std::string::npos)
      << Log();
}

// The program itself, unattended, and the uninstall through the command that
// Windows keeps in the uninstall entry.
TEST_F(EngineTest, InstallProgramRunsUnattendedAndUninstallsThroughItsRegisteredCommand) {
  const fs::path bin = platform::testing::BinDir();
  for (const char* f : {"Install", "ErrorTexts.txt", "Cipher.ini", "CompanionPrograms.ini", "7z.so"}) {
    fs::copy_file(bin / f, Setup(f), fs::copy_options::overwrite_existing);
  }
  auto run = [&](const std::string& program, const std::vector<std::string>& args) {
    auto child = platform::StartProgram(program, args);
    EXPECT_TRUE(child);
    if (!child) return -1;
    EXPECT_EQ(child->Wait(120000), platform::WaitResult::kSignaled);
    return static_cast<int>(child->exitCode().value_or(999));
  };
  ASSERT_EQ(run("C:\\Setup\\Install", {"Silent=1;Operation=install"}), 0);
  EXPECT_TRUE(fs::exists(Installed("Tax.exe")));
  // The installed program starts: its execute bit came along from the archive.
  EXPECT_EQ(run(std::string(kInstallDir) + "\\Tax.exe", {}), 0);
  {
    // Without Silent=1 the upgrade tool opens its window; with no display to
    // show it on, it says how to run unattended and ends with 2.
    std::vector<std::pair<const char*, std::string>> saved;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
      ::unsetenv(name);
    }
    EXPECT_EQ(run("C:\\Setup\\Install", {"ZelUpdate"}), 2);
    for (const auto& [name, value] : saved) ::setenv(name, value.c_str(), 1);
  }

  const std::string nvrun = platform::ToWindowsPath(bin / "nvrun");
  for (const char* code : {"1001", "1002"}) {
    const std::string command = RegString(kUninstallRoot + InstallId() + "_" + code, "UninstallString");
    ASSERT_NE(command.find("NorvaneInstall"), std::string::npos) << command;
    EXPECT_EQ(run(nvrun, {command + " Silent=1;Operation=uninstall"}), 0) << command;
  }
  // The first removed only its registration; the second, now alone, everything.
  EXPECT_FALSE(fs::exists(Installed("Tax.exe")));
  EXPECT_TRUE(fs::exists(Installed("data/user.db")));
  EXPECT_EQ(RegString(kUninstallRoot + InstallId() + "_1001", "DisplayName"), "<no key>");
}

}  // namespace
}  // namespace install
