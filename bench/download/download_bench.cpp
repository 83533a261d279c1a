// Downloads one large file over loopback with the updater's client and with
// `curl -o`, from the same local server, and prints both times and the ratio
// ours / curl's (target: 1.05 or less). The two take turns, each going first
// in every other round, so that a busy machine weighs on both alike; the
// ratio is that of the medians. The processor time each spent (our client's
// thread, curl's process) is printed beside it: on a shared machine it is the
// steadier figure.
//
//   bench_download [size in MiB, default 400] [runs, default 5]
#include <spawn.h>
#include <sys/resource.h>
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

double CpuSeconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return CpuSeconds(u);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// curl's exit code; its processor time in cpu.
int RunCurl(const std::string& url, const fs::path& out, double& cpu) {
  std::vector<std::string> args = {"curl", "-s", "-f", "-o", out.string(), url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  cpu = CpuSeconds(usage);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t sizeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 400;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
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
  std::vector<double> ours, theirs, oursCpu, theirsCpu;
  const auto runOurs = [&] {
    fs::remove(oursHost);
    std::string u = url;
    std::string fileName = platform::ToWindowsPath(oursHost);
    const double cpu = ThreadCpuSeconds();
    const auto start = Clock::now();
    const int result = client->Download(u, fileName, nullptr, 0, "GET", "");
    ours.push_back(Seconds(Clock::now() - start));
    oursCpu.push_back(ThreadCpuSeconds() - cpu);
    if (result != 0 || fs::file_size(oursHost) != size) {
      std::fprintf(stderr, "download failed (%d)\n", result);
      return false;
    }
    return true;
  };
  const auto runCurl = [&] {
    fs::remove(curlHost);
    double cpu = 0;
    const auto start = Clock::now();
    if (RunCurl(url, curlHost, cpu) != 0 || fs::file_size(curlHost) != size) {
      std::fprintf(stderr, "curl failed\n");
      return false;
    }
    theirs.push_back(Seconds(Clock::now() - start));
    theirsCpu.push_back(cpu);
    return true;
  };
  for (int i = 0; i < runs; ++i) {
    const bool ok = i % 2 == 0 ? runOurs() && runCurl() : runCurl() && runOurs();
    if (!ok) return 1;
  }
  const double load = [] {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1.0;
  }();
  const double o = Median(ours), t = Median(theirs);
  std::printf("size           %llu MiB, %d runs each, load %.1f\n", static_cast<unsigned long long>(sizeMiB), runs,
              load);
  std::printf("THttpClient    %.3f s  (%.0f MiB/s), processor %.3f s\n", o, sizeMiB / o, Median(oursCpu));
  std::printf("curl -o        %.3f s  (%.0f MiB/s), processor %.3f s\n", t, sizeMiB / t, Median(theirsCpu));
  std::printf("ratio          %.3f  (medians; target 1.05 or less), processor %.3f\n", o / t,
              Median(oursCpu) / Median(theirsCpu));
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
