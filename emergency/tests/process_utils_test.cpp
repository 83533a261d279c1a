// Finding, ending and starting the product program.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emergency/process_utils.h"
#include "emergency/tests/emergency_fixtures.h"
#include "platform/processes.h"

namespace emergency {
namespace {
namespace fs = std::filesystem;
using platform::testing::BinDir;
using testing::ReadLogUtf8;
using testing::UpdaterFolder;

TEST(ProcessUtils, FindsTheProgramByItsFullPathAndEndsIt) {
  UpdaterFolder folder;
  fs::create_directories(folder.host("other"));
  fs::copy_file(BinDir() / "nv_fake_program", folder.host("Product.exe"));
  fs::copy_file(BinDir() / "nv_fake_program", folder.host("other/Product.exe"));
  // Only the copy in the other folder runs.
  testing::Child other = testing::Spawn(folder.host("other/Product.exe"), {"--stay"});
  for (int i = 0; i < 300 && !fs::exists(folder.host("other/Product.exe.trace")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  uint32_t pid = 1;
  EXPECT_FALSE(FindProcessByPath("C:\\Product\\Product.exe", pid));
  EXPECT_EQ(pid, 0u);
  ASSERT_TRUE(FindProcessByPath("c:\\product\\OTHER\\product.EXE", pid));  // case does not matter
  EXPECT_EQ(static_cast<int>(pid), other.pid);
  KillProcessAndWait(pid, 5000);
  EXPECT_EQ(other.Wait(5), testing::Child::kKilled);
  EXPECT_EQ(ReadLogUtf8(folder.host("ZelEmergency.log")).find("结束进程超时"), std::string::npos);
}

TEST(ProcessUtils, StartFailuresAreLoggedWithTheLoadersResult) {
  UpdaterFolder folder;
  RunFile("C:\\Product\\missing.exe");  // skipped silently
  folder.write("notaprogram.exe", "text, not a program");
  RunFile("C:\\Product\\notaprogram.exe");
  std::string log = ReadLogUtf8(folder.host("ZelEmergency.log"));
  EXPECT_EQ(log.find("missing.exe"), std::string::npos);
  EXPECT_NE(log.find("启动 [C:\\Product\\notaprogram.exe] 失败. 错误号: 11"), std::string::npos) << log;
}

}  // namespace
}  // namespace emergency
