/*
 * Tests TSyncTaskHelper, which runs a piece of work on another thread while the calling thread
 * waits and pumps messages. Each test sets the work, either as a function or as a TSyncTask
 * subclass, and may set a time limit. It then calls Execute and checks Result and ErrorText.
 * Several tests also compare the number of tasks in TSyncTaskMgr before and after: a finished task
 * is expected to leave that list, while a timed-out one stays until FreeFinished.
 */
#include "install/services/sync_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/message_pump.h"
#include "platform/sysinfo.h"

namespace install {
namespace {

using namespace std::chrono_literals;

// Counts the pump calls of the waiting thread.
class PumpCounter {
 public:
  PumpCounter() {
    // Installs a hook that counts every pump call. The destructor clears the hook, so later tests
    // run without it.
    platform::SetMessagePump([this] { ++calls; });
  }
  ~PumpCounter() { platform::SetMessagePump({}); }
  std::atomic<int> calls{0};
};

TEST(SyncTaskHelper, ResultAndTextOfTheWork) {
  PumpCounter pump;
  TSyncTaskHelper helper(1);
  std::thread::id worker;
  helper.SetTaskMethod(
      [&worker](std::string& error, int argument) {
        worker = std::this_thread::get_id();
        // The sleep keeps the work busy long enough for the waiting thread to pump at least once.
        std::this_thread::sleep_for(250ms);
        error = "部分文件未复制";
        return 7 + argument;
      },
      0);
  helper.SetTimeout(10000);
  size_t before = TSyncTaskMgr::Instance().Count();
  helper.Execute();
  EXPECT_EQ(helper.Result, 7);
  EXPECT_EQ(helper.ErrorText, "部分文件未复制");
  // The work must not run on the test's own thread.
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_GE(pump.calls.load(), 1);  // the waiting thread kept the window alive
  EXPECT_EQ(TSyncTaskMgr::Instance().Count(), before);  // a finished task leaves the list
}

TEST(SyncTaskHelper, ErrorInsideTheWorkBecomesText) {
  TSyncTaskHelper helper(1);
  helper.SetTaskMethod([](std::string&, int) -> int { throw std::runtime_error("磁盘已满"); });
  helper.Execute();
  EXPECT_EQ(helper.Result, 0);
  // An exception from the work is expected as Result 0, with a text that names the task class, the
  // method doSysTask and the exception's message.
  EXPECT_EQ(helper.ErrorText, "ClassName:[TSyncTask],Funcname:[doSysTask],err:[磁盘已满]");
}

TEST(SyncTaskHelper, TimeLimitEndsTheWaitButNotTheWork) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  TSyncTaskHelper helper(1);
  helper.SetTaskMethod([finished](std::string&, int) {
    std::this_thread::sleep_for(3000ms);
    *finished = true;
    return 1;
  });
  helper.SetTimeout(1000);
  size_t before = TSyncTaskMgr::Instance().Count();
  auto start = std::chrono::steady_clock::now();
  helper.Execute();
  auto waited = std::chrono::steady_clock::now() - start;
  // A timeout is expected as Result -2 after about one second, while the three-second work is
  // still running.
  EXPECT_EQ(helper.Result, -2);
  EXPECT_EQ(helper.ErrorText, "执行类 [TSyncTask] 中的方法超时，当前设置的超时时间 [1000 ms]");
  EXPECT_GE(waited, 1000ms);
  EXPECT_LT(waited, 2500ms);
  EXPECT_FALSE(*finished);
  EXPECT_EQ(TSyncTaskMgr::Instance().Count(), before + 1);  // stays registered

  // The work goes on in the background; program end frees it once finished.
  for (int i = 0; i < 100 && !*finished; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(*finished);
  std::this_thread::sleep_for(50ms);
  // The 50 ms pause gives the worker time to mark itself finished, so FreeFinished can drop it.
  TSyncTaskMgr::Instance().FreeFinished();
  EXPECT_EQ(TSyncTaskMgr::Instance().Count(), before);
}

TEST(SyncTaskHelper, RestartMessageKeepsTheLimitFromRunningOut) {
  TSyncTaskHelper helper(1);
  helper.SetTaskMethod([](std::string&, int) {
    std::this_thread::sleep_for(2500ms);
    return 5;
  });
  helper.SetTimeout(1000);
  std::atomic<bool> stop{false};
  // Posts the restart message every 500 ms, so each 1000 ms limit is renewed before it runs out
  // and the 2500 ms work ends with its own result.
  std::thread poster([&] {
    while (!stop) {
      std::this_thread::sleep_for(500ms);
      helper.HandleMessage(kMsgRestartTimeout);
    }
  });
  helper.Execute();
  stop = true;
  poster.join();
  EXPECT_EQ(helper.Result, 5);
  EXPECT_EQ(helper.ErrorText, "");
  // A message the helper does not handle makes HandleMessage return false.
  EXPECT_FALSE(helper.HandleMessage(0x501));
}

// A task of the caller's own class.
class CopyTask : public TSyncTask {
 public:
  std::string ClassName() const override { return "TCopyTask"; }
  void BeforeWork() override { order += "b"; }
  void Work() override {
    order += "w";
    Result = 3;
  }
  void AfterWork() override {
    order += "a";
    // AfterWork throws after Work has set Result 3. The result is expected to survive while the
    // exception becomes the error text.
    throw std::runtime_error("after");
  }
  std::string order;
};

TEST(SyncTaskHelper, CallerTaskRunsItsStepsInOrder) {
  auto task = std::make_shared<CopyTask>();
  TSyncTaskHelper helper(0);
  helper.SetTask(task);
  helper.Execute();
  // The steps are expected in the order BeforeWork, Work, AfterWork, with Done set afterwards.
  EXPECT_EQ(task->order, "bwa");
  EXPECT_TRUE(task->Done);
  EXPECT_EQ(helper.Result, 3);
  EXPECT_EQ(helper.ErrorText, "ClassName:[TCopyTask],Funcname:[doSysTask],err:[after]");
}

TEST(SyncTaskHelper, UnknownSyncTypeFailsAtOnce) {
  bool ran = false;
  TSyncTaskHelper helper(2);
  helper.SetTaskMethod([&ran](std::string&, int) {
    ran = true;
    return 0;
  });
  size_t before = TSyncTaskMgr::Instance().Count();
  helper.Execute();
  // An unhandled sync type, here 2, is expected to fail with -3 before any thread starts. The work
  // never runs and no task is registered.
  EXPECT_EQ(helper.Result, -3);
  EXPECT_EQ(helper.ErrorText, "参数错误，请检查 FsyncType 参数值：[2]");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ran);
  EXPECT_EQ(TSyncTaskMgr::Instance().Count(), before);

  TSyncTaskHelper noTask(0);
  noTask.Execute();
  // A helper with neither a task nor a method gives -1 and some error text.
  EXPECT_EQ(noTask.Result, -1);
  EXPECT_FALSE(noTask.ErrorText.empty());
}

}  // namespace
}  // namespace install
