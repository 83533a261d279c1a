// Server answers as the updater's HTTP client reads them: status line,
// headers (Content-Length, Content-Range of a resumed download) and body. A
// small server on 127.0.0.1 answers every request of the client with the
// input, byte for byte, and closes. The first byte chooses whether a partly
// downloaded file waits to be resumed, and how long it is.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "emergency/http_client_impl.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"

namespace {
constexpr char kTarget[] = "C:\\Fuzz\\Http\\package.7z";

std::mutex answerLock;
std::string answer;
uint16_t port = 0;

void Serve(int listener) {
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    // The request up to its blank line (or whatever came within the limit).
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string reply;
    {
      std::lock_guard<std::mutex> guard(answerLock);
      reply = answer;
    }
    for (size_t sent = 0; sent < reply.size();) {
      const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
  }
}

void StartServer() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fuzz::Fail("cannot start the answering server");
  port = ntohs(address.sin_port);
  std::thread(Serve, listener).detach();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseFuzzPrefix();
  StartServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  {
    std::lock_guard<std::mutex> guard(answerLock);
    answer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  auto client = emergency::THttpClient::Create();
  client->SetAccessMode(emergency::kAccessDirect);
  client->SetAttempts(1);
  client->SetReadStallLimitMs(2000);
  client->SetSendTimeout(2000);
  const bool resume = data[0] & 1;
  client->SetResume(resume);

  fuzz::ResetWindowsFolder("C:\\Fuzz\\Http");
  std::string target = kTarget;
  if (resume) fuzz::WriteWindowsFile(client->GetTempFileName(target), std::string(data[0] >> 1, 'x'));

  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/packages/package.7z?v=1";
  int64_t downloaded = -1;
  const int result = client->Download(
      url, target,
      [&](const emergency::THttpDownloadInfo& info, bool&) {
        if (info.State == emergency::kDownloadEnd) downloaded = info.DownloadedSize;
      },
      0, "GET", "");
  if (result == emergency::kDownloadSucceeded) {
    fuzz::Check(platform::FileExists(target), "a finished download left no file");
    fuzz::Check(platform::GetFileSize(target) == downloaded, "a finished download's file has another size",
                std::to_string(platform::GetFileSize(target)) + " != " + std::to_string(downloaded));
  } else {
    fuzz::Check(!platform::FileExists(target), "a failed download left a file under the target's name");
  }

  std::string text;
  client->GetString(url, "", false, text);
  return 0;
}
