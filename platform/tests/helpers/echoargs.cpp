// A tiny program for the process tests. It writes its current folder, the
// machine prefix it inherited, the descriptors it inherited beyond the standard
// three, and its arguments, each ended by a NUL byte, to the file named by
// NV_ECHOARGS_OUT (written aside and renamed, so a reader never sees half of
// it), then sleeps NV_ECHOARGS_SLEEP_MS milliseconds and exits with
// NV_ECHOARGS_EXIT.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (const char* out = std::getenv("NV_ECHOARGS_OUT")) {
    std::string text;
    char cwd[4096];
    text += ::getcwd(cwd, sizeof cwd) ? cwd : "?";
    text += '\0';
    if (const char* prefix = std::getenv("NORVANE_PREFIX")) text += prefix;
    text += '\0';
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(dir)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(dir)) continue;
        text += e->d_name;
        text += ' ';
      }
      ::closedir(dir);
    }
    text += '\0';
    for (int i = 1; i < argc; ++i) {
      text += argv[i];
      text += '\0';
    }
    std::string aside = std::string(out) + ".part";
    if (std::FILE* f = std::fopen(aside.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      std::rename(aside.c_str(), out);
    }
  }
  if (const char* ms = std::getenv("NV_ECHOARGS_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
  }
  if (const char* code = std::getenv("NV_ECHOARGS_EXIT")) return std::atoi(code);
  return 0;
}
