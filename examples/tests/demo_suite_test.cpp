// The assembled demo package set (target demo_suite) is what a person would
// ship: it must load with the installer's own readers, its archives must be
// what their names say, and the product descriptors inside them must name the
// packages they come with. The set is read, never changed.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/core/install_descriptor.h"
#include "install/core/package.h"
#include "install/services/app_descriptor.h"
#include "install/services/archive_extract.h"
#include "install/services/des_file_crypt.h"
#include "install/services/ini_utils.h"
#include "install/services/log.h"
#include "install/services/system_utils.h"
#include "install/services/version_text.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/testing/temp_prefix.h"
#include "platform/text.h"

namespace install {
namespace {
namespace fs = std::filesystem;
using platform::testing::BinDir;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

fs::path SuiteDir() { return BinDir().parent_path() / "demo-suite"; }

std::string Win(const fs::path& host) { return platform::ToWindowsPath(host); }

std::vector<fs::path> PackageFolders() {
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(SuiteDir() / "Files" / "Packages"))
    if (e.is_directory()) folders.push_back(e.path());
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::vector<std::string> OpenNames(const IPackage& p) { return platform::Split(platform::Trim(p.Open()), '|'); }

// Every regular file below root, relative, with '/' separators.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).generic_string());
  return files;
}

// Entry name -> permission bits, as stored in the archive.
std::map<std::string, int> EntryModes(const fs::path& archivePath) {
  std::map<std::string, int> modes;
  struct archive* a = archive_read_new();
  archive_read_support_format_all(a);
  if (archive_read_open_filename(a, archivePath.c_str(), 1 << 16) == ARCHIVE_OK) {
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      if (const char* name = archive_entry_pathname(entry)) modes[name] = archive_entry_perm(entry);
    }
  }
  archive_read_free(a);
  return modes;
}

class DemoSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_directory(SuiteDir())) << "build the target demo_suite first: " << SuiteDir();
    SetLogProgramPath("C:\\Logs\\Install");
  }

  std::shared_ptr<TPackage> LoadPackage(const fs::path& folder) {
    auto p = std::make_shared<TPackage>(Win(folder));
    EXPECT_EQ(p->Load(), 0) << folder;
    return p;
  }

  // The package's archives unpacked with the installer's own routine, into a
  // folder of this test's prefix (host path returned).
  fs::path Unpack(const IPackage& p) {
    const std::string dest = "C:\\Unpacked\\" + p.SysCpid();
    for (const auto& name : OpenNames(p)) {
      std::string error;
      EXPECT_TRUE(ExtractCompressFile(p.SrcPath() + name, dest, error, "*.*")) << name << ": " << error;
    }
    return prefix.Host(dest);
  }

  TempPrefix prefix;
};

