/*
 * Checks that Module::Load turns a Windows DLL path on drive C into a host shared library and
 * resolves symbols from it. The fixture copies one prebuilt test library into C:\Lib under
 * whatever host name a case needs. The cases show that the library is found as lib<name>.so, as
 * <name>.so, or under its own .dll name, with folder and extension case ignored. Failures return
 * null, set kErrorModNotFound and fill the error text, while a missing symbol sets
 * kErrorProcNotFound.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/last_error.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::BinDir;
using testing::TempPrefix;
using testing::WriteHostFile;

class ModuleTest : public ::testing::Test {
 protected:
  // SetUp asserts the built library exists, so a missing build fails with its path rather than as
  // a load error. It also creates the Lib folder that Place copies into.
  void SetUp() override {
    built_ = BinDir() / "libnv_test_module.so";
    ASSERT_TRUE(fs::exists(built_)) << built_;
    fs::create_directories(prefix_.driveC() / "Lib");
  }
  // Place copies the same binary under a new name, and overwrite_existing lets a name be placed
  // again without failing.
  void Place(const std::string& name) {
    fs::copy_file(built_, prefix_.driveC() / "Lib" / name, fs::copy_options::overwrite_existing);
  }

  TempPrefix prefix_;
  fs::path built_;
};

TEST_F(ModuleTest, LoadsTheHostLibraryForAWindowsName) {
  struct Case {
    const char* placedAs;
    const char* windowsPath;
  };
  const Case cases[] = {
      {"libUniqDisk.so", "C:\\Lib\\UniqDisk.dll"},
      {"ModuleLib.so", "C:\\Lib\\ModuleLib.dll"},
      {"libLower.so", "c:\\LIB\\Lower.DLL"},
      {"Plain.dll", "C:\\Lib\\Plain.dll"},  // a host library that kept its Windows name
  };
  for (const auto& c : cases) {
    Place(c.placedAs);
    std::string error;
    auto module = Module::Load(c.windowsPath, &error);
    ASSERT_TRUE(module) << c.windowsPath << ": " << error;
    // hostPath() shows which placed file answered the Windows name.
    EXPECT_EQ(fs::path(module->hostPath()).filename(), c.placedAs);
    auto add = module->Get<int (*)(int, int)>("nv_test_add");
    ASSERT_NE(add, nullptr) << c.windowsPath;
    EXPECT_EQ(add(2, 40), 42);
    auto name = module->Get<const char* (*)()>("nv_test_name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name(), "nv_test_module");

    // A missing symbol yields null and sets the last error to kErrorProcNotFound.
    EXPECT_EQ(module->GetProcAddress("Vobl_RW_Missing"), nullptr);
    EXPECT_EQ(GetLastError(), uint32_t{kErrorProcNotFound});
  }
}

TEST_F(ModuleTest, FailuresReportModuleNotFound) {
  // A Windows image that cannot load here and nothing beside it.
  WriteHostFile(prefix_.driveC() / "Lib" / "7z.dll", "MZ\x90\x00 not an ELF image");
  // The three paths are: no file, a file present but not loadable, and a folder that does not
  // exist. SetLastError(0) first ensures the code comes from Load.
  const char* paths[] = {"C:\\Lib\\Missing.dll", "C:\\Lib\\7z.dll", "C:\\NoFolder\\X.dll"};
  for (const char* path : paths) {
    std::string error;
    SetLastError(0);
    EXPECT_EQ(Module::Load(path, &error), nullptr) << path;
    EXPECT_EQ(GetLastError(), uint32_t{kErrorModNotFound}) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
  // The loader's reason for the unloadable image is passed on.
  std::string error;
  Module::Load("C:\\Lib\\7z.dll", &error);
  EXPECT_NE(error.find("7z.dll"), std::string::npos) << error;

  // The .so beside a Windows image is still found.
  Place("lib7z.so");
  // The same Windows path now loads, because the lib7z.so beside the unloadable 7z.dll is used and
  // exports nv_test_add.
  auto module = Module::Load("C:\\Lib\\7z.dll", &error);
  ASSERT_TRUE(module) << error;
  EXPECT_NE(module->GetProcAddress("nv_test_add"), nullptr);
}

}  // namespace
}  // namespace platform
