/*
 * Shows messages to the user through a replaceable hook, or prints them to the console when no
 * hook is set. SetMsgBoxHook stores the hook under a mutex. ShowMsgBox copies it under the same
 * mutex and calls the copy after releasing the lock, so a running hook can itself replace the hook
 * without deadlock.
 */
#include "install/services/message_box.h"

#include <cstdio>
#include <mutex>

namespace install {
namespace {

struct KindTitle {
  int kind;
  const char* title;
};
constexpr KindTitle kTitles[] = {
    {kMsgInfo, "提示信息"},      {kMsgError, "错误信息"},     {kMsgWarning, "警告信息"},
    {kMsgConfirm, "确认信息"},   {kMsgYesNoCancel, "确认信息"}, {kMsgYesNo, "确认信息"},
    {kMsgYesNoAlt, "确认信息"},
};

std::mutex g_hookMutex;
MsgBoxHook& Hook() {
  static MsgBoxHook hook;
  return hook;
}

// Errors go to stderr and all other kinds to stdout. The remind text and checkbox are ignored, and
// the answer is always kMsgResultLeft.
int PrintAndAccept(int kind, std::string_view message, std::string_view details, std::string_view, bool) {
  std::FILE* out = (kind == kMsgError) ? stderr : stdout;
  std::fprintf(out, "[%s] %.*s\n", MsgKindTitle(kind).c_str(), static_cast<int>(message.size()), message.data());
  if (!details.empty()) std::fprintf(out, "%.*s\n", static_cast<int>(details.size()), details.data());
  std::fflush(out);
  return kMsgResultLeft;
}

}  // namespace

std::string MsgKindTitle(int kind) {
  for (const auto& t : kTitles)
    if (t.kind == kind) return t.title;
  // Kinds missing from the table get the information title.
  return "提示信息";
}

int ShowMsgBox(int kind, std::string_view message, std::string_view details, std::string_view remindText,
               bool remindChecked) {
  MsgBoxHook hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = Hook();
  }
  if (hook) return hook(kind, message, details, remindText, remindChecked);
  return PrintAndAccept(kind, message, details, remindText, remindChecked);
}

void SetMsgBoxHook(MsgBoxHook hook) {
  std::lock_guard lock(g_hookMutex);
  Hook() = std::move(hook);
}

}  // namespace install
