/*
 * Tests the package layer against files written into a temporary prefix: TPackMeta reads a setup
 * INI into typed sections, TPackage loads that file and its install.xml and writes changed
 * sections back when destroyed, TPackages keeps packages by index and code, and the INSTALL
 * descriptor parser finds file entries by path. Windows paths such as C:\Setup\Files\Packages\p1
 * resolve to host files under the prefix's drive C, so each test writes exactly what the code
 * under test then reads. Setup text is stored in the ANSI code page and converted back to UTF-8
 * for comparison.
 */
#include "install/core/package.h"

#include <gtest/gtest.h>

#include "install/core/install_descriptor.h"
#include "install/core/pack_meta.h"
#include "install/services/log.h"
#include "platform/codepage.h"
#include "platform/testing/temp_prefix.h"
#include "xml/testing/hostile_documents.h"

namespace install {
namespace {
namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

// Holds both Version and version in one section, and an Other section that no record reads, so one
// text shows which key is kept and what survives a write-back.
constexpr char kSetup[] =
    "[SytemInfo]\r\nSysCpid=1001\r\nDisplayName=诺瓦税务\r\n"
    "[SETUPINFO]\r\nVersion=1.2.3\r\nMinVer=v1.0.0\r\nversion=9.9.9\r\nOpen=b.7z|a.zip\r\n"
    "[shotcut]\r\nNeedRunShortcut=1\r\nRunShortcutName=诺瓦\r\n"
    "[Other]\r\nKeep=me\r\n";

// Gives each test a fresh prefix and points the log at C:\Setup\Install; Pkg maps a path below
// package p1 to its host file, and an empty rel gives the folder itself.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogProgramPath("C:\\Setup\\Install"); }
  fs::path Pkg(const std::string& rel = "") { return prefix.driveC() / "Setup/Files/Packages/p1" / rel; }
  // Stores the text as ANSI, so a read-back must go through AnsiToUtf8 before comparing Chinese
  // values.
  void WriteSetup(const std::string& utf8) { WriteHostFile(Pkg("ZelSetup.ini"), platform::Utf8ToAnsi(utf8)); }
  TempPrefix prefix;
};

TEST_F(PackageTest, SetupFileReadsThroughItsRecords) {
  WriteSetup(kSetup);
  TPackMeta meta;
  meta.SetFileName("C:\\Setup\\Files\\Packages\\p1\\ZelSetup.ini");
  // Load returns 0 when the file parsed.
  ASSERT_EQ(meta.Load(), 0);
  EXPECT_EQ(meta.SytemInfo().SysCpid(), "1001");
  EXPECT_EQ(meta.SytemInfo().DisplayName(), "诺瓦税务");
  // Section names ignore case; key names do not.
  EXPECT_EQ(meta.SetUpInfo().Version(), "V1.2.3");
  EXPECT_EQ(meta.SetUpInfo().MinVer(), "v1.0.0");
  // Missing booleans read true, and a missing text reads empty.
  EXPECT_TRUE(meta.SetUpInfo().MustSelected());
  EXPECT_TRUE(meta.SetUpInfo().CanUpdate());
  EXPECT_EQ(meta.SetUpInfo().SysCpType(), "");
  EXPECT_TRUE(meta.ShortCut().RunShortcutWanted());
  // kSetup has no key for the removal shortcut, yet this reads false.
  EXPECT_FALSE(meta.ShortCut().RemoveShortcutWanted());
}

// The package lives in its own block so that it is destroyed before the file is read; the change
// reaches disk then.
TEST_F(PackageTest, ChangedSectionGoesBackWhenThePackageEnds) {
  WriteSetup(kSetup);
  {
    TPackage package("C:\\Setup\\Files\\Packages\\p1");
    ASSERT_EQ(package.Load(), -1);  // no install.xml yet, but the setup file loaded
    package.SetRunShortcutName("新名字");
  }
  const std::string text = platform::AnsiToUtf8(ReadHostFile(Pkg("ZelSetup.ini")));
  // The new name is written, and the untouched keys, even the unread Other section, stay in the
  // file.
  EXPECT_NE(text.find("RunShortcutName=新名字"), std::string::npos) << text;
  EXPECT_NE(text.find("NeedRunShortcut=1"), std::string::npos) << text;
  EXPECT_NE(text.find("Keep=me"), std::string::npos) << text;
  EXPECT_NE(text.find("Version=1.2.3"), std::string::npos) << text;
}

// Load returns -1 at each missing stage (no setup file, no install.xml, an unclosed FILE element)
// and 0 only when both files parse.
TEST_F(PackageTest, LoadNeedsSetupFileAndDescriptor) {
  TPackage none("C:\\Setup\\Files\\Packages\\p1");
  EXPECT_EQ(none.Load(), -1);

  WriteSetup(kSetup);
  TPackage noXml("C:\\Setup\\Files\\Packages\\p1");
  EXPECT_EQ(noXml.Load(), -1);

  WriteHostFile(Pkg("install.xml"), "<INSTALL><FILES><FILE>x</FILES></INSTALL>");
  TPackage badXml("C:\\Setup\\Files\\Packages\\p1");
  EXPECT_EQ(badXml.Load(), -1);

  WriteHostFile(Pkg("install.xml"), "<INSTALL><ROUTLINE><PATH dest=\"C:\\x\"/></ROUTLINE></INSTALL>");
  TPackage good("C:\\Setup\\Files\\Packages\\p1");
  ASSERT_EQ(good.Load(), 0);
  // A descriptor without FILES still gives an empty list, not null.
  EXPECT_EQ(good.InstallXml()->FILES()->Count(), 0);
  EXPECT_EQ(good.InstallXml()->ROUTLINE()->PATH(0)->Get_dest(), "C:\\x");
  EXPECT_TRUE(good.Selected());
  EXPECT_FALSE(good.Installed());
  // A loaded package starts selected and not installed, and SrcPath adds a trailing backslash to
  // the folder it was given.
  EXPECT_EQ(good.SrcPath(), "C:\\Setup\\Files\\Packages\\p1\\");
}

// Packages of several gigabytes are counted whole: the archives are sparse
// files here, so the sizes cost no disk.
TEST_F(PackageTest, PackSizeIsOneAndAHalfTimesTheFolderWithoutSubFolders) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  // Each sum times 3/2 in 64-bit integers: 1000 gives 1500; 1000 + 3 GiB = 3221226472 gives
  // 4831839708, past 32 bits; 4 GiB + 1 = 4294967297 gives 6442450945, the half dropped.
  struct Case {
    std::vector<int64_t> archives;  // sizes of the files directly in the folder
    int64_t packSize;
  } cases[] = {
      {{1000}, 1500},
      {{1000, 3 * kGiB}, (3 * kGiB + 1000) * 3 / 2},
      {{2 * kGiB, 2 * kGiB, 1}, (4 * kGiB + 1) * 3 / 2},
  };
  for (const Case& c : cases) {
    // Clears the folder so that archives of the previous case do not add up.
    fs::remove_all(Pkg(""));
    WriteHostFile(Pkg("sub/big.bin"), std::string(5000, 'b'));  // sub-folders do not count
    for (size_t i = 0; i < c.archives.size(); ++i) {
      const fs::path archive = Pkg("a" + std::to_string(i) + ".7z");
      WriteHostFile(archive, "");
      fs::resize_file(archive, static_cast<uintmax_t>(c.archives[i]));
    }
    TPackage package("C:\\Setup\\Files\\Packages\\p1");
    // PackSize measures the folder when called; the package was never loaded.
    EXPECT_EQ(package.PackSize(), c.packSize) << c.archives.size() << " archives";
  }
}

