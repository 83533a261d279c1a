// taxshift-host: calls the conversion plug-in as the suite's host programs do.
//
//   taxshift-host [--plugin <file>] [request-file | -]
//
// The request (a file, or standard input) goes to RequestConvert unchanged, so
// it must already be in the machine's ANSI code page. The reply is printed as
// the plug-in wrote it, followed by a newline. Exit codes as every tool has
// them: 0 when RequestConvert answered true; 1 when it answered false (the
// host then says why on standard error; the plug-in itself stays silent, as
// its callers expect) or the plug-in could not be loaded or called; 2 on wrong
// use.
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

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/machine.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/winpath.h"
#include "taxshift/reply_limit.h"
#include "taxshift/request_convert_abi.h"
#include "tools/common/prefix_use.h"
#include "tools/taxshift-host/explain.h"

namespace {

using taxshift::RequestConvertFn;

struct Options {
  std::string plugin;   // host path; empty: TaxShift.dll beside this program
  std::string request;  // host path or "-"
};

constexpr const char* kUsage = "usage: taxshift-host [--prefix DIR] [--plugin <file>] [request-file | -]\n";

int Usage(const std::string& why) {
  std::cerr << "taxshift-host: " << why << "\n" << kUsage;
  return 2;
}

int Fail(const std::string& why) {
  std::cerr << "taxshift-host: " << why << "\n";
  return 1;
}

bool ReadAll(std::istream& in, std::string& out) {
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The request and the reply pass byte for byte: the C run-time's text mode
  // would turn "\n" into "\r\n" on the way out and end standard input at
  // the first Ctrl-Z.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  Options opt;
  opt.request = "-";
  std::string prefix;
  bool haveRequest = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--plugin" || arg == "--prefix") {
      if (i + 1 >= argc) return Usage("'" + arg + "' needs a value");
      (arg == "--plugin" ? opt.plugin : prefix) = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage
                << "Hands the request (a file or standard input, in the machine's ANSI code page) to\n"
                   "RequestConvert of the plug-in (default: TaxShift.dll beside this program) and prints\n"
                   "the reply. Exit 0 converted, 1 not converted (the reason on standard error), 2 wrong use.\n";
      return 0;
    } else if (!haveRequest && (arg == "-" || arg.rfind("-", 0) != 0)) {
      opt.request = arg;
      haveRequest = true;
    } else {
      return Usage("unexpected argument '" + arg + "'");
    }
  }

  std::string request;
  if (opt.request == "-") {
    if (!ReadAll(std::cin, request)) return Fail("cannot read standard input");
  } else {
    std::ifstream in(opt.request, std::ios::binary);
    if (!in || !ReadAll(in, request)) return Fail("cannot read the request file " + opt.request);
  }
  // The plug-in converts files of the machine (its paths are Windows paths).
  if (!tools::OpenPrefix("taxshift-host", prefix, tools::PrefixUse::kWrite)) return 1;

  std::string error;
  std::string pluginPath = opt.plugin.empty() ? platform::GetModuleDir() + "TaxShift.dll"
                                              : platform::ToWindowsPath(opt.plugin);
  std::unique_ptr<platform::Module> plugin = platform::Module::Load(pluginPath, &error);
  if (!plugin) return Fail("cannot load " + pluginPath + ": " + error);
  auto convert = plugin->Get<RequestConvertFn>("RequestConvert");
  if (!convert) return Fail(pluginPath + " has no RequestConvert");

  // The plug-in is not told the buffer's size: it keeps its reply within the
  // limit that the request sets, and one zero byte more marks the reply's end.
  // The plug-in reads the request up to its first zero byte.
  const size_t limit = taxshift::ReplyLimit(strnlen(request.c_str(), request.size()));
  const size_t size = limit + 1;
  // calloc: zeroed pages from the system, no time spent clearing them.
  std::unique_ptr<char, decltype(&std::free)> reply(static_cast<char*>(std::calloc(size, 1)), &std::free);
  if (!reply) return Fail("out of memory");
  if (!convert(request.c_str(), reply.get(), 0))
    return Fail("not converted: " + taxshift_host::ExplainFailure(request, platform::ExtractFilePath(pluginPath)));
  const size_t length = strnlen(reply.get(), size);
  if (length > limit) return Fail(pluginPath + " wrote a reply longer than its limit of " + std::to_string(limit) + " bytes");
  std::fwrite(reply.get(), 1, length, stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the reply");
}
