// What the window tests share: a recorder that stands in for the message box
// (it keeps every message and gives the answers the test queued), and the
// start of a child program.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "install/services/message_box.h"

extern char** environ;

namespace install::ui::testing {

struct Recorder {
  std::vector<std::pair<int, std::string>> messages;
  std::deque<int> answers;  // the answers to give; 1 when none is left
  int exits = 0;
};

// Binds the message box to the recorder (SetMsgBoxHook(nullptr) unbinds it).
inline void RecordMessages(Recorder& rec) {
  SetMsgBoxHook([&rec](int kind, std::string_view message, std::string_view, std::string_view, bool) {
    rec.messages.emplace_back(kind, std::string(message));
    if (rec.answers.empty()) return 1;
    const int a = rec.answers.front();
    rec.answers.pop_front();
    return a;
  });
}

// Starts a program with arguments, no shell; -1 when it cannot be started.
inline pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

}  // namespace install::ui::testing