TEST(PackageList, IndexesAndCodes) {
  TPackages list;
  PackagePtr a, b;
  // AddNew appends and hands the new package back through its second argument.
  list.AddNew("1001", a);
  list.AddNew("abc", b);
  // Codes are matched ignoring case.
  EXPECT_EQ(list.FindByCpid("ABC"), b);
  EXPECT_EQ(list.FindByCpid("zzz"), nullptr);
  EXPECT_EQ(list.Items(-1), nullptr);
  EXPECT_EQ(list.Items(2), nullptr);
  // Deletes at out-of-range indexes do nothing, so Count stays 2.
  list.Delete(2);
  list.Delete(-1);
  EXPECT_EQ(list.Count(), 2);
  // Index 5 is past Count, so nothing is inserted and null comes back.
  EXPECT_EQ(list.InsertNew(5, "x"), nullptr);
  auto c = list.InsertNew(0, "x");
  EXPECT_EQ(list.Items(0), c);
  // After the insert the list is x, a, b; replacing ABC puts a where b was, at index 2.
  list.ReplaceByCpid("ABC", a);
  EXPECT_EQ(list.Items(2), a);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 2);
}

TEST(InstallDescriptor, FindsEntriesByPathIgnoringCase) {
  auto xml = LoadINSTALLFromText(
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<INSTALL><FILES>"
      "<FILE replace=\"0\">\\bin\\a.dll</FILE>"
      "<FILE register=\"1\">BIN\\A.DLL</FILE>"
      "<FILE Dir=\"1\" targetdir=\"%WINSYSDIR%\\x\">data</FILE>"
      "</FILES></INSTALL>",
      "install.xml");
  const std::string work = "C:\\temp\\work\\";
  // Entry 0 has a leading backslash and entry 1 differs only in case; both match, and the lower
  // index is returned.
  EXPECT_EQ(FindFileEntry(*xml, work, "C:\\temp\\work\\bin\\a.dll"), 0);  // first of two wins
  EXPECT_EQ(FindFileEntry(*xml, work, "c:\\TEMP\\work\\Bin\\A.dll"), 0);
  // A Dir entry is matched by its folder path; -1 means no entry matched.
  EXPECT_EQ(FindFileEntry(*xml, work, "C:\\temp\\work\\data"), 2);
  EXPECT_EQ(FindFileEntry(*xml, work, "C:\\temp\\work\\other"), -1);
  auto files = xml->FILES();
  EXPECT_EQ(files->FILE(0)->Get_replace(), "0");
  // An attribute that is absent reads as an empty string.
  EXPECT_EQ(files->FILE(0)->Get_register(), "");
  EXPECT_EQ(files->FILE(2)->Get_targetdir(), "%WINSYSDIR%\\x");
  EXPECT_EQ(files->FILE(3), nullptr);
  // Changes round-trip through the document text.
  files->Add()->SetText("new.txt");
  files->FILE(3)->Set_Uninstall("1");
  // XML serializes the changed document, and reloading it keeps both the new text and its
  // attribute.
  auto again = LoadINSTALLFromText(xml->XML(), "again");
  EXPECT_EQ(again->FILES()->FILE(3)->Text(), "new.txt");
  EXPECT_EQ(again->FILES()->FILE(3)->Get_Uninstall(), "1");
}

