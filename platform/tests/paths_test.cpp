#include "platform/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {
namespace fs = std::filesystem;
using testing::TempPrefix;
using testing::WriteHostFile;

TEST(Paths, ResolvesComponentsExactlyThenIgnoringCase) {
  TempPrefix prefix;
  WriteHostFile(prefix.driveC() / "Setup" / "files" / "Syscfg.ini", "x");
  struct Case {
    const char* windows;
    const char* host;  // relative to drive_c
  } cases[] = {
      {"C:\\Setup\\Files\\SYSCFG.INI", "Setup/files/Syscfg.ini"},
      {"c:/setup/FILES/syscfg.ini", "Setup/files/Syscfg.ini"},
      {"C:\\Setup\\.\\files\\..\\files\\Syscfg.ini", "Setup/files/Syscfg.ini"},
      // A name that does not exist keeps the case it was given.
      {"C:\\SETUP\\Files\\New Folder\\A.txt", "Setup/files/New Folder/A.txt"},
      {"C:\\", ""},
  };
  for (const auto& c : cases) {
    auto host = ToHostPath(c.windows);
    ASSERT_TRUE(host) << c.windows;
    const fs::path want = *c.host ? fs::canonical(prefix.driveC()) / c.host : fs::canonical(prefix.driveC());
    EXPECT_EQ(*host, want) << c.windows;
  }
}

TEST(Paths, RelativePathsFollowTheCurrentFolder) {
  TempPrefix prefix;
  WriteHostFile(prefix.driveC() / "Work" / "Files" / "Syscfg.ini", "x");
  ASSERT_TRUE(SetCurrentDirectory("C:\\work"));
  EXPECT_EQ(GetCurrentDirectory(), "C:\\Work");
  auto host = ToHostPath("Files\\SYSCFG.INI");
  ASSERT_TRUE(host);
  EXPECT_TRUE(fs::exists(*host));
  EXPECT_EQ(host->filename(), "Syscfg.ini");
  // Rooted on the current folder's drive.
  EXPECT_EQ(ToHostPath("\\Work\\files\\syscfg.ini"), host);
  ASSERT_EQ(::chdir("/"), 0);
}

// Windows drops trailing dots and blanks from the last name only, and "C:x"
// starts at the drive's current folder.
TEST(Paths, TrailingBlanksAndDriveRelativeNamesAsWindowsReadsThem) {
  TempPrefix prefix;
  WriteHostFile(prefix.driveC() / "Work" / "f.txt", "x");
  ASSERT_TRUE(SetCurrentDirectory("C:\\Work"));
  const fs::path c = fs::canonical(prefix.driveC());
  struct Case {
    const char* windows;
    fs::path host;
  } cases[] = {
      {"C:\\Program Files\\Norvane \\bin", c / "Program Files" / "Norvane " / "bin"},
      {"C:\\Norvane \\bin. .", c / "Norvane " / "bin"},
      {"C:\\a.\\b", c / "a" / "b"},
      {"C:f.txt", c / "Work" / "f.txt"},
      {"c:sub\\g.txt", c / "Work" / "sub" / "g.txt"},
      {"C:", c / "Work"},
      {"C:\\f.txt", c / "f.txt"},
  };
  for (const auto& k : cases) {
    auto host = ToHostPath(k.windows);
    ASSERT_TRUE(host) << k.windows;
    EXPECT_EQ(*host, k.host) << k.windows;
  }
  ASSERT_EQ(::chdir("/"), 0);
  // Off the drive: its root.
  EXPECT_EQ(ToHostPath("C:f.txt"), c / "f.txt");
}