TEST_F(DemoSuiteTest, ShipsInstallWithTheFilesItReadsBesideItself) {
  struct stat st {};
  ASSERT_EQ(::stat((SuiteDir() / "Install").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  for (const char* name : {"ErrorTexts.txt", "Cipher.ini", "CompanionPrograms.ini", "Script.js", "Files/Syscfg.ini"})
    EXPECT_TRUE(fs::is_regular_file(SuiteDir() / name)) << name;
  // Cipher.ini is the build's own: the descriptors below are enciphered with it.
  EXPECT_EQ(ReadHostFile(SuiteDir() / "Cipher.ini"), ReadHostFile(BinDir() / "Cipher.ini"));
}

TEST_F(DemoSuiteTest, SyscfgIsGbkAndNamesTheBaseProduct) {
  const std::string syscfg = Win(SuiteDir() / "Files" / "Syscfg.ini");
  const std::string raw = ReadHostFile(SuiteDir() / "Files" / "Syscfg.ini");
  EXPECT_FALSE(platform::IsValidUtf8(raw)) << "Chinese text should be GBK";
  std::map<std::string, std::string> values;
  for (const char* key : {"appType", "appVer", "areaCode", "CompleteInfo", "InnerVersion", "InstallPath", "MainPid",
                          "RootRegPath", "RegAppPathKey", "CompleteRun"}) {
    ASSERT_TRUE(ReadIniString(syscfg, "Setup", key, values[key], ""));
    EXPECT_FALSE(values[key].empty()) << key;
  }
  EXPECT_EQ(values["CompleteInfo"], "诺瓦税务套件已安装完成，感谢您的使用！");
  EXPECT_EQ(values["InstallPath"], "C:\\Program Files\\Norvane");

  // MainPid is the base product, and the finish page starts its program.
  std::shared_ptr<TPackage> base;
  for (const auto& folder : PackageFolders()) {
    auto p = LoadPackage(folder);
    if (p->SysCpType() == "1") base = p;
  }
  ASSERT_TRUE(base);
  EXPECT_EQ(base->SysCpid(), values["MainPid"]);
  EXPECT_EQ(base->ShortcutRunFile(), values["CompleteRun"]);
}

TEST_F(DemoSuiteTest, EveryPackageLoadsWithArchivesOfTheNamedKind) {
  const auto folders = PackageFolders();
  ASSERT_GE(folders.size(), 3u);
  std::set<std::string> codes;
  int baseProducts = 0;
  std::set<ArchiveKind> kinds;
  bool oddFolderName = false;
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.string());
    const std::string name = folder.filename().string();
    oddFolderName = oddFolderName || (name.find(' ') != std::string::npos && !IsAscii(name));
    ASSERT_TRUE(fs::is_regular_file(folder / "ZelSetup.ini"));
    ASSERT_TRUE(fs::is_regular_file(folder / "install.xml"));
    auto p = LoadPackage(folder);
    EXPECT_FALSE(p->SysCpid().empty());
    EXPECT_FALSE(p->DisplayName().empty());
    EXPECT_FALSE(IsAscii(p->DisplayName())) << "the suite's names are Chinese";
    EXPECT_TRUE(codes.insert(p->SysCpid()).second) << "duplicate " << p->SysCpid();
    EXPECT_FALSE(NormalizeVersion(p->Version()).empty()) << p->Version();
    baseProducts += p->SysCpType() == "1" ? 1 : 0;

    const auto names = OpenNames(*p);
    ASSERT_FALSE(names.empty());
    for (const auto& archive : names) {
      const std::string bytes = ReadHostFile(folder / archive);
      const ArchiveKind kind = ArchiveKindOfSignature(bytes.substr(0, 2));
      const ArchiveKind named = platform::EndsWithText(archive, ".7z") ? ArchiveKind::k7z : ArchiveKind::kZip;
      EXPECT_EQ(kind, named) << archive;
      kinds.insert(kind);
    }
    if (!p->ShortcutIcon().empty()) {
      const std::string icon = ReadHostFile(folder / p->ShortcutIcon());
      EXPECT_EQ(icon.substr(0, 4), std::string("\0\0\1\0", 4)) << "not an icon: " << p->ShortcutIcon();
    }
  }
  EXPECT_EQ(baseProducts, 1);
  EXPECT_EQ(kinds, (std::set<ArchiveKind>{ArchiveKind::k7z, ArchiveKind::kZip}));
  EXPECT_TRUE(oddFolderName) << "one package folder should carry a blank and Chinese characters";
}

