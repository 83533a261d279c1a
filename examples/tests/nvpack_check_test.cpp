// nvpack check on package sets as they ship: a small sound set passes, and
// each set of the table, broken in one way, is refused with the file and the
// reason. The demo set passes.
#include <gtest/gtest.h>
#include <filesystem>
#include <functional>
#include <string>

#include "install/services/app_descriptor.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_file_crypt.h"
#include "install/services/tests/archive_fixtures.h"
#include "platform/testing/temp_prefix.h"
#include "tools/testing/run_program.h"

namespace {
namespace fs = std::filesystem;
using install::testing::FixtureEntry;
using install::testing::WriteArchive;
using platform::testing::BinDir;
using platform::testing::TempDir;
using platform::testing::WriteHostFile;

using RunResult = tools::testing::ProgramResult;

// Runs the built nvpack from the build's bin folder as a shell command, "check" followed by the
// set's folder, each part shell-quoted so a path with blanks stays one argument; the tests read
// the exit code and search the output.
RunResult Check(const fs::path& set) {
  return tools::testing::RunShell(tools::testing::ShellQuote((BinDir() / "nvpack").string()) + " check " +
                                  tools::testing::ShellQuote(set.string()));
}

// Builds a product descriptor the way a shipped archive holds it: the descriptor XML for code and
// version, enciphered as framed text with the passphrase of the default cipher settings.
std::string Descriptor(const std::string& code, const std::string& version) {
  return install::EncryptFramedText(install::BuildAppDescriptorXml(code, version),
                                    install::DefaultCipherSettings().framedPassphrase);
}

// The sound package's setup file, with CRLF line ends. Its SysCpid X1 and Version 1.0.0 match the
// descriptor in SoundEntries, Open names the single archive a.zip, and ShortcutRunFile and
// ShortcutIcon name files the set holds. The broken cases copy this text and replace one substring
// of it.
constexpr char kSetup[] =
    "[SytemInfo]\r\nSysCpid=X1\r\nDisplayName=X\r\n[SetupInfo]\r\nVersion=1.0.0\r\nMinVer=1.0.0\r\nOpen=a.zip\r\n"
    "[shotcut]\r\nNeedRunShortcut=1\r\nRunShortcutName=X\r\nShortcutRunFile=bin\\X.exe\r\nShortcutIcon=X.ico\r\n";

// The sound archive: the shortcut program with mode 0755 so it is stored as executable, the
// user.ini that install.xml names as \Config\User.ini, and the X1 1.0.0 descriptor under
// AppComs/Main/.
std::vector<FixtureEntry> SoundEntries() {
  return {{FixtureEntry::kFile, "bin/X.exe", "#!/bin/sh\n", 0755},
          {FixtureEntry::kFile, "Config/user.ini", "[a]\r\n"},
          {FixtureEntry::kFile, "AppComs/Main/X.app", Descriptor("X1", "1.0.0")}};
}

// A set in its shipped form: GBK texts (ASCII here), archives, descriptors.
void WriteSoundSet(const fs::path& set) {
  // Install only has to be present; a shell stub is enough.
  WriteHostFile(set / "Install", "#!/bin/sh\n");
  WriteHostFile(set / "Script.js", "function Start(op) {}\nfunction Finish(op) {}\n");
  // CompleteRun bin\X.exe is the program the archive holds, so the "CompleteRun that nothing
  // installs" case can break this file alone.
  WriteHostFile(set / "Files/Syscfg.ini",
                "[Setup]\r\nMainPid=X1\r\nInnerVersion=1.0\r\nInstallPath=C:\\Program Files\\X\r\nRootRegPath=X\r\n"
                "RegAppPathKey=InstalledPath\r\nCompleteRun=bin\\X.exe\r\n");
  const fs::path p = set / "Files/Packages/p";
  WriteHostFile(p / "ZelSetup.ini", kSetup);
  // Uses two instructions: replace="0" on a name with a leading backslash and other letter case
  // than the entry, so a pass means the check matches such names; and Dir="1" with targetdir on
  // bin, which the archive has only as the folder of bin/X.exe.
  WriteHostFile(p / "install.xml",
                "<?xml version=\"1.0\"?>\n<INSTALL><FILES><FILE replace=\"0\">\\Config\\User.ini</FILE>"
                "<FILE Dir=\"1\" targetdir=\"%WINDIR%\">bin</FILE></FILES></INSTALL>\n");
  WriteHostFile(p / "Script.js", "function Start(op) {}\n");
  // Starts with the four bytes that the demo suite test also requires of an icon; the "an icon
  // that is no icon" case overwrites this file with plain text.
  WriteHostFile(p / "X.ico", std::string("\0\0\1\0\1\0", 6) + std::string(40, '\0'));
  // A zip, as its name and Open say; the archive helper of the broken cases rewrites this same
  // file.
  WriteArchive(p / "a.zip", "zip", SoundEntries());
}

// The baseline: every broken case starts from this set, so if it does not pass with exit code 0,
// their refusals prove nothing.
TEST(NvpackCheckTest, ASoundSetPasses) {
  TempDir dir;
  WriteSoundSet(dir.path());
  const RunResult r = Check(dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("sound"), std::string::npos) << r.output;
}

// The demo_suite target writes its set into demo-suite beside the bin folder.
TEST(NvpackCheckTest, TheDemoSetPasses) {
  const RunResult r = Check(BinDir() / ".." / "demo-suite");
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Each case writes a fresh sound set in its own temporary folder, breaks it one way and expects
// exit code 1 with its message in the output.
TEST(NvpackCheckTest, EachBrokenSetIsRefusedWithFileAndReason) {
  const fs::path p = "Files/Packages/p";
  // Returns a breaker that writes ZelSetup.ini as kSetup with the first occurrence of from
  // replaced by to. If from does not occur, find returns npos and replace throws
  // std::out_of_range, so each from must be spelt exactly as in kSetup.
  auto setup = [&](const std::string& from, const std::string& to) {
    return [=](const fs::path& set) {
      std::string text = kSetup;
      text.replace(text.find(from), from.size(), to);
      WriteHostFile(set / p / "ZelSetup.ini", text);
    };
  };
  // Returns a breaker that overwrites one file, given relative to the set; the arguments are
  // captured by value so the breaker outlives this call.
  auto write = [](fs::path file, std::string content) {
    return [=](const fs::path& set) { WriteHostFile(set / file, content); };
  };
  // Returns a breaker that rebuilds a.zip from the sound entries, or from none when keepSound is
  // false, with each extra entry taking the place of a sound entry of the same name. For example,
  // an extra AppComs/Main/X.app drops the sound descriptor and keeps bin/X.exe and
  // Config/user.ini.
  auto archive = [&](std::vector<FixtureEntry> extra, bool keepSound = true) {
    return [=](const fs::path& set) {
      std::vector<FixtureEntry> entries = keepSound ? SoundEntries() : std::vector<FixtureEntry>{};
      for (auto& e : extra) {
        // Only the first entry of that name is removed, which is enough because the names in
        // SoundEntries are distinct.
        auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& s) { return s.name == e.name; });
        if (same != entries.end()) entries.erase(same);
        entries.push_back(e);
      }
      WriteArchive(set / p / "a.zip", "zip", entries);
    };
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> breakIt;
    // Searched as a substring, so a message may give only the reason and leave out the path.
    const char* message;  // file and reason, as printed
  };
  // The "two packages" case copies p to q with everything in it, so both carry SysCpid X1 and the
  // message names q against p. The wrong-checksum descriptor is bytes that Descriptor did not
  // produce, so they cannot decrypt.
  const Case cases[] = {
      {"no Syscfg.ini", [](const fs::path& s) { fs::remove(s / "Files/Syscfg.ini"); },
       "Files/Syscfg.ini: missing"},
      {"[setup] for [Setup]", write("Files/Syscfg.ini", "[setup]\r\nMainPid=X1\r\n"),
       "Files/Syscfg.ini: section [setup] is not read by Install"},
      {"no InstallPath", write("Files/Syscfg.ini", "[Setup]\r\nMainPid=X1\r\nInnerVersion=1\r\nRootRegPath=X\r\n"
                                                   "RegAppPathKey=P\r\n"),
       "Files/Syscfg.ini: [Setup] InstallPath is missing or empty"},
      {"CompleteRun that nothing installs",
       write("Files/Syscfg.ini", "[Setup]\r\nMainPid=X1\r\nInnerVersion=1.0\r\nInstallPath=C:\\X\r\nRootRegPath=X\r\n"
                                 "RegAppPathKey=P\r\nCompleteRun=Y.exe\r\n"),
       "Files/Syscfg.ini: CompleteRun=Y.exe names a file that no package installs"},
      {"no package", [&](const fs::path& s) { fs::remove(s / p / "ZelSetup.ini"); },
       "Files/Packages: no package"},
      {"no SysCpid", setup("SysCpid=X1", "SysCpid="), "Files/Packages/p/ZelSetup.ini: [SytemInfo] SysCpid is missing"},
      {"two packages, one code",
       [&](const fs::path& s) { fs::copy(s / p, s / "Files/Packages/q", fs::copy_options::recursive); },
       "Files/Packages/q/ZelSetup.ini: SysCpid X1 is also the code of Files/Packages/p/ZelSetup.ini"},
      {"a version that does not normalise", setup("Version=1.0.0", "Version=1.0"),
       "Files/Packages/p/ZelSetup.ini: Version '1.0' is not a version Install can compare"},
      {"a MinVer that does not normalise", setup("MinVer=1.0.0", "MinVer=abc"), "MinVer 'abc' is not a version"},
      {"a misspelt key", setup("Version=", "Verison="),
       "Files/Packages/p/ZelSetup.ini: key Verison of [SetupInfo] is not read by Install (did you mean Version?)"},
      {"Open naming a missing archive", setup("Open=a.zip", "Open=a.zip|b.zip"),
       "Files/Packages/p/ZelSetup.ini: Open names b.zip, which is not in the package folder"},
      {"an archive that is no archive", write(p / "a.zip", "PK but not a zip"),
       "Files/Packages/p/a.zip: cannot be unpacked by Install"},
      {"an entry that leaves its folder", archive({{FixtureEntry::kFile, "../evil.txt", "x"}}),
       "Files/Packages/p/a.zip: cannot be unpacked by Install"},
      {"no install.xml", [&](const fs::path& s) { fs::remove(s / p / "install.xml"); },
       "Files/Packages/p/install.xml: missing"},
      {"install.xml not well-formed", write(p / "install.xml", "<INSTALL><FILES>"),
       "Files/Packages/p/install.xml: cannot be read"},
      {"install.xml names a file the archives lack",
       write(p / "install.xml", "<INSTALL><FILES><FILE register=\"1\">bin\\Com.dll</FILE></FILES></INSTALL>"),
       "Files/Packages/p/install.xml: FILE bin\\Com.dll names a file that the archives do not hold"},
      {"a descriptor with a wrong checksum",
       archive({{FixtureEntry::kFile, "AppComs/Main/X.app", std::string(32, '0') + "payload!"}}),
       "Files/Packages/p/(archives)/AppComs/Main/X.app: product descriptor does not decrypt"},
      {"a descriptor whose version does not normalise",
       archive({{FixtureEntry::kFile, "AppComs/Main/X.app", Descriptor("X1", "one")}}),
       "AppComs/Main/X.app: VERSION 'one' is not a version"},
      {"a package hook with a syntax error", write(p / "Script.js", "function Start(op) {"),
       "Files/Packages/p/Script.js: does not compile"},
      {"the installer's hook with a syntax error", write("Script.js", "function Finish(op) { return ) }"),
       "Script.js: does not compile"},
      {"[shortcut] for [shotcut]", setup("[shotcut]", "[shortcut]"),
       "Files/Packages/p/ZelSetup.ini: section [shortcut] is not read by Install (did you mean [shotcut]?)"},
      {"a program shortcut to a file the archives lack", setup("ShortcutRunFile=bin\\X.exe", "ShortcutRunFile=X.exe"),
       "ShortcutRunFile=X.exe names a file that the archives do not hold"},
      {"an icon that is no icon", write(p / "X.ico", "icon"), "Files/Packages/p/X.ico: is not an icon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteSoundSet(dir.path());
    // The break runs after WriteSoundSet, so it can remove, overwrite or rebuild any file of the
    // sound set.
    c.breakIt(dir.path());
    const RunResult r = Check(dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

}  // namespace
