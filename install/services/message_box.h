// Every message of the installer to the user goes through ShowMsgBox. The
// window front end binds its dialog with SetMsgBoxHook; unattended runs keep
// the default, which prints the message and answers with the left button
// ("确定" / "是"), so an unattended operation goes on.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace install {

enum MsgKind : int {
  kMsgInfo = 0,
  kMsgError = 1,
  kMsgWarning = 2,
  kMsgConfirm = 3,       // 确定 / 取消
  kMsgYesNoCancel = 4,   // 是 / 否 / 取消
  kMsgYesNo = 5,         // 是 / 否
  kMsgYesNoAlt = 6,      // 是 / 否
};

// Results: 1 left button (10 with the remind box ticked), 2 centre, 3 right
// (30 with the remind box ticked) or closed.
inline constexpr int kMsgResultLeft = 1;
inline constexpr int kMsgResultCentre = 2;
inline constexpr int kMsgResultRight = 3;

// The title of a kind: "提示信息", "错误信息", "警告信息", "确认信息".
std::string MsgKindTitle(int kind);

using MsgBoxHook = std::function<int(int kind, std::string_view message, std::string_view details,
                                     std::string_view remindText, bool remindChecked)>;

int ShowMsgBox(int kind, std::string_view message, std::string_view details = {}, std::string_view remindText = {},
               bool remindChecked = false);
// Binds the dialog (nullptr restores the unattended default).
void SetMsgBoxHook(MsgBoxHook hook);

}  // namespace install
