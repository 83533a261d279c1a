/*
 * Windows form of the child runner: three anonymous pipes become the child's standard handles, the
 * arguments are quoted into one command line for CreateProcessW, and the environment is changed
 * through the C runtime's _wputenv_s. Input is written in full and its pipe closed before standard
 * output and then standard error are read to their end, and the exit code is read only after the
 * child has ended.
 */
#include "platform/testing/child_process.h"

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/processes.h"
#include "platform/windows/win32.h"

namespace platform::testing {

namespace {

std::wstring WideOf(const std::string& utf8) {
  const std::u16string u = Utf8ToUtf16(utf8);
  // Each UTF-16 unit is copied into a wchar_t, which is 16 bits on Windows.
  return std::wstring(u.begin(), u.end());
}

std::string ReadAll(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& args, const std::string& input) {
  if (args.empty()) return {};
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&inRead, &inWrite, &inherit, 0)) return {};
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) return {};
  // The error pipe asks for a 64 KB buffer, so standard error can fill while standard output is
  // still being read.
  if (!::CreatePipe(&errRead, &errWrite, &inherit, 1 << 16)) return {};
  // The child gets only its own ends.
  for (HANDLE h : {inWrite, outRead, errRead}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line += ' ';
    // Each argument goes through QuoteArgument and they are joined by single spaces.
    line += QuoteArgument(a);
  }
  std::wstring wideLine = WideOf(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  // No program name of its own: the system adds ".exe" as it searches.
  const bool started = ::CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // With the child's ends closed, the reads end once the child exits, or at once if it never
  // started.
  for (HANDLE h : {inRead, outWrite, errWrite}) ::CloseHandle(h);
  RunResult result;
  if (started) {
    DWORD written = 0;
    ::WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  ::CloseHandle(inWrite);
  result.out = ReadAll(outRead);
  result.err = ReadAll(errRead);
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  if (started) {
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    // exitCode stays -1 only when the start or GetExitCodeProcess failed.
    if (::GetExitCodeProcess(pi.hProcess, &code)) result.exitCode = static_cast<int>(code);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
  }
  return result;
}

void SetEnvironmentVariable(const std::string& name, const std::string& value) {
  ::_wputenv_s(WideOf(name).c_str(), WideOf(value).c_str());
}

// Setting a variable to the empty text through _wputenv_s removes it from the environment.
void RemoveEnvironmentVariable(const std::string& name) { ::_wputenv_s(WideOf(name).c_str(), L""); }

}  // namespace platform::testing
