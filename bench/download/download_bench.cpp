// Downloads one large file over loopback with the updater's client and with
// `curl -o`, from the same local server, and prints both times and the ratio
// (ours / curl's, best of several runs each).
//
//   bench_download [size in MiB, default 400] [runs, default 3]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "emergency/http_client_impl.h"
#include "emergency/tests/test_http_server.h"
#include "platform/machine.h"
#include "platform/paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void WriteRandomFile(const fs::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(12345);
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  for (uint64_t written = 0; written < size; written += block.size() * 8) {
    for (auto& v : block) v = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(block.size() * 8, size - written)));
  }
}

int RunCurl(const std::string& url, const fs::path& out) {
  std::vector<std::string> args = {"curl", "-s", "-f", "-o", out.string(), url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t sizeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 400;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const uint64_t size = sizeMiB << 20;

  const fs::path work = fs::temp_directory_path() / ("nv-bench-download-" + std::to_string(getpid()));
  fs::create_directories(work / "prefix");
  std::string error;
  if (!platform::UsePrefix(work / "prefix", &error)) {
    std::fprintf(stderr, "prefix: %s\n", error.c_str());
    return 1;
  }
  unsetenv("http_proxy");
  const fs::path source = work / "source.bin";
  WriteRandomFile(source, size);

  emergency::testing::TestHttpServer server;
  emergency::testing::TestRoute route;
  route.hostFile = source;
  route.chunkSize = 256 * 1024;
  server.Serve("/big.bin", route);
  const std::string url = server.Url("/big.bin");

  auto client = emergency::THttpClient::Create();
  const fs::path oursHost = work / "ours.bin";
  const fs::path curlHost = work / "curl.bin";
  double ours = 1e9;
  double theirs = 1e9;
  for (int i = 0; i < runs; ++i) {
    fs::remove(oursHost);
    std::string u = url;
    std::string fileName = platform::ToWindowsPath(oursHost);
    const auto start = Clock::now();
    const int result = client->Download(u, fileName, nullptr, 0, "GET", "");
    const double t = Seconds(Clock::now() - start);
    if (result != 0 || fs::file_size(oursHost) != size) {
      std::fprintf(stderr, "download failed (%d)\n", result);
      return 1;
    }
    ours = std::min(ours, t);

    fs::remove(curlHost);
    const auto curlStart = Clock::now();
    if (RunCurl(url, curlHost) != 0 || fs::file_size(curlHost) != size) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    theirs = std::min(theirs, Seconds(Clock::now() - curlStart));
  }
  std::printf("size           %llu MiB\n", static_cast<unsigned long long>(sizeMiB));
  std::printf("THttpClient    %.3f s  (%.0f MiB/s)\n", ours, sizeMiB / ours);
  std::printf("curl -o        %.3f s  (%.0f MiB/s)\n", theirs, sizeMiB / theirs);
  std::printf("ratio          %.3f  (target <= 1.10)\n", ours / theirs);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
