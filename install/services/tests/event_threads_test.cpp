/*
 * Checks that the thread wrappers run archive and copy work off the calling thread while the
 * caller keeps pumping messages, then drives each wrapper over real archives and folders in a
 * TempPrefix. PumpProbe installs a pump hook for its lifetime and counts its calls. SlowRoutine is
 * an extract routine that records its thread, sleeps, and echoes its arguments in the error text.
 */
#include "install/services/event_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "archive_fixtures.h"
#include "platform/message_pump.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

// Counts the pump calls and the threads they come from.
class PumpProbe {
 public:
  // Counts every call, and as foreign each call from a thread other than the one that built the
  // probe.
  PumpProbe() {
    platform::SetMessagePump([this] {
      ++calls;
      if (std::this_thread::get_id() != caller) ++foreign;
    });
  }
  // Removes the hook, so later tests run without the probe.
  ~PumpProbe() { platform::SetMessagePump({}); }
  std::atomic<int> calls{0}, foreign{0};
  std::thread::id caller = std::this_thread::get_id();
};

// Written by SlowRoutine on the worker and read by the test once the wrapper has returned.
std::thread::id g_routineThread;

bool SlowRoutine(std::string_view archive, std::string_view dest, std::string& error, std::string_view mask) {
  g_routineThread = std::this_thread::get_id();
  platform::Sleep(150);
  // Echoes all three arguments, so the test sees them arrive unchanged, and returns false so the
  // failure must pass back through the wrapper.
  error = std::string(archive) + "|" + std::string(dest) + "|" + std::string(mask);
  return false;
}

TEST(EventThreads, WorkRunsOnAWorkerWhileTheCallerPumps) {
  PumpProbe pump;
  std::string error;
  EXPECT_FALSE(ForgeUnZipFileThread("C:\\a.7z", "C:\\w\\", error, &SlowRoutine, "*.*"));
  EXPECT_EQ(error, "C:\\a.7z|C:\\w\\|*.*");
  EXPECT_NE(g_routineThread, std::this_thread::get_id());
  EXPECT_GE(pump.calls.load(), 3);  // 150 ms in 20 ms slices
  // Every pump call comes from the calling thread.
  EXPECT_EQ(pump.foreign.load(), 0);
}

TEST(EventThreads, ArchiveAndCopyOperations) {
  TempPrefix prefix;
  testing::WriteArchive(prefix.Host("C:\\pkg\\p.7z"), "7zip", {{testing::FixtureEntry::kFile, "f/x.txt", "seven"}});
  std::string error;
  ASSERT_TRUE(ForgeUnZipFileThread("C:\\pkg\\p.7z", "C:\\work", error, &ExtractCompressFile, "*.*")) << error;
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\work\\f\\x.txt")), "seven");

  // Zip mode 0 creates, mode 1 adds newer files; the default extract routine
  // is the zip one.
  ASSERT_TRUE(ZipFileThread("C:\\work", "C:\\dev\\w.zip", error, 0, "*.*")) << error;
  WriteHostFile(prefix.Host("C:\\more\\f\\y.txt"), "why");
  ASSERT_TRUE(ZipFileThread("C:\\more", "C:\\dev\\w.zip", error, 1, "*.*")) << error;
  ASSERT_TRUE(ForgeUnZipFileThread("C:\\dev\\w.zip", "C:\\back", error, nullptr, "*.*")) << error;
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\back\\f\\x.txt")), "seven");
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\back\\f\\y.txt")), "why");

  // A missing archive fails before any work, with the archive named in the error.
  EXPECT_FALSE(ForgeReplaceZipFileThread("C:\\dev\\none.zip", "C:\\more", 3, "*.*", error));
  EXPECT_EQ(error, "压缩文件[C:\\dev\\none.zip不存在。");
  EXPECT_FALSE(ForgeUnZipFileThread("C:\\pkg\\none.7z", "C:\\w", error, &ExtractCompressFile, "*.*"));
  EXPECT_EQ(error, "ExtractCompressFile Failed. Cannot Find the src File[C:\\pkg\\none.7z]");

  // The skip mask keeps y.txt out of the copy.
  const std::vector<std::string> skip = {"y.*"};
  EXPECT_TRUE(DirCopyThread("C:\\back", "C:\\copy", &skip, nullptr));
  EXPECT_TRUE(fs::exists(prefix.Host("C:\\copy\\f\\x.txt")));
  EXPECT_FALSE(fs::exists(prefix.Host("C:\\copy\\f\\y.txt")));

  EXPECT_TRUE(CopyFileThread("C:\\copy\\f\\x.txt", "C:\\copy\\x2.txt"));
  EXPECT_EQ(ReadHostFile(prefix.Host("C:\\copy\\x2.txt")), "seven");
  EXPECT_FALSE(CopyFileThread("C:\\copy\\missing.txt", "C:\\copy\\x3.txt"));
}

}  // namespace
}  // namespace install
