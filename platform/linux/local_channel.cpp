#include "platform/local_channel.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/last_error.h"
#include "platform/machine.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
constexpr size_t kReadableNameChars = 40;

std::string Hex64(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 60; i >= 0; i -= 4) out.push_back(kDigits[(hash >> i) & 0xF]);
  return out;
}

// Channel names may hold any character (a mutex name such as
// "[{EF693D72-...}]"): the readable part keeps letters, digits, '-' and '_',
// and a digest of the whole name keeps two names that differ elsewhere apart.
std::string SocketFileName(std::string_view name) {
  std::string out = "c_";
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '_') out.push_back(c);
    if (out.size() == 2 + kReadableNameChars) break;
  }
  return out + "~" + Hex64(name) + ".sock";
}

bool Fail(std::string* error, const std::string& why, int err) {
  if (error) *error = why + ": " + std::strerror(err);
  return FailWithErrno(err);
}

// A folder only this user can enter: the one the session names
// (XDG_RUNTIME_DIR) when it is private, else one of our own below /tmp.
bool PrivateRuntimeFolder(fs::path& folder, std::string* error) {
  const uid_t uid = ::geteuid();
  auto isPrivate = [uid](const char* path) {
    struct stat st{};
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
  };
  if (const char* session = std::getenv("XDG_RUNTIME_DIR"); session && session[0] == '/' && isPrivate(session)) {
    folder = session;
    return true;
  }
  folder = "/tmp/norvane-" + std::to_string(uid);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Fail(error, "cannot create " + folder.string(), errno);
  if (!isPrivate(folder.c_str())) {
    if (error) *error = folder.string() + " is not a private folder of this user";
    return FailWith(kErrorAccessDenied);
  }
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  if (path.empty() || path.size() > kMaxSocketPath) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool PeerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace

std::string LocalChannelPath(std::string_view name, std::string* error) {
  fs::path root;
  try {
    root = Machine::Current().root();
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    FailWith(kErrorPathNotFound);
    return {};
  }
  const std::string file = SocketFileName(name);
  const fs::path inPrefix = root / ".channels" / file;
  if (inPrefix.native().size() <= kMaxSocketPath) return inPrefix.string();
  // A deep prefix: the user's runtime folder, the prefix told apart by its digest.
  fs::path folder;
  if (!PrivateRuntimeFolder(folder, error)) return {};
  const fs::path outside = folder / ("norvane-" + Hex64(root.string()) + "-" + file);
  if (outside.native().size() > kMaxSocketPath) {
    if (error) *error = "no folder short enough for the socket of " + std::string(name);
    FailWith(kErrorFilenameExcedRange);
    return {};
  }
  return outside.string();
}

LocalChannelListener::LocalChannelListener(int fd, std::string path, unsigned long long inode)
    : fd_(fd), path_(std::move(path)), inode_(inode) {}

LocalChannelListener::~LocalChannelListener() {
  ::close(fd_);
  // A later listener may have replaced a file we left; only ours goes.
  struct stat st{};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_) ::unlink(path_.c_str());
}

std::unique_ptr<LocalChannelListener> LocalChannelListener::Listen(std::string_view name, std::string* error) {
  const std::string path = LocalChannelPath(name, error);
  sockaddr_un address{};
  if (!FillAddress(path, address)) return nullptr;
  const fs::path folder = fs::path(path).parent_path();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail(error, "cannot create " + folder.string(), errno);
    return nullptr;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      if (error) *error = path + " is in the way: it is not a socket";
      FailWith(kErrorFileExists);
      return nullptr;
    }
    // Left by a run that ended without removing it (killed): nobody listens
    // there any more, since the caller is the one listener.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      Fail(error, "cannot remove the old socket " + path, errno);
      return nullptr;
    }
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    Fail(error, "cannot make a socket", errno);
    return nullptr;
  }
  // Owner only before anyone can connect: listen() comes after chmod().
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    ::close(fd);
    Fail(error, "cannot bind " + path, err);
    return nullptr;
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(fd, 16) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    Fail(error, "cannot listen on " + path, err);
    return nullptr;
  }
  SetLastError(kErrorSuccess);
  return std::unique_ptr<LocalChannelListener>(new LocalChannelListener(fd, path, st.st_ino));
}

int LocalChannelListener::TakeKnocks() {
  int knocks = 0;
  for (;;) {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // EAGAIN: no more waiting
    }
    if (PeerIsThisUser(peer)) ++knocks;
    ::close(peer);
  }
  return knocks;
}

bool KnockLocalChannel(std::string_view name, int timeoutMs) {
  sockaddr_un address{};
  if (!FillAddress(LocalChannelPath(name), address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailWithErrno(errno);
  // A stream socket's connect waits for room in the listener's queue as long
  // as the send time-out allows.
  timeval limit{};
  limit.tv_sec = timeoutMs / 1000;
  limit.tv_usec = (timeoutMs % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return FailWithErrno(err);
  }
  const bool ours = PeerIsThisUser(fd);
  ::close(fd);
  if (!ours) return FailWith(kErrorAccessDenied);
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
