#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/last_error.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {

using testing::TempPrefix;

// Starts a process that creates the mutex asking for ownership and holds it
// until it is killed. owned: '1' when it made the mutex and owns it. Returns
// the process id once it has told, or -1.
pid_t StartOwner(const char* name, char& owned) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    bool existed = true;
    auto mutex = NamedMutex::Create(name, true, existed);
    char ok = (mutex && mutex->owned() && !existed) ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::alarm(60);  // never outlives a parent that failed before killing it
    for (;;) ::pause();
  }
  ::close(ready[1]);
  const bool told = child > 0 && ::read(ready[0], &owned, 1) == 1;
  ::close(ready[0]);
  return told ? child : -1;
}

TEST(NamedMutexTest, HandlesInOneProcessShareOneMutex) {
  TempPrefix prefix;
  bool existed = true;
  auto first = NamedMutex::Create("Norvane_Install_Mutex", true, existed);
  ASSERT_TRUE(first);
  EXPECT_FALSE(existed);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_TRUE(first->owned());

  // A second handle sees the mutex; the initial ownership it asks for is not
  // granted to it, but the thread that owns the mutex owns it through any
  // handle, as with CreateMutex.
  auto second = NamedMutex::Create("Norvane_Install_Mutex", true, existed);
  ASSERT_TRUE(second);
  EXPECT_TRUE(existed);
  EXPECT_EQ(GetLastError(), uint32_t{kErrorAlreadyExists});
  EXPECT_TRUE(second->owned());
  EXPECT_TRUE(second->Acquire(0));
  EXPECT_TRUE(second->Release());

  // Another thread waits, whichever handle it uses, and cannot release.
  auto otherThread = [&](NamedMutex& handle, int64_t timeoutMs) {
    struct Seen {
      bool owned, acquired;
      uint32_t acquireError;
      bool released;
      uint32_t releaseError;
    } seen{};
    std::thread([&] {
      seen.owned = handle.owned();
      seen.acquired = handle.Acquire(timeoutMs);
      seen.acquireError = GetLastError();
      if (!seen.acquired) {
        seen.released = handle.Release();
        seen.releaseError = GetLastError();
      } else {
        handle.Release();
      }
    }).join();
    return seen;
  };
  for (NamedMutex* handle : {first.get(), second.get()}) {
    auto seen = otherThread(*handle, 30);
    EXPECT_FALSE(seen.owned);
    EXPECT_FALSE(seen.acquired);
    EXPECT_EQ(seen.acquireError, uint32_t{kErrorWaitTimeout});
    EXPECT_FALSE(seen.released);
    EXPECT_EQ(seen.releaseError, uint32_t{kErrorNotOwner});
  }

  // Ownership counts like a Windows mutex: the first handle's initial
  // ownership and one more acquisition, two releases.
  EXPECT_TRUE(first->Acquire(0));
  EXPECT_TRUE(second->Release());
  EXPECT_FALSE(otherThread(*second, 0).acquired);
  EXPECT_TRUE(first->Release());
  EXPECT_FALSE(first->owned());
  EXPECT_FALSE(first->Release());
  EXPECT_EQ(GetLastError(), uint32_t{kErrorNotOwner});
  EXPECT_TRUE(otherThread(*second, 0).acquired);
  // A thread that waits gets it once the owner lets go.
  ASSERT_TRUE(first->Acquire(0));
  std::thread waiter([&] {
    EXPECT_TRUE(second->Acquire(5000));
    second->Release();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(first->Release());
  waiter.join();
  EXPECT_TRUE(second->Acquire(0));
  EXPECT_TRUE(second->owned());

  // "Local\" names the same mutex; "Global\" does not.
  auto local = NamedMutex::Create("Local\\Norvane_Install_Mutex", false, existed);
  ASSERT_TRUE(local);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(local->owned());
  auto global = NamedMutex::Create("Global\\Norvane_Install_Mutex", false, existed);
  ASSERT_TRUE(global);
  EXPECT_FALSE(existed);
  local.reset();
  global.reset();

  // Names are case-sensitive.
  auto other = NamedMutex::Create("norvane_install_mutex", false, existed);
  ASSERT_TRUE(other);
  EXPECT_FALSE(existed);

  // Once every handle is closed the mutex is gone.
  first.reset();
  second.reset();
  auto fresh = NamedMutex::Create("Norvane_Install_Mutex", false, existed);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(existed);
  EXPECT_FALSE(fresh->owned());
}

TEST(NamedMutexTest, AnyNameMakesAUsableFile) {
  TempPrefix prefix;
  const std::string names[] = {
      "Global\\Norvane",
      "/home/user/Program Files/Norvane/ZelEmergency.exe",
      std::string(600, 'n') + "\xe4\xba\x92\xe6\x96\xa5",
      std::string(600, 'n') + "other",
      "..",
  };
  std::vector<std::unique_ptr<NamedMutex>> held;
  for (const auto& name : names) {
    bool existed = true;
    held.push_back(NamedMutex::Create(name, true, existed));
    ASSERT_TRUE(held.back()) << name << " error " << GetLastError();
    EXPECT_FALSE(existed) << name;  // overlong names sharing a start stay apart
    EXPECT_TRUE(held.back()->owned());
  }
}

TEST(NamedMutexTest, AnotherProcessSeesItAndItsDeathReleasesIt) {
  TempPrefix prefix;
  char ok = 0;
  const pid_t child = StartOwner("Norvane_ZelUpdate", ok);
  ASSERT_GT(child, 0);
  EXPECT_EQ(ok, '1');

  {
    bool existed = false;
    auto seen = NamedMutex::Create("Norvane_ZelUpdate", true, existed);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(existed);
    EXPECT_FALSE(seen->owned());
    EXPECT_FALSE(seen->Acquire(20));
  }

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  bool existed = true;
  auto after = NamedMutex::Create("Norvane_ZelUpdate", true, existed);
  ASSERT_TRUE(after);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(after->owned());
}

TEST(NamedMutexTest, WaiterGetsOwnershipWhenTheOwnerDies) {
  TempPrefix prefix;
  char ok = 0;
  const pid_t child = StartOwner("Norvane_Wait", ok);
  ASSERT_GT(child, 0);
  ASSERT_EQ(ok, '1');

  bool existed = false;
  auto waiter = NamedMutex::Create("Norvane_Wait", false, existed);
  ASSERT_TRUE(waiter);
  EXPECT_TRUE(existed);
  EXPECT_FALSE(waiter->Acquire(0));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(waiter->Acquire(5000));
  EXPECT_TRUE(waiter->owned());
}

}  // namespace
}  // namespace platform
