// taxshift-host: calls the conversion plug-in as the suite's host programs do.
//
//   taxshift-host [--plugin <file>] [request-file | -]
//
// The request (a file, or standard input) goes to RequestConvert unchanged, so
// it must already be in the machine's ANSI code page. The reply is printed as
// the plug-in wrote it, followed by a newline. Exit code 0 when RequestConvert
// answered true, 1 when it answered false, 2 when the plug-in could not be
// called at all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "platform/machine.h"
#include "platform/module.h"
#include "platform/paths.h"

namespace {

using RequestConvertFn = bool (*)(const char* request, char* reply, int32_t reserved);

// The plug-in is not told the buffer's size, so the host errs on the large side.
constexpr size_t kMinBuffer = 16u << 20;

struct Options {
  std::string plugin;   // host path; empty: TaxShift.dll beside this program
  std::string request;  // host path or "-"
};

int Usage(const char* why) {
  std::cerr << "taxshift-host: " << why << "\n"
            << "usage: taxshift-host [--plugin <file>] [request-file | -]\n";
  return 2;
}

bool ReadAll(std::istream& in, std::string& out) {
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  opt.request = "-";
  bool haveRequest = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--plugin") {
      if (i + 1 >= argc) return Usage("--plugin needs a file");
      opt.plugin = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      Usage("converts the data files a request names");
      return 0;
    } else if (!haveRequest && (arg == "-" || arg.rfind("--", 0) != 0)) {
      opt.request = arg;
      haveRequest = true;
    } else {
      return Usage(("unexpected argument " + arg).c_str());
    }
  }

  std::string error;
  if (!platform::InitMachine(&error)) {
    std::cerr << "taxshift-host: " << error << "\n";
    return 2;
  }

  std::string request;
  if (opt.request == "-") {
    if (!ReadAll(std::cin, request)) return Usage("cannot read standard input");
  } else {
    std::ifstream in(opt.request, std::ios::binary);
    if (!in || !ReadAll(in, request)) return Usage(("cannot read " + opt.request).c_str());
  }

  std::string pluginPath = opt.plugin.empty() ? platform::GetModuleDir() + "TaxShift.dll"
                                              : platform::ToWindowsPath(opt.plugin);
  std::unique_ptr<platform::Module> plugin = platform::Module::Load(pluginPath, &error);
  if (!plugin) {
    std::cerr << "taxshift-host: cannot load " << pluginPath << ": " << error << "\n";
    return 2;
  }
  auto convert = plugin->Get<RequestConvertFn>("RequestConvert");
  if (!convert) {
    std::cerr << "taxshift-host: " << pluginPath << " has no RequestConvert\n";
    return 2;
  }

  // Converted paths can be longer than the request's and every text may grow
  // when escaped; eight times the request is ample.
  size_t size = std::max(kMinBuffer, request.size() * 8);
  // calloc: zeroed pages from the system, no time spent clearing them.
  std::unique_ptr<char, decltype(&std::free)> reply(static_cast<char*>(std::calloc(size, 1)), &std::free);
  if (!reply) {
    std::cerr << "taxshift-host: out of memory\n";
    return 2;
  }
  if (!convert(request.c_str(), reply.get(), 0)) return 1;
  std::fwrite(reply.get(), 1, strnlen(reply.get(), size), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 2;
}
