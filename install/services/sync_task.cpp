/*
 * Runs a callable or a TSyncTask on a detached worker thread while the caller waits on a shared
 * Completion event in 100 ms slices, pumping window messages between slices.
 * TSyncTaskHelper::Execute builds or takes the task, starts the worker, and copies Result and
 * ErrorText out only after the worker has signalled. A time-out returns while the worker keeps
 * running. TSyncTaskMgr holds a shared_ptr to each task built from a method, so that task outlives
 * an abandoned wait. startTick_ is the value other threads may write, through RestartTimeout.
 */
#include "install/services/sync_task.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>

#include <fmt/printf.h>

#include "platform/message_pump.h"
#include "platform/sysinfo.h"

namespace install {

TSyncTask::TSyncTask(SyncTaskMethod method, int argument) : method_(std::move(method)), argument_(argument) {}

void TSyncTask::Work() {
  // Without a method, Work leaves Result and ErrorText as they were.
  if (method_) Result = method_(ErrorText, argument_);
}

void TSyncTask::Run() {
  // Reset so that a task object which is run again reads as unfinished until this run ends.
  Done = false;
  try {
    BeforeWork();
    Work();
    AfterWork();
  } catch (const std::exception& e) {
    // Exceptions are caught here so none leaves the worker thread, where an uncaught one would
    // call std::terminate.
    ErrorText = fmt::sprintf(kSyncTaskErrorText, ClassName(), "doSysTask", e.what());
  } catch (...) {
    ErrorText = fmt::sprintf(kSyncTaskErrorText, ClassName(), "doSysTask", "unknown exception");
  }
  // Set after every path, also after an exception, so FreeFinished may drop the task.
  Done = true;
}

TSyncTaskMgr& TSyncTaskMgr::Instance() {
  static TSyncTaskMgr mgr;
  return mgr;
}

// At program end the finished tasks go; an unfinished one is kept alive by its
// own worker until that ends.
TSyncTaskMgr::~TSyncTaskMgr() {
  FreeFinished();
  std::lock_guard<std::mutex> guard(mutex_);
  tasks_.clear();
}

void TSyncTaskMgr::Add(std::shared_ptr<TSyncTask> task) {
  std::lock_guard<std::mutex> guard(mutex_);
  tasks_.push_back(std::move(task));
}

void TSyncTaskMgr::Remove(const TSyncTask* task) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(tasks_, [task](const auto& t) { return t.get() == task; });
}

bool TSyncTaskMgr::Contains(const TSyncTask* task) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return std::any_of(tasks_.begin(), tasks_.end(), [task](const auto& t) { return t.get() == task; });
}

size_t TSyncTaskMgr::Count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return tasks_.size();
}

void TSyncTaskMgr::FreeFinished() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(tasks_, [](const auto& t) { return t->Done.load(); });
}

namespace {
// The completion event, shared with the worker so that a worker that outlives
// a timed-out wait still has something to signal.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;

  void Signal() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      signalled = true;
    }
    cv.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds slice) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate returns true at once when Signal ran before the wait began, and it absorbs
    // spurious wake-ups.
    return cv.wait_for(lock, slice, [this] { return signalled; });
  }
};
}  // namespace

TSyncTaskHelper::TSyncTaskHelper(int syncType) : syncType_(syncType) {}

TSyncTaskHelper::~TSyncTaskHelper() = default;

void TSyncTaskHelper::SetTaskMethod(SyncTaskMethod method, int argument) {
  method_ = std::move(method);
  argument_ = argument;
}

void TSyncTaskHelper::SetTask(std::shared_ptr<TSyncTask> task) { task_ = std::move(task); }

void TSyncTaskHelper::RestartTimeout() { startTick_ = platform::GetTickCount64(); }

bool TSyncTaskHelper::HandleMessage(uint32_t message) {
  if (message != kMsgRestartTimeout) return false;
  RestartTimeout();
  return true;
}

void TSyncTaskHelper::Execute() {
  // These defaults stand on every early return; a sync type of 0 without a task ends with -1 and
  // an error text.
  Result = -1;
  ErrorText.clear();
  // The limit counts from here; RestartTimeout may move this start later while the loop waits.
  startTick_ = platform::GetTickCount64();
  auto completion = std::make_shared<Completion>();

  std::shared_ptr<TSyncTask> task;
  if (syncType_ == 1) {
    task = std::make_shared<TSyncTask>(method_, argument_);
    TSyncTaskMgr::Instance().Add(task);
  } else if (syncType_ == 0) {
    task = task_;
    if (!task) {
      ErrorText = "未设置要执行的任务对象";
      return;
    }
  } else {
    Result = -3;
    ErrorText = fmt::sprintf(kSyncTypeErrorText, syncType_);
    return;
  }

  try {
    // The worker holds its own copies of both shared_ptrs, so the task and the event stay alive
    // however long it runs after Execute returns.
    std::thread([task, completion] {
      task->Run();
      completion->Signal();
    }).detach();
  } catch (const std::exception& e) {
    ErrorText = fmt::sprintf(kSyncTaskErrorText, task->ClassName(), "doSysTask", e.what());
    if (syncType_ == 1) TSyncTaskMgr::Instance().Remove(task.get());
    return;
  }

  bool finished = false;
  while (true) {
    // Messages are pumped on every slice, including the one that finished, before the loop is
    // left.
    finished = completion->WaitFor(std::chrono::milliseconds(100));
    platform::PumpMessages();
    if (finished) break;
    // The signed difference stays small and negative when a restart lands between the two reads.
    // Example: timeout 5000, start 10000, now 15100 gives 5100 and the wait ends. The default
    // limit of 2147483647 ms is about 24.8 days.
    int64_t elapsed = static_cast<int64_t>(platform::GetTickCount64()) - static_cast<int64_t>(startTick_.load());
    if (elapsed > timeoutMs_) break;
  }

  // On a time-out the task's fields are not read, because the worker may still be writing them,
  // and a method task stays registered in the manager.
  if (!finished) {
    Result = -2;
    ErrorText = fmt::sprintf(kSyncTimeoutText, task->ClassName(), timeoutMs_);
    return;
  }
  Result = task->Result;
  ErrorText = task->ErrorText;
  // Only tasks made from a method were added to the manager; a task given through SetTask is not
  // registered there.
  if (syncType_ == 1) TSyncTaskMgr::Instance().Remove(task.get());
}

}  // namespace install
