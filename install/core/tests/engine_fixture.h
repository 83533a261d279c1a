// The package set the engine tests install: a suite of two products built in
// the test (zip and 7z archives, descriptors, hooks, an encrypted product
// descriptor, a registering library) in C:\Setup of a prefix of its own, and
// the handlers that load it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "install/core/operation_handlers.h"
#include "install/core/unattended.h"
#include "install/services/app_descriptor.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_file_crypt.h"
#include "install/services/log.h"
#include "install/services/message_box.h"
#include "install/services/tests/main_log.h"
#include "install/services/parse_param_service.h"
#include "install/services/sys_cfg.h"
#include "install/services/tests/archive_fixtures.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/testing/prefix_snapshot.h"
#include "platform/testing/temp_prefix.h"
#include "platform/winpath.h"

namespace install {
namespace {
namespace fs = std::filesystem;
using install::testing::FixtureEntry;
using install::testing::WriteArchive;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

constexpr char kInstallDir[] = "C:\\Program Files\\Norvane\\NorvaneTax";
constexpr char kUninstallRoot[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string Gbk(const std::string& utf8) { return platform::Utf8ToAnsi(utf8); }

std::string Descriptor(const std::string& code, const std::string& version) {
  return EncryptFramedText(BuildAppDescriptorXml(code, version), CurrentCipherSettings().framedPassphrase);
}

[[maybe_unused]] std::string RegString(const std::string& key, const std::string& name) {
  platform::RegKey k;
  if (platform::RegKey::Open(platform::RegRoot::kCurrentUser, key, k) != 0) return "<no key>";
  std::string v;
  return k.ReadString(name, v) == 0 ? v : "<no value>";
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogProgramPath("C:\\Setup\\Install");
    SetProgramArguments({});
    RegisterEngineClasses();
    SetMsgBoxHook([this](int, std::string_view m, std::string_view, std::string_view, bool) {
      messages.emplace_back(m);
      return kMsgResultLeft;
    });
    BuildSuite();
  }
  void TearDown() override {
    SetMsgBoxHook(nullptr);
    SetProgramArguments({});
  }

  // In the current prefix: a test may run a case in a prefix of its own.
  fs::path Setup(const std::string& rel = "") { return prefix.Host("C:\\Setup") / rel; }
  fs::path Installed(const std::string& rel = "") { return prefix.Host(std::string(kInstallDir) + "\\" + rel); }
  std::string User() { return "C:\\users\\" + platform::Machine::Current().config().userName; }

  // fillerFiles: more small files in the base package, for runs that take a
  // while to unpack and walk.
  void BuildSuite(int fillerFiles = 0) {
    WriteHostFile(Setup("Files/Syscfg.ini"),
                  Gbk("[Setup]\r\nappType=1\r\nappVer=2026\r\nareaCode=4400\r\nInnerVersion=26.1\r\n"
                      "MainPid=1001\r\nRootRegPath=NorvaneTax\r\nRegAppPathKey=InstalledPath\r\n"
                      "InstallPath=C:\\Program Files\\Norvane\r\nCompleteRun=Tax.exe\r\nCompleteInfo=欢迎\r\n"));
    WriteHostFile(Setup("Script.js"), Gbk("function Start(op) { InfoMsg('开始:' + op + ':' + "
                                          "fileexists('Files\\\\Syscfg.ini')); }\n"
                                          "function Finish(op) { InfoMsg('结束:' + op); }\n"));
    const fs::path base = Setup("Files/Packages/base");
    WriteHostFile(base / "ZelSetup.ini",
                  Gbk("[SytemInfo]\r\nSysCpid=1001\r\nDisplayName=诺瓦基础\r\n"
                      "[SetupInfo]\r\nVersion=1.0.0\r\nOpen=base.zip\r\nSysCpType=1\r\n"
                      "[RegInfo]\r\nRootRegPath=&RootReg&\r\n"
                      "[shotcut]\r\nNeedRunShortcut=1\r\nNeedRemoveShortcut=1\r\nRemoveShortcutName=卸载诺瓦基础\r\n"
                      "RunShortcutDirName=诺瓦税务\r\nRunShortcutName=诺瓦基础\r\nShortcutRunFile=Tax.exe\r\n"
                      "ShortcutRunParam=-start\r\nShortcutIcon=tax.ico\r\n"));
    WriteHostFile(base / "tax.ico", "icon");
    WriteHostFile(base / "install.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<INSTALL><FILES>"
                  "<FILE replace=\"0\">config.ini</FILE>"
                  "<FILE Uninstall=\"1\">\\data\\user.db</FILE>"
                  "<FILE register=\"1\">lib\\NvCom.dll</FILE>"
                  "<FILE Dir=\"1\" targetdir=\"%PROGRAMFILES%\\Norvane\\Shared\">shared</FILE>"
                  "</FILES></INSTALL>");
    const std::string com = ReadHostFile(platform::testing::BinDir() / "libnv_test_tracecom.so");
    std::vector<FixtureEntry> baseFiles = {{FixtureEntry::kFile, "Tax.exe", "#!/bin/sh\necho tax\n", 0755},
                                           {FixtureEntry::kFile, "config.ini", "[a]\r\nb=package\r\n"},
                                           {FixtureEntry::kFile, "data/user.db", "package data"},
                                           {FixtureEntry::kFile, "lib/NvCom.dll", com, 0755},
                                           {FixtureEntry::kFile, "shared/readme.txt", "shared"},
                                           {FixtureEntry::kFile, "AppComs/Main/base.app", Descriptor("1001", "1.0.0")}};
    for (int i = 0; i < fillerFiles; ++i) {
      baseFiles.push_back({FixtureEntry::kFile, "help/page" + std::to_string(i) + ".htm",
                           std::string(2048, static_cast<char>('a' + i % 26))});
    }
    WriteArchive(base / "base.zip", "zip", baseFiles);

    const fs::path addon = Setup("Files/Packages/税务 工具");
    WriteHostFile(addon / "ZelSetup.ini",
                  Gbk("[SytemInfo]\r\nSysCpid=1002\r\nDisplayName=税务工具\r\n"
                      "[SetupInfo]\r\nVersion=2.1\r\nOpen=tools.7z\r\nSysCpType=2\r\n"
                      "[RegInfo]\r\nRootRegPath=&RootReg&\\Tools\r\n"
                      "[shotcut]\r\nNeedRunShortcut=0\r\nNeedRemoveShortcut=1\r\nRemoveShortcutName=卸载税务工具\r\n"
                      "RunShortcutDirName=诺瓦税务\r\n"));
    WriteHostFile(addon / "install.xml", "<INSTALL/>");
    WriteHostFile(addon / "Script.js", Gbk("function Start(op) {}\nfunction Finish(op) { InfoMsg('工具:' + op); }\n"));
    WriteArchive(addon / "tools.7z", "7zip",
                 {{FixtureEntry::kFile, "Tools/工具.exe", "#!/bin/sh\n", 0755},
                  {FixtureEntry::kFile, "AppComs/Main/Tools/tools.app", Descriptor("1002", "2.1.0")}});
  }

  HandlerPtr Loaded(uint8_t kind) {
    auto h = GetPackagesHandlerAs<IPackagesHandler>(kind);
    EXPECT_TRUE(h);
    h->SetSourcePath("C:\\Setup\\");
    EXPECT_EQ(h->LoadPackages(), 0) << h->GetErrorText();
    return h;
  }

  void InstallAll() {
    auto h = Loaded(kKindInstall);
    ASSERT_EQ(h->DoProcess(), 0) << h->GetErrorText() << Log();
  }

  std::string Log() { return testing::ReadMainLogUtf8("C:\\Setup\\Install"); }

  std::string InstallId() {
    return ComputeInstallId("1001", "26.1", "4400");
  }

  // What an installation left in a prefix: files with their contents'
  // digests, shortcuts, registry. Left out: the logs (they differ between
  // any two runs), the trace the test library writes per registration call
  // (a repair registers again what an install registered, by the rules), and
  // work folders in C:\temp that a killed run could not remove.
  static std::string InstallationSnapshot(const TempPrefix& p) {
    return platform::testing::SnapshotPrefix(p, [](const std::string& rel) {
      return rel.ends_with(".log") || rel.ends_with("/com.trace") || rel.starts_with("drive_c/temp/");
    });
  }

  // Runs body in a fresh prefix with the package set in C:\Setup; this
  // test's prefix is current again afterwards.
  template <typename Body>
  void InOwnPrefix(Body body, int fillerFiles = 0) {
    {
      TempPrefix own;
      BuildSuite(fillerFiles);
      body(own);
    }
    std::string error;
    ASSERT_TRUE(platform::UsePrefix(prefix.root(), &error)) << error;
  }

  TempPrefix prefix;
  std::vector<std::string> messages;
};

}  // namespace
}  // namespace install
