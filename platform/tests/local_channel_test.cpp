/*
 * Tests for the local channel, a socket file per mode name through which other runs "knock" on a
 * listener. Each test sets up a temporary prefix, has a listener take the name, knocks with
 * KnockLocalChannel and counts the knocks with TakeKnocks once the listener's descriptor turns
 * readable. Together they cover name matching, socket permissions, removing the file when the
 * listener ends, sockets left by killed runs, files that are not sockets, deep prefixes that use
 * the runtime folder, and peers of another user.
 */
#include "platform/local_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/machine.h"
#include "platform/testing/temp_prefix.h"
#include "platform/tests/helpers/echoargs_fixture.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempPrefix;

// The one mode name every test listens under; the other names below differ from it on purpose.
constexpr const char* kMode = "[{EF693D72-BCA5-496B-8303-3DFD6DC78BE2}]";

// True only when poll reports exactly one ready descriptor, so both a timeout (0) and an error
// (-1) give false.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// lstat does not follow a symlink, so a link to a socket counts as not a socket; mode receives
// only the permission bits, e.g. 0600.
bool IsSocket(const std::string& path, mode_t* mode = nullptr) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  if (mode) *mode = st.st_mode & 07777;
  return true;
}

TEST(LocalChannelTest, KnocksReachTheListenerOfTheirNameOnlyAndItsFileGoesWithIt) {
  TempPrefix prefix;
  std::string error;
  auto listener = LocalChannelListener::Listen(kMode, &error);
  ASSERT_TRUE(listener) << error;
  mode_t mode = 0;
  ASSERT_TRUE(IsSocket(listener->path(), &mode)) << listener->path();
  EXPECT_EQ(mode, 0600u) << "only the owner may knock";
  EXPECT_EQ(fs::path(listener->path()).parent_path().parent_path(), prefix.root()) << "each prefix has its own";

  // Knocks on names other than kMode fail and add nothing to the listener's count.
  EXPECT_FALSE(KnockLocalChannel("[{97258016-39B8-40CF-99F7-51B4963F97B1}]", 1000)) << "another mode";
  EXPECT_FALSE(KnockLocalChannel("EF693D72-BCA5-496B-8303-3DFD6DC78BE2", 1000)) << "a name that only reads alike";
  EXPECT_EQ(listener->TakeKnocks(), 0);

  ASSERT_TRUE(KnockLocalChannel(kMode, 1000));
  ASSERT_TRUE(KnockLocalChannel(kMode, 1000));
  // Knocks arrive asynchronously, so wait for the descriptor first; one TakeKnocks call then
  // returns both, and the next returns 0.
  ASSERT_TRUE(Readable(listener->descriptor(), 5000));
  EXPECT_EQ(listener->TakeKnocks(), 2);
  EXPECT_EQ(listener->TakeKnocks(), 0);
  EXPECT_FALSE(Readable(listener->descriptor(), 0));

  const std::string path = listener->path();
  listener.reset();
  // symlink_status also sees a dangling link, so any leftover entry at the path fails this check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_FALSE(KnockLocalChannel(kMode, 1000));
}