// An installation reveals its products through the descriptors that the
// archives put into AppComs\Main\ (and its sub-folders); each must decrypt and
// name its own package's code and version.
TEST_F(DemoSuiteTest, DescriptorsInTheArchivesNameTheirPackages) {
  for (const auto& folder : PackageFolders()) {
    auto p = LoadPackage(folder);
    SCOPED_TRACE(p->SysCpid());
    const fs::path unpacked = Unpack(*p);
    std::vector<std::string> lines;
    for (const auto& rel : FilesBelow(unpacked)) {
      if (rel.rfind("AppComs/Main/", 0) != 0 || !platform::EndsWithText(rel, ".app")) continue;
      if (platform::SameText(fs::path(rel).filename().string(), "application.app")) continue;
      std::string text, error, line;
      ASSERT_EQ(DecryptConfigFile(Win(unpacked / rel), text, error), 0) << rel << ": " << error;
      ASSERT_EQ(ParaserAppXmlFiles(rel, text, line), 0) << rel;
      lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u);
    const auto eq = lines[0].find('=');
    EXPECT_EQ(lines[0].substr(0, eq), p->SysCpid());
    EXPECT_EQ(NormalizeVersion(lines[0].substr(eq + 1)), NormalizeVersion(p->Version()));

    // The program the shortcuts start is in the package, stored as a program.
    ASSERT_TRUE(fs::is_regular_file(unpacked / p->ShortcutRunFile())) << p->ShortcutRunFile();
    std::map<std::string, int> modes;
    for (const auto& archive : OpenNames(*p)) modes.merge(EntryModes(folder / archive));
    ASSERT_TRUE(modes.count(p->ShortcutRunFile()));
    EXPECT_EQ(modes[p->ShortcutRunFile()] & 0111, 0111) << p->ShortcutRunFile();
  }
}

// Every FILE instruction names something the package really unpacks (a typo
// would silently make it an ordinary file), and together the packages show
// each instruction the installer knows.
TEST_F(DemoSuiteTest, InstallDescriptorsNameUnpackedEntriesAndUseEveryInstruction) {
  std::set<std::string> used;
  for (const auto& folder : PackageFolders()) {
    auto p = LoadPackage(folder);
    SCOPED_TRACE(p->SysCpid());
    const fs::path unpacked = Unpack(*p);
    auto files = p->InstallXml()->FILES();
    for (int i = 0; files && i < files->Count(); ++i) {
      auto f = files->FILE(i);
      const std::string rel = StripLeadingBackslashes(f->Text());
      std::string hostRel = rel;
      std::replace(hostRel.begin(), hostRel.end(), '\\', '/');
      EXPECT_TRUE(fs::exists(unpacked / hostRel)) << rel;
      if (f->Get_replace() == "0") used.insert("replace");
      if (f->Get_register() == "1") used.insert("register");
      if (f->Get_Uninstall() == "1") used.insert("Uninstall");
      if (f->Get_Dir() == "1" && !f->Get_targetdir().empty()) {
        used.insert("Dir+targetdir");
        EXPECT_TRUE(fs::is_directory(unpacked / hostRel)) << rel;
      }
      if (f->Get_register() == "1") {
        // The library registers itself and leaves its trace beside it.
        EXPECT_TRUE(RegisterComLibrary(Win(unpacked / hostRel), true)) << rel;
        EXPECT_TRUE(RegisterComLibrary(Win(unpacked / hostRel), false)) << rel;
        EXPECT_EQ(ReadHostFile((unpacked / hostRel).parent_path() / "NvDemoCom.trace"),
                  "DllRegisterServer\nDllUnregisterServer\n");
      }
    }
  }
  EXPECT_EQ(used, (std::set<std::string>{"replace", "register", "Uninstall", "Dir+targetdir"}));
}

// Zip entries written in the Chinese code page without the UTF-8 flag (as on
// a Chinese Windows) come out with their Chinese names.
TEST_F(DemoSuiteTest, ChineseEntryNamesSurviveBothArchiveKinds) {
  std::set<std::string> chinese;
  for (const auto& folder : PackageFolders()) {
    auto p = LoadPackage(folder);
    for (const auto& rel : FilesBelow(Unpack(*p)))
      if (!IsAscii(rel)) chinese.insert(rel);
  }
  EXPECT_TRUE(chinese.count("工具 说明.txt"));
  EXPECT_TRUE(chinese.count("Data/工具设置.ini"));
  EXPECT_TRUE(chinese.count("帮助 文档/使用说明.txt"));
  EXPECT_TRUE(chinese.count("发票 模板/增值税普通发票.txt"));
}

}  // namespace
}  // namespace install
