// nvpack suite on bad sources and a wrong output folder: a clear error, and
// nothing of what was there before is lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/testing/temp_prefix.h"
#include "tools/testing/run_program.h"

namespace {
namespace fs = std::filesystem;
using platform::testing::BinDir;
using platform::testing::ReadHostFile;
using platform::testing::TempDir;
using platform::testing::WriteHostFile;

using RunResult = tools::testing::ProgramResult;
using tools::testing::ShellQuote;

// Runs nvpack suite on a source folder with the build's Install program and a parts folder,
// writing the set to the -o folder; each argument is shell-quoted. The tests pass their temporary
// folder as the parts folder.
RunResult RunSuite(const fs::path& source, const fs::path& output, const fs::path& parts) {
  return tools::testing::RunShell(ShellQuote((BinDir() / "nvpack").string()) + " suite --source " +
                                  ShellQuote(source.string()) + " --install " +
                                  ShellQuote((BinDir() / "Install").string()) + " --parts " +
                                  ShellQuote(parts.string()) + " -o " + ShellQuote(output.string()));
}

// The smallest source that assembles into a sound set: one package with one
// zip that holds its program and its product descriptor.
void WriteMinimalSource(const fs::path& src) {
  WriteHostFile(src / "Files/Syscfg.ini",
                "[Setup]\nMainPid=X1\nInnerVersion=1.0\nInstallPath=C:\\Program Files\\X\nRootRegPath=X\n"
                "RegAppPathKey=InstalledPath\n");
  WriteHostFile(src / "Files/Packages/p/ZelSetup.ini",
                "[SytemInfo]\nSysCpid=X1\nDisplayName=X\n[SetupInfo]\nVersion=1.0.0\nOpen=a.zip\n");
  WriteHostFile(src / "Files/Packages/p/install.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<INSTALL/>\n");
  // In the source, a.zip is a folder: the assembled set holds Files/Packages/p/a.zip as a regular
  // file, so its files become the archive's entries.
  WriteHostFile(src / "Files/Packages/p/a.zip/X.exe", "#!/bin/sh\n");
  // A template with @SysCpid@ and @Version@ placeholders; the test on a setup file without SysCpid
  // shows that assembly needs the product code from ZelSetup.ini to fill it.
  WriteHostFile(src / "Files/Packages/p/a.zip/AppComs/Main/X.app.in",
                "<A><PRODUCTCODE>@SysCpid@</PRODUCTCODE><VERSION>@Version@</VERSION></A>\n");
}

// The first run builds the set. A stray file put into out afterwards must be gone after the second
// run, and no out.partial must be left beside it.
TEST(NvpackSuiteTest, AssemblesAMinimalSourceAndReplacesAnEarlierSet) {
  TempDir dir;
  const fs::path src = dir.path() / "src", out = dir.path() / "out";
  WriteMinimalSource(src);
  ASSERT_EQ(RunSuite(src, out, dir.path()).exitCode, 0);
  WriteHostFile(out / "left-over.log", "x");
  const RunResult again = RunSuite(src, out, dir.path());
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_TRUE(fs::is_regular_file(out / "Install"));
  EXPECT_TRUE(fs::is_regular_file(out / "Files/Packages/p/a.zip"));
  EXPECT_FALSE(fs::exists(out / "left-over.log")) << "an earlier set is replaced as a whole";
  EXPECT_FALSE(fs::exists(dir.path() / "out.partial"));
}

// Each case first builds a good set and keeps its a.zip, then changes one source file. The failed
// rerun must exit 1 with the message and leave the earlier a.zip byte for byte as it was.
TEST(NvpackSuiteTest, BadSourcesFailClearlyAndKeepTheEarlierSet) {
  struct Case {
    const char* what;
    const char* file;     // written into the minimal source
    const char* content;  // UTF-8
    const char* message;  // expected in the error
  };
  // The part case names a program that the parts folder does not hold. The icon case gives one
  // colour line and then rows two and one cells wide.
  const Case cases[] = {
      {"text GBK cannot hold", "Files/Packages/p/ZelSetup.ini", "[SytemInfo]\nDisplayName=\xF0\x9F\x98\x80\n",
       "GBK"},
      {"a part that was not built", "Files/Packages/p/a.zip/Run.exe.part", "NoSuchProgram.exe\n", "NoSuchProgram.exe"},
      {"an icon with ragged rows", "Files/Packages/p/i.ico.txt", "a=#000000\naa\na\n", "rows differ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path src = dir.path() / "src", out = dir.path() / "out";
    WriteMinimalSource(src);
    ASSERT_EQ(RunSuite(src, out, dir.path()).exitCode, 0);
    const std::string before = ReadHostFile(out / "Files/Packages/p/a.zip");
    WriteHostFile(src / c.file, c.content);
    const RunResult r = RunSuite(src, out, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // The earlier set must stay in place: a refused run may not touch the output folder.
    EXPECT_EQ(ReadHostFile(out / "Files/Packages/p/a.zip"), before);
    EXPECT_FALSE(fs::exists(dir.path() / "out.partial"));
  }
}

// The output folder exists, holds letter.txt and is no package set, so suite must refuse to
// replace it and keep the letter as it was.
TEST(NvpackSuiteTest, RefusesToReplaceAFolderThatIsNotAPackageSet) {
  TempDir dir;
  const fs::path src = dir.path() / "src", out = dir.path() / "documents";
  WriteMinimalSource(src);
  WriteHostFile(out / "letter.txt", "keep me");
  const RunResult r = RunSuite(src, out, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("not a package set"), std::string::npos) << r.output;
  EXPECT_EQ(ReadHostFile(out / "letter.txt"), "keep me");
}

}  // namespace

namespace {

// A product descriptor whose setup file has no SysCpid (a misspelt section
// is enough) once made nvpack free an archive entry twice and abort.
TEST(NvpackSuiteTest, ADescriptorWithoutProductCodeIsRefusedWithoutACrash) {
  TempDir dir;
  const fs::path src = dir.path() / "src", out = dir.path() / "out";
  WriteMinimalSource(src);
  // [SystemInfo] is not the section name [SytemInfo] that the package's setup file is read under,
  // so SysCpid is not found.
  WriteHostFile(src / "Files/Packages/p/ZelSetup.ini",
                "[SystemInfo]\nSysCpid=X1\nDisplayName=X\n[SetupInfo]\nVersion=1.0.0\nOpen=a.zip\n");
  const RunResult r = RunSuite(src, out, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("X.app.in: needs the product code"), std::string::npos) << r.output;
  // No set was built before, so after the refusal neither out nor its out.partial exists.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir.path() / "out.partial"));
}

// What Install would later fail on, or install wrongly, is refused when the
// set is assembled, naming the file and the reason; no set is written.
TEST(NvpackSuiteTest, RefusesASetThatInstallWouldFailOn) {
  struct Case {
    const char* what;
    const char* file;
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {"Open names a missing archive", "Files/Packages/p/ZelSetup.ini",
       "[SytemInfo]\nSysCpid=X1\nDisplayName=X\n[SetupInfo]\nVersion=1.0.0\nOpen=a.zip|b.7z\n",
       "Files/Packages/p/ZelSetup.ini: Open names b.7z, which is not in the package folder"},
      {"no Version", "Files/Packages/p/ZelSetup.ini", "[SytemInfo]\nSysCpid=X1\nDisplayName=X\n[SetupInfo]\nOpen=a.zip\n",
       "Files/Packages/p/ZelSetup.ini: [SetupInfo] Version is missing"},
      {"a hook with a syntax error", "Files/Packages/p/Script.js", "function Start(op) { if ( }\n",
       "Files/Packages/p/Script.js: does not compile: SyntaxError"},
      {"[shortcut] for [shotcut]", "Files/Packages/p/ZelSetup.ini",
       "[SytemInfo]\nSysCpid=X1\nDisplayName=X\n[SetupInfo]\nVersion=1.0.0\nOpen=a.zip\n"
       "[shortcut]\nNeedRunShortcut=1\nRunShortcutName=X\nShortcutRunFile=X.exe\n",
       "section [shortcut] is not read by Install (did you mean [shotcut]?)"},
      {"an icon colour that is no colour", "Files/Packages/p/X.ico.txt", "a=#12345g\na\n",
       "X.ico.txt: line 1: colour 'a=#12345g' is not c=#rrggbb"},
  };
  // Unlike the bad-source cases, no set is built first: the broken source is the first run, so a
  // refusal must never create out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path src = dir.path() / "src", out = dir.path() / "out";
    WriteMinimalSource(src);
    WriteHostFile(src / c.file, c.content);
    const RunResult r = RunSuite(src, out, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir.path() / "out.partial"));
  }
}

}  // namespace
