// Shared helpers of the fuzz targets: a machine prefix of their own, the input
// as a file inside it, and a check that stops the run when a parser breaks a
// promise that its callers rely on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Makes a fresh machine prefix in a temporary folder the process's prefix
// (once; removed at exit). Targets that touch files call it first.
void UseFuzzPrefix();

// The host folder of the fuzz prefix (after UseFuzzPrefix).
const std::filesystem::path& FuzzPrefixRoot();

// Runs the set-up work with Z: mapped to the host again (tools that write
// the prefix's own folders, such as the device image writer, reach them
// through it); Z: is gone again before fuzzing starts.
void WithHostDrive(void (*setUp)());

// Writes the bytes to the Windows path (inside the fuzz prefix), creating its
// folder; stops the run when that fails, as nothing after it would be fuzzed.
void WriteWindowsFile(std::string_view windowsPath, std::string_view bytes);

// Removes a folder of the fuzz prefix with everything in it (read-only files
// too) and makes it again, empty.
void ResetWindowsFolder(std::string_view windowsPath);

// Reports the broken promise and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(std::string_view what, std::string_view detail = {});

inline void Check(bool condition, std::string_view what, std::string_view detail = {}) {
  if (!condition) Fail(what, detail);
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz

namespace fuzz {

// Targets whose parsers log point the log into this folder, which never
// exists: the lines are dropped (each would cost a flush to disk).
inline constexpr char kLogProgram[] = "C:\\Fuzz\\NoLog\\Fuzz.exe";

}  // namespace fuzz

namespace fuzz {

// The host folders and files under the Windows folder, as paths relative to
// it ("Dest/a.txt"); for checks that nothing lands outside a destination.
std::vector<std::string> HostTree(std::string_view windowsFolder);

// Whether the Windows path resolves (in the fuzz prefix) to the folder or
// somewhere below it; false too when it does not resolve at all.
bool ResolvesInside(std::string_view windowsPath, std::string_view windowsFolder);

}  // namespace fuzz