// The root element is bound as INSTALL whatever it is called; its FILES and
// ROUTLINE are read as under INSTALL.
TEST(InstallDescriptor, RootElementIsBoundWhateverItsName) {
  platform::testing::TempPrefix prefix;
  struct Case {
    const char* text;
    int files;
    int paths;
  } cases[] = {
      {"<INSTALL><FILES><FILE>a.dll</FILE></FILES></INSTALL>", 1, 0},
      {"<install/>", 0, 0},
      {"<Install><FILES><FILE>a.dll</FILE><FILE>b.dll</FILE></FILES></Install>", 2, 0},
      {"<?xml version=\"1.0\"?><Setup><ROUTLINE><PATH dest=\"x\"/></ROUTLINE></Setup>", 0, 1},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file before it is loaded.
    platform::testing::WriteHostFile(prefix.Host("C:\\pkg\\install.xml"), c.text);
    std::shared_ptr<IXMLINSTALLType> xml;
    ASSERT_NO_THROW(xml = LoadINSTALL("C:\\pkg\\install.xml")) << c.text;
    EXPECT_EQ(xml->FILES()->Count(), c.files) << c.text;
    EXPECT_EQ(xml->ROUTLINE()->Count(), c.paths) << c.text;
    if (c.files > 0) {
      // The lookup works under any root name and matches A.DLL to a.dll.
      EXPECT_EQ(FindFileEntry(*xml, "C:\\w\\", "C:\\w\\A.DLL"), 0) << c.text;
    }
  }
}

TEST(InstallDescriptor, BadDocumentsAreErrorsNamingTheFile) {
  for (const char* text : {"", "<INSTALL>", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><INSTALL>&e;</INSTALL>"}) {
    try {
      // Either outcome passes: an empty descriptor whose text holds no root: text, or an
      // EXMLDocError naming the file.
      auto xml = LoadINSTALLFromText(text, "pkg\\install.xml");
      // An external entity is never expanded.
      EXPECT_EQ(xml->FILES()->Count(), 0) << text;
      EXPECT_EQ(xml->XML().find("root:"), std::string::npos) << text;
    } catch (const EXMLDocError& e) {
      EXPECT_NE(std::string(e.what()).find("pkg\\install.xml"), std::string::npos) << e.what();
    }
  }
}

// Install descriptors come with the package set: a hostile one is refused
// with its reason and the file's name, and the package does not load.
TEST(InstallDescriptor, HostileDescriptorsAreRefusedWithTheirReason) {
  for (const auto& hostile : nvxml::testing::HostileDocuments(
           "INSTALL", "", "<FILES><FILE replace=\"0\">config.ini</FILE></FILES>")) {
    try {
      LoadINSTALLFromText(hostile.text, "pkg\\install.xml");
      // Loading must throw; a document that loads fails the test.
      ADD_FAILURE() << hostile.what << " loaded";
    } catch (const EXMLDocError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("pkg\\install.xml: "), std::string::npos) << what;
      // The message must carry the case's reason as well as the file name followed by a colon.
      EXPECT_NE(what.find(hostile.reason), std::string::npos) << hostile.what << ": " << what;
    }
  }
}

}  // namespace
}  // namespace install
