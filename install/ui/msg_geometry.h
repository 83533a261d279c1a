// The message box's geometry as plain arithmetic: the dialog's width from the
// message's one-line width, the wrap, the message panel's growth, the button
// positions and the height with and without the details.
#pragma once

#include <vector>

namespace install::ui {

struct MsgLayoutInput {
  int kind = 0;
  int textWidth = 0;    // the message (plus two blanks) on one line
  int lineHeight = 20;
  bool remind = false;  // the remind panel is shown
  bool details = false; // the details button exists
  bool detailsShown = false;
};

struct MsgLayout {
  int width = 300;
  int labelWidth = 0;
  int lines = 1;
  bool wrapped = false;
  int messagePanelHeight = 80;
  int height = 0;
  // Left edges of the left, centre and right buttons (-1: no such button) and
  // of the details button.
  int leftButton = -1, centreButton = -1, rightButton = -1, detailsButton = -1;
};

inline constexpr int kMsgLabelX = 67;
inline constexpr int kMsgLabelTop = 22;
inline constexpr int kMsgTitleHeight = 35;
inline constexpr int kMsgMinPanelHeight = 80;
inline constexpr int kMsgRemindHeight = 24;
inline constexpr int kMsgButtonPanelHeight = 48;
inline constexpr int kMsgDetailsHeight = 150;
inline constexpr int kMsgButtonWidth = 80;
inline constexpr int kMsgDetailsButtonWidth = 96;

MsgLayout ComputeMsgLayout(const MsgLayoutInput& in);

// Which buttons a kind has: left, centre, right.
struct MsgButtons {
  const char* left;
  const char* centre;
  const char* right;
};
MsgButtons ButtonsOfKind(int kind);

// The result of a button for a kind: 1 left (10 with remind ticked), 2 centre,
// 3 right (30 with remind ticked); kinds 0 to 2 always give 1. index: 0 left,
// 1 centre, 2 right.
int MsgResultOf(int kind, int buttonIndex, bool remindTicked);

}  // namespace install::ui
