// The layer's fault hook: the n-th operation of a kind fails with the chosen
// Windows error and changes nothing; the others, and every operation once the
// hook is off, run as usual.
#include "platform/fault_hook.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {
namespace fs = std::filesystem;

// SetUp creates C:\t on the host for the targets. TearDown clears the handler so that a failed
// test never leaves a hook installed for the next one.
class FaultHookTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(prefix_.Host("C:\\t")); }
  void TearDown() override { SetFaultHandler({}); }
  testing::TempPrefix prefix_;
};

TEST_F(FaultHookTest, NthOperationOfAKindFailsWithTheChosenError) {
  struct Case {
    const char* name;
    FaultOp op;
    // Runs the operation on its i-th target; true when it succeeded.
    std::function<bool(int)> run;
    std::function<bool(int)> done;  // whether the i-th target shows the operation's effect
  };
  // This is the Windows path of the i-th target: C:\t\f1, C:\t\f2, C:\t\f3.
  auto file = [](int i) { return "C:\\t\\f" + std::to_string(i); };
  // This maps the same Windows path to its host location, so effects are checked on the host, past
  // the hook.
  auto host = [this](const std::string& win) { return prefix_.Host(win); };
  // The folder case uses ForceDirectories for the first two targets and CreateDirectory for the
  // third, so both calls count toward the same kind.
  const Case cases[] = {
      {"copy", FaultOp::kWrite,
       [&](int i) {
         // The source is written straight to the host, so the only counted operation is the copy's
         // write.
         testing::WriteHostFile(host(file(i)), "x");
         return CopyFile(file(i), file(i) + ".copy", false);
       },
       [&](int i) { return fs::exists(host(file(i) + ".copy")); }},
      {"write", FaultOp::kWrite, [&](int i) { return WriteStringToFile(file(i) + ".w", "data"); },
       [&](int i) { return fs::exists(host(file(i) + ".w")) && fs::file_size(host(file(i) + ".w")) == 4; }},
      {"rename", FaultOp::kRename,
       [&](int i) {
         testing::WriteHostFile(host(file(i)), "x");
         return MoveFile(file(i), file(i) + ".moved");
       },
       [&](int i) { return fs::exists(host(file(i) + ".moved")); }},
      {"delete", FaultOp::kDelete,
       [&](int i) {
         testing::WriteHostFile(host(file(i) + ".del"), "x");
         return DeleteFile(file(i) + ".del");
       },
       [&](int i) { return !fs::exists(host(file(i) + ".del")); }},
      {"folder", FaultOp::kCreateFolder, [&](int i) { return i == 3 ? CreateDirectory(file(i)) : ForceDirectories(file(i)); },
       [&](int i) { return fs::is_directory(host(file(i))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so targets left by the previous case cannot make
    // done() true early.
    fs::remove_all(prefix_.Host("C:\\t"));
    fs::create_directories(prefix_.Host("C:\\t"));
    // Counting is per kind: the second operation of that kind fails with disk full, while the
    // first and third run as usual.
    FailNthOperation(c.op, 2, kErrorDiskFull);
    for (int i = 1; i <= 3; ++i) {
      const bool ok = c.run(i);
      if (i == 2) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), kErrorDiskFull);
        // The failed operation leaves no trace, e.g. no .copy file, no moved file, no new folder,
        // and the .del file is still there.
        EXPECT_FALSE(c.done(i));
      } else {
        EXPECT_TRUE(ok) << i << ": " << GetLastError();
        EXPECT_TRUE(c.done(i)) << i;
      }
    }
    // With the hook off, running target 2 again succeeds, which shows the earlier failure left
    // nothing in the way.
    SetFaultHandler({});
    EXPECT_TRUE(c.run(2));
    EXPECT_TRUE(c.done(2));
  }
}

TEST_F(FaultHookTest, HandlerSeesEveryOperationWithItsPath) {
  std::vector<std::pair<FaultOp, std::string>> seen;
  // The handler returns 0 to let an operation run, or a nonzero Windows code to fail it with that
  // code. It records every call first, so refused calls are seen too.
  SetFaultHandler([&](FaultOp op, std::string_view path) -> uint32_t {
    seen.emplace_back(op, std::string(path));
    return op == FaultOp::kDelete ? uint32_t{kErrorAccessDenied} : 0u;
  });
  // This single write is reported as a write of the temporary file followed by two renames.
  ASSERT_TRUE(WriteStringToFile("C:\\t\\a", "x"));
  ASSERT_TRUE(MoveFile("C:\\t\\a", "C:\\t\\b"));
  EXPECT_FALSE(DeleteFile("C:\\t\\b"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // The refused delete leaves the file on the host.
  EXPECT_TRUE(fs::exists(prefix_.Host("C:\\t\\b")));
  SetFaultHandler({});
  // A whole-file write goes beside the file and is moved into place.
  const std::vector<std::pair<FaultOp, std::string>> expected = {{FaultOp::kWrite, "C:\\t\\a.tmp~"},
                                                                 {FaultOp::kRename, "C:\\t\\a.tmp~"},
                                                                 {FaultOp::kRename, "C:\\t\\a"},
                                                                 {FaultOp::kDelete, "C:\\t\\b"}};
  // The list gives the order and paths exactly, including the temporary name the write used.
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace platform
