// A local channel between processes of one user on one machine prefix. The
// running instance of a mode listens on it; a second start of that mode
// knocks, and the listener brings its window to the front. Who listens is
// decided elsewhere (the mode's named mutex): the channel only carries the
// knock. It is a Unix-domain socket named after the channel's name, in the
// prefix (or, when that path is too long for a socket, in the user's runtime
// folder), readable and writable by its owner only; both ends check that the
// peer runs as the same user.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class LocalChannelListener {
 public:
  // Listens on the channel of the name. A socket file left behind by a run
  // that was killed is replaced: the caller already holds what makes it the
  // one listener. Anything else in the socket's place is left alone and the
  // call fails. On failure, error says why.
  static std::unique_ptr<LocalChannelListener> Listen(std::string_view name, std::string* error);

  ~LocalChannelListener();  // stops listening and removes its own socket file
  LocalChannelListener(const LocalChannelListener&) = delete;
  LocalChannelListener& operator=(const LocalChannelListener&) = delete;

  // The listening socket, readable while knocks wait (for an event loop's
  // notifier). Non-blocking.
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }

  // Takes every waiting connection and returns how many came from this user.
  // Connections of other users are closed unanswered.
  int TakeKnocks();

 private:
  LocalChannelListener(int fd, std::string path, unsigned long long inode);
  int fd_;
  std::string path_;
  unsigned long long inode_;  // of our socket file, so that we never remove a later listener's
};

// Knocks on the channel of the name. True when a listener running as this user
// took the connection; false when nobody listens (also a socket file left by a
// killed run) or the listener is another user's. Waits at most timeoutMs for
// a listener whose queue is full.
bool KnockLocalChannel(std::string_view name, int timeoutMs);

// The socket file of a channel of the current prefix; empty (error set) when
// no usable folder exists for it.
std::string LocalChannelPath(std::string_view name, std::string* error = nullptr);

}  // namespace platform
