/*
 * Gives the tests their archive inputs: SevenZipRows lists each way of calling "7z a",
 * WriteSampleFolder writes a fixed package folder, Make7z runs the external 7z tool on such a
 * folder with one row's switches, and HostTree reads a tree back as sorted path and content pairs
 * for comparison. The table and the sample's bytes are fixed, so every run makes the same inputs.
 */
#include "platform/testing/seven_zip_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>

#include "platform/testing/temp_prefix.h"

extern char** environ;

namespace platform::testing {

const std::vector<SevenZipRow>& SevenZipRows() {
  // A function-local static built on the first call; every row whose encrypted is true carries a
  // -p switch.
  static const std::vector<SevenZipRow> rows = {
      {"7z LZMA2+BCJ", "7z", {"-t7z", "-m0=BCJ", "-m1=LZMA2"}},
      {"7z BCJ2", "7z", {"-t7z", "-mf=BCJ2"}},
      {"7z BZip2", "7z", {"-t7z", "-m0=BZip2"}},
      {"7z Delta+LZMA2", "7z", {"-t7z", "-m0=Delta:4", "-m1=LZMA2"}},
      {"7z ARM+LZMA2", "7z", {"-t7z", "-m0=ARM", "-m1=LZMA2"}},
      {"7z solid -mx=9", "7z", {"-t7z", "-mx=9", "-ms=on"}},
      {"7z PPMd", "7z", {"-t7z", "-m0=PPMd"}},
      {"zip Store", "zip", {"-tzip", "-mx=0"}},
      {"zip Deflate", "zip", {"-tzip", "-mm=Deflate"}},
      {"zip BZip2", "zip", {"-tzip", "-mm=BZip2"}},
      {"zip LZMA", "zip", {"-tzip", "-mm=LZMA"}},
      {"zip PPMd", "zip", {"-tzip", "-mm=PPMd"}},
      {"zip Deflate64", "zip", {"-tzip", "-mm=Deflate64"}},
      {"7z password", "7z", {"-t7z", "-pSecret"}, true},
      {"7z password, names too", "7z", {"-t7z", "-pSecret", "-mhe=on"}, true},
      {"zip password", "zip", {"-tzip", "-pSecret"}, true},
  };
  return rows;
}

void WriteSampleFolder(const std::filesystem::path& folder) {
  // A PE header for the x86 machine, then code-like bytes with many call
  // instructions (0xE8), which the x86 filter rewrites.
  std::string exe(256 * 1024, '\0');
  // The fixed seed gives the same program bytes in every run. From 0x200 on, a byte is 0xE8 when
  // one draw is a multiple of seven, else a second draw below 64; the bytes before 0x200 stay zero
  // apart from the header fields set below.
  std::mt19937 rng(31);
  for (size_t i = 0x200; i < exe.size(); ++i) exe[i] = static_cast<char>(rng() % 7 == 0 ? 0xE8 : rng() % 64);
  // Writes v little-endian at offset at: 0x5A4D becomes the byte 0x4D, then 0x5A.
  auto put16 = [&](size_t at, uint16_t v) {
    exe[at] = static_cast<char>(v & 0xFF);
    exe[at + 1] = static_cast<char>(v >> 8);
  };
  put16(0, 0x5A4D);     // "MZ"
  put16(0x3C, 0x80);    // where the PE header starts
  // The length is passed so that std::string keeps the signature's two zero bytes.
  exe.replace(0x80, 4, std::string("PE\0\0", 4));
  put16(0x84, 0x014C);  // machine: x86
  put16(0x86, 1);       // one section
  put16(0x94, 0xE0);    // size of the optional header
  put16(0x98, 0x10B);   // optional header of a 32-bit program
  WriteHostFile(folder / "bin" / "Setup.exe", exe);
  std::string text;
  // 2000 numbered lines with CR LF ends; the Chinese-named file starts with Chinese text followed
  // by the first 5000 bytes of them.
  for (int line = 0; line < 2000; ++line) text += "declaration line " + std::to_string(line) + "\r\n";
  WriteHostFile(folder / "readme.txt", text);
  WriteHostFile(folder / "文档" / "说明.txt", "中文内容 " + text.substr(0, 5000));
}

bool Make7z(const std::filesystem::path& archive, const std::filesystem::path& folder,
            const std::vector<std::string>& switches, std::string& error) {
  std::filesystem::create_directories(archive.parent_path());
  // An earlier archive is removed so that "7z a" starts a new one instead of adding to it.
  std::filesystem::remove(archive);
  const std::filesystem::path output = archive.string() + ".log";
  std::vector<std::string> args = {"7z", "a", "-bd", "-y"};
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back(archive.string());
  // "." packs the folder's contents, because the child starts in folder.
  args.push_back(".");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to archive + ".log" and standard error is joined to it, so one file holds
  // all the tool's messages.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  // posix_spawnp searches PATH for 7z; a nonzero rc means it could not be started.
  int rc = posix_spawnp(&pid, "7z", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = "cannot start 7z (package p7zip-full)";
    return false;
  }
  int status = 0;
  // waitpid is tried again when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal or a nonzero exit returns the log's text and keeps the log; on success it is
  // removed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = ReadHostFile(output);
    return false;
  }
  std::filesystem::remove(output);
  return true;
}

std::vector<std::pair<std::string, std::string>> HostTree(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!std::filesystem::exists(root)) return out;
  // Only regular files count, so empty folders and links do not show.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out.emplace_back(std::filesystem::relative(e.path(), root).generic_string(), ReadHostFile(e.path()));
  // Sorted by path, so two trees compare equal whatever order the file system lists them in.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace platform::testing