// Names match ignoring case as Windows folds it, beyond ASCII.
TEST(Paths, LettersBeyondAsciiFoldAsOnWindows) {
  TempPrefix prefix;
  WriteHostFile(prefix.driveC() / "\xc3\x89t\xc3\xa9" / "\xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3.txt", "x");
  const fs::path want = fs::canonical(prefix.driveC()) / "\xc3\x89t\xc3\xa9" / "\xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3.txt";
  // étÉ\ａｂｃ.TXT
  EXPECT_EQ(ToHostPath("C:\\\xc3\xa9t\xc3\x89\\\xef\xbd\x81\xef\xbd\x82\xef\xbd\x83.TXT"), want);
  // A new name beside a folded one keeps its own spelling.
  EXPECT_EQ(ToHostPath("C:\\\xc3\xa9t\xc3\xa9\\new.txt"), want.parent_path() / "new.txt");
}

TEST(Paths, BadPathsFailWithWindowsCodes) {
  TempPrefix prefix;
  struct Case {
    const char* windows;
    uint32_t error;
  } cases[] = {
      {"Q:\\nothing\\here.txt", kErrorPathNotFound},
      {"", kErrorPathNotFound},
      {"C:\\a<b\\c", kErrorInvalidName},
      {"C:\\a\\b:c", kErrorInvalidName},
      {"\\\\server\\share\\x", kErrorBadNetPath},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(ToHostPath(c.windows)) << c.windows;
    EXPECT_EQ(GetLastError(), c.error) << c.windows;
  }
}

TEST(Paths, TwoNamesDifferingOnlyInCaseAreAConflict) {
  TempPrefix prefix;
  WriteHostFile(prefix.driveC() / "Dup" / "Readme.txt", "1");
  WriteHostFile(prefix.driveC() / "Dup" / "README.txt", "2");
  EXPECT_TRUE(ToHostPath("C:\\Dup\\Readme.txt"));  // exact spelling wins
  EXPECT_FALSE(ToHostPath("C:\\Dup\\readme.TXT"));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
}

TEST(Paths, SeesNamesCreatedBehindItsBack) {
  TempPrefix prefix;
  fs::create_directories(prefix.driveC() / "Cache");
  // First lookup lists the folder; then a file appears from outside the layer.
  EXPECT_EQ(ToHostPath("C:\\Cache\\Late.TXT")->filename(), "Late.TXT");
  WriteHostFile(prefix.driveC() / "Cache" / "late.txt", "x");
  EXPECT_EQ(ToHostPath("C:\\Cache\\Late.TXT")->filename(), "late.txt");
}

// A new name in a folder spelt exactly is resolved without walking the whole
// path; it must still find what others put there under another case, see
// conflicts, and go through links to folders.
TEST(Paths, NewNamesInExistingFoldersStillFoldCase) {
  TempPrefix prefix;
  const fs::path c = fs::canonical(prefix.driveC());
  fs::create_directories(c / "App" / "Data");
  fs::create_directory_symlink(c / "App" / "Data", c / "App" / "Linked");
  // Prime the folder listings, then change the folders from outside.
  ASSERT_TRUE(ToHostPath("C:\\App\\Data\\New.Txt"));
  ASSERT_TRUE(ToHostPath("C:\\App\\Linked\\Other.Txt"));
  WriteHostFile(c / "App" / "Data" / "new.txt", "x");
  WriteHostFile(c / "App" / "Data" / "other.txt", "x");
  WriteHostFile(c / "App" / "Data" / "Two.txt", "1");
  WriteHostFile(c / "App" / "Data" / "TWO.txt", "2");
  struct Case {
    const char* windows;
    const char* host;  // relative to drive_c; null: a case conflict
  } cases[] = {
      {"C:\\App\\Data\\New.Txt", "App/Data/new.txt"},
      {"C:\\App\\Linked\\OTHER.TXT", "App/Linked/other.txt"},
      {"C:\\App\\Data\\Missing.txt", "App/Data/Missing.txt"},
      {"C:\\app\\data\\NEW.TXT", "App/Data/new.txt"},
      {"C:\\APP\\Missing\\New.Txt", "App/Missing/New.Txt"},
      {"C:\\App\\Data\\new.txt\\below", "App/Data/new.txt/below"},  // a file is no folder
      {"C:\\App\\Data\\two.TXT", nullptr},
  };
  for (const auto& k : cases) {
    SetLastError(0);
    auto host = ToHostPath(k.windows);
    if (!k.host) {
      EXPECT_FALSE(host) << k.windows;
      EXPECT_EQ(GetLastError(), kErrorAlreadyExists) << k.windows;
      continue;
    }
    ASSERT_TRUE(host) << k.windows;
    EXPECT_EQ(*host, c / k.host) << k.windows;
  }
}

