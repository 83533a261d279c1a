// The synchronous task runner: long file work runs on a worker thread while
// the calling user-interface thread waits for it in 100 ms slices, pumping
// window messages in between, up to a time limit. The limit can be restarted
// from any thread (the progress of long work does that), so only a stalled task
// times out. A task that timed out stays registered and its thread keeps
// running; it is freed at program end if it has finished by then.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace install {

// The work: (out error text, integer argument) -> result. The routine's object
// is whatever the callable holds; it must stay alive while the work runs
// (capture a shared_ptr when the caller may time out and go away).
using SyncTaskMethod = std::function<int(std::string& errorText, int argument)>;

class TSyncTask {
 public:
  TSyncTask() = default;
  TSyncTask(SyncTaskMethod method, int argument = 0);
  virtual ~TSyncTask() = default;

  // Used in the runner's texts; a derived task names its own class.
  virtual std::string ClassName() const { return "TSyncTask"; }

  virtual void BeforeWork() {}
  virtual void Work();  // calls the method when set and stores its result
  virtual void AfterWork() {}

  // Written by the worker before it signals completion.
  int Result = 0;
  std::string ErrorText;
  std::atomic<bool> Done{false};

  // Runs the three steps on the calling thread; an exception becomes the
  // "ClassName:[..],Funcname:[doSysTask],err:[..]" text.
  void Run();

 protected:
  SyncTaskMethod method_;
  int argument_ = 0;
};

// The process-wide list of tasks handed to workers, guarded by its own lock.
class TSyncTaskMgr {
 public:
  static TSyncTaskMgr& Instance();
  ~TSyncTaskMgr();
  void Add(std::shared_ptr<TSyncTask> task);
  void Remove(const TSyncTask* task);
  bool Contains(const TSyncTask* task) const;
  size_t Count() const;
  // Frees the finished tasks (what program end does).
  void FreeFinished();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<TSyncTask>> tasks_;
};

inline constexpr char kSyncTimeoutText[] = "执行类 [%s] 中的方法超时，当前设置的超时时间 [%d ms]";
inline constexpr char kSyncTypeErrorText[] = "参数错误，请检查 FsyncType 参数值：[%d]";
inline constexpr char kSyncTaskErrorText[] = "ClassName:[%s],Funcname:[%s],err:[%s]";
// The window message that restarts the time limit.
inline constexpr uint32_t kMsgRestartTimeout = 0x500;

class TSyncTaskHelper {
 public:
  // 0: run the task given with SetTask; 1: run a task made from SetTaskMethod.
  explicit TSyncTaskHelper(int syncType);
  ~TSyncTaskHelper();

  void SetTaskMethod(SyncTaskMethod method, int argument = 0);
  void SetTask(std::shared_ptr<TSyncTask> task);
  void SetTimeout(int64_t milliseconds) { timeoutMs_ = milliseconds; }

  // Runs the work and waits. Result: the work's value, -2 on time-out, -3 for
  // a sync type other than 0 and 1; ErrorText tells why.
  void Execute();

  // Restarts the time limit from now; safe from any thread.
  void RestartTimeout();
  // The helper's message entry: 1280 restarts the time limit; any other
  // message is not handled (false).
  bool HandleMessage(uint32_t message);

  int Result = -1;
  std::string ErrorText;

 private:
  int syncType_;
  SyncTaskMethod method_;
  int argument_ = 0;
  std::shared_ptr<TSyncTask> task_;
  int64_t timeoutMs_ = 2147483647;
  std::atomic<uint64_t> startTick_{0};
};

}  // namespace install
