#include "platform/seven_zip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "platform/paths.h"

#include "platform/testing/seven_zip_tool.h"
#include "platform/testing/temp_prefix.h"

namespace platform::seven_zip {
namespace {

namespace fs = std::filesystem;
using testing::BinDir;
using testing::TempPrefix;

// A missing library and libraries of another kind under the library's name
// give the binding's own texts; the real one loads.
TEST(SevenZipLibrary, LoadsOnlyTheSevenZipLibrary) {
  TempPrefix prefix;
  struct Case {
    const char* placed;  // built library copied to C:\Lib\7z.so, or none
    const char* error;   // expected text, empty when it loads
  } cases[] = {
      {nullptr, "Error loading library C:\\Lib\\7z.dll"},
      {"libnv_test_module.so", "C:\\Lib\\7z.dll is not a 7z library"},
      {"libnv_test_fake7z.so", "C:\\Lib\\7z.dll is not a Format library"},
      {"7z.so", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placed ? c.placed : "none");
    fs::remove_all(prefix.driveC() / "Lib");
    fs::create_directories(prefix.driveC() / "Lib");
    if (c.placed) fs::copy_file(BinDir() / c.placed, prefix.driveC() / "Lib" / "7z.so");
    std::string error;
    std::shared_ptr<Library> library = Library::Load("C:\\Lib\\7z.dll", error);
    EXPECT_EQ(library != nullptr, std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
  }
}

// The headers come through as the archive keeps them: names (also Chinese
// ones), folders, sizes, times and the host's mode bits.
TEST(SevenZipArchive, ItemsCarryTheirHeaders) {
  TempPrefix prefix;
  const fs::path source = prefix.root() / "source";
  testing::WriteSampleFolder(source);
  const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (source / "readme.txt").c_str(), times, 0), 0);
  fs::permissions(source / "bin" / "Setup.exe", fs::perms::owner_exec, fs::perm_options::add);
  std::string error;
  ASSERT_TRUE(testing::Make7z(prefix.Host("C:\\p.7z"), source, {"-t7z"}, error)) << error;
  std::shared_ptr<Library> library = Library::Load(ToWindowsPath(BinDir() / "7z.dll"), error);
  ASSERT_TRUE(library) << error;
  std::unique_ptr<Archive> archive = Archive::Open(library, Format::k7z, "C:\\p.7z", error);
  ASSERT_TRUE(archive) << error;
  std::map<std::string, const Item*> byPath;
  for (const Item& item : archive->items()) byPath[item.path] = &item;
  ASSERT_EQ(byPath.size(), 5u);
  ASSERT_TRUE(byPath.count("文档/说明.txt"));
  ASSERT_TRUE(byPath.count("bin"));
  EXPECT_TRUE(byPath["bin"]->isFolder);
  const Item& readme = *byPath["readme.txt"];
  EXPECT_FALSE(readme.isFolder || readme.isLink || readme.encrypted);
  EXPECT_EQ(readme.size, fs::file_size(source / "readme.txt"));
  ASSERT_TRUE(readme.written);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*readme.written), 1600000000);
  ASSERT_TRUE(byPath["bin/Setup.exe"]->posixMode);
  EXPECT_NE(*byPath["bin/Setup.exe"]->posixMode & 0100, 0u);

  // Read as the other format, it is no archive.
  EXPECT_FALSE(Archive::Open(library, Format::kZip, "C:\\p.7z", error));
  EXPECT_EQ(error, "Is not archive of type zip");
}

}  // namespace
}  // namespace platform::seven_zip