// What the resolution saw is handed on, so callers skip a second look; it
// must never claim more than it saw.
TEST(Paths, ResolutionReportsWhatItSawOfTheEntry) {
  TempPrefix prefix;
  const fs::path c = fs::canonical(prefix.driveC());
  WriteHostFile(c / "App" / "Data" / "File.txt", "12345");
  fs::create_symlink(c / "App" / "Data" / "File.txt", c / "App" / "Data" / "Link.txt");
  struct Case {
    const char* windows;
    bool found, missing, parentIsDir;
  } cases[] = {
      {"C:\\App\\Data\\File.txt", true, false, false},
      {"C:\\App\\Data\\Link.txt", true, false, false},      // the link itself, not its target
      {"C:\\App\\Data\\file.TXT", false, false, false},     // found only by folding case
      {"C:\\App\\Data\\None.txt", false, true, true},
      {"C:\\App\\None\\None.txt", false, true, false},
      {"C:\\App\\Data\\File.txt\\below", false, false, false},  // below a file: not a plain miss
  };
  for (const auto& k : cases) {
    PathLook look;
    look.found = !k.found;  // stale values must be reset
    ASSERT_TRUE(ToHostPath(k.windows, &look)) << k.windows;
    EXPECT_EQ(look.found, k.found) << k.windows;
    EXPECT_EQ(look.missing, k.missing) << k.windows;
    EXPECT_EQ(look.parentIsDir, k.parentIsDir) << k.windows;
  }
  PathLook file, link;
  ASSERT_TRUE(ToHostPath("C:\\App\\Data\\File.txt", &file));
  ASSERT_TRUE(ToHostPath("C:\\App\\Data\\Link.txt", &link));
  EXPECT_TRUE(S_ISREG(file.st.st_mode));
  EXPECT_EQ(file.st.st_size, 5);
  EXPECT_TRUE(S_ISLNK(link.st.st_mode));
}

TEST(Paths, MapsHostPathsBackLongestDriveFirst) {
  TempPrefix prefix;
  testing::TempDir usb;
  DriveConfig removable;
  removable.type = DriveType::kRemovable;
  removable.usb = true;
  ASSERT_TRUE(Machine::Current().MapDrive('E', usb.path(), removable));
  // A drive whose target lies inside another drive's target wins for its files.
  fs::create_directories(prefix.driveC() / "Mirror");
  ASSERT_TRUE(Machine::Current().MapDrive('F', prefix.driveC() / "Mirror", DriveConfig{}));

  EXPECT_EQ(ToWindowsPath(prefix.driveC() / "Program Files" / "A b"), "C:\\Program Files\\A b");
  EXPECT_EQ(ToWindowsPath(usb.path() / "x.txt"), "E:\\x.txt");
  EXPECT_EQ(ToWindowsPath(prefix.driveC() / "Mirror" / "y"), "F:\\y");
  EXPECT_EQ(ToWindowsPath("/usr/bin/env"), "Z:\\usr\\bin\\env");
  EXPECT_EQ(ToWindowsPath(prefix.driveC()), "C:\\");
  // And forward again.
  EXPECT_EQ(*ToHostPath("E:\\x.txt"), fs::canonical(usb.path()) / "x.txt");
}

TEST(Paths, OwnProgramPathIsAWindowsPath) {
  TempPrefix prefix;
  const std::string self = GetModuleFileName();
  EXPECT_EQ(self.substr(0, 3), "Z:\\");
  EXPECT_EQ(self.substr(self.rfind('\\') + 1), "platform_tests");
  EXPECT_EQ(GetModuleDir().back(), '\\');
}

}  // namespace
}  // namespace platform