TEST(LocalChannelTest, SocketLeftByAKilledRunNeitherAnswersNorBlocksTheNextListener) {
  TempPrefix prefix;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child listens, tells the parent through the pipe whether that worked, then waits;
  // alarm(60) ends it if the parent never kills it.
  if (child == 0) {
    auto listener = LocalChannelListener::Listen(kMode, nullptr);
    const char ok = listener ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::alarm(60);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  // This blocking read keeps the kill from racing the child's Listen.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, '1');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  const std::string path = LocalChannelPath(kMode);
  ASSERT_TRUE(IsSocket(path)) << "the killed run leaves its socket file";
  EXPECT_FALSE(KnockLocalChannel(kMode, 1000)) << "nobody listens there";

  std::string error;
  auto next = LocalChannelListener::Listen(kMode, &error);
  ASSERT_TRUE(next) << error;
  ASSERT_TRUE(KnockLocalChannel(kMode, 1000));
  ASSERT_TRUE(Readable(next->descriptor(), 5000));
  EXPECT_EQ(next->TakeKnocks(), 1);

  // A listener that ends after a later one took its place leaves the later
  // one's socket alone.
  auto later = LocalChannelListener::Listen(kMode, &error);
  ASSERT_TRUE(later) << error;
  // next's socket was replaced by later's, so ending next must not unlink the file now at that
  // path.
  next.reset();
  ASSERT_TRUE(IsSocket(path));
  ASSERT_TRUE(KnockLocalChannel(kMode, 1000));
  ASSERT_TRUE(Readable(later->descriptor(), 5000));
  EXPECT_EQ(later->TakeKnocks(), 1);
}

TEST(LocalChannelTest, AnythingButASocketInItsPlaceIsLeftAloneAndSaid) {
  TempPrefix prefix;
  const std::string path = LocalChannelPath(kMode);
  // A plain file at the socket path must survive Listen and make it fail with an error.
  testing::WriteHostFile(path, "keep me");
  std::string error;
  EXPECT_FALSE(LocalChannelListener::Listen(kMode, &error));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  EXPECT_EQ(testing::ReadHostFile(path), "keep me");
  EXPECT_FALSE(KnockLocalChannel(kMode, 1000));
}

TEST(LocalChannelTest, DeepPrefixKeepsItsSocketInAPrivateRuntimeFolder) {
  TempDir runtime;  // made 0700, as a session's runtime folder is
  TempDir deep;
  const std::string longName(90, 'p');
  const fs::path prefixA = deep.path() / longName / "a";
  const fs::path prefixB = deep.path() / longName / "b";
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
  std::string error;
  ASSERT_TRUE(UsePrefix(prefixA, &error)) << error;
  auto a = LocalChannelListener::Listen(kMode, &error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(fs::path(a->path()).parent_path(), runtime.path());
  ASSERT_TRUE(UsePrefix(prefixB, &error)) << error;
  EXPECT_NE(LocalChannelPath(kMode), a->path()) << "two prefixes never meet";
  EXPECT_FALSE(KnockLocalChannel(kMode, 1000)) << "prefix a's listener is not prefix b's";
  auto b = LocalChannelListener::Listen(kMode, &error);
  ASSERT_TRUE(b) << error;
  ASSERT_TRUE(KnockLocalChannel(kMode, 1000));
  ASSERT_TRUE(Readable(b->descriptor(), 5000));
  EXPECT_EQ(b->TakeKnocks(), 1);
  EXPECT_EQ(a->TakeKnocks(), 0);

  // A runtime folder that others may enter is not used.
  fs::permissions(runtime.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  // Once others may enter the runtime folder, the path falls back to a per-user folder under /tmp
  // named by the effective user id.
  EXPECT_EQ(fs::path(LocalChannelPath(kMode)).parent_path(), fs::path("/tmp/norvane-" + std::to_string(::geteuid())));
  // UsePrefix changed the process's prefix, so a fresh temporary one is set for whatever runs
  // next.
  TempPrefix restore;  // the process's prefix is a temporary one again
}

// Both ends check the peer: a knock of another user is not taken, and the
// knocking side does not count a listener of another user as its own.
TEST(LocalChannelTest, AnotherUsersKnockIsRefusedAtBothEnds) {
  // Only root can switch to another user in the child.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to knock as another user";
  TempPrefix prefix;
  std::string error;
  auto listener = LocalChannelListener::Listen(kMode, &error);
  ASSERT_TRUE(listener) << error;
  // Let the other user reach the socket, so that only the peer checks stand
  // in the way.
  fs::permissions(prefix.root(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(fs::path(listener->path()).parent_path(), fs::perms::others_exec, fs::perm_options::add);
  // Opening the folders and the socket to others leaves the peer checks as the only barrier.
  ASSERT_EQ(::chmod(listener->path().c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(KnockLocalChannel(kMode, 1000) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the knocking side took root's listener for its own";
  // The connection still arrives, but TakeKnocks must not count it as a knock.
  ASSERT_TRUE(Readable(listener->descriptor(), 5000)) << "the connection itself arrives";
  EXPECT_EQ(listener->TakeKnocks(), 0);
}

}  // namespace
}  // namespace platform
