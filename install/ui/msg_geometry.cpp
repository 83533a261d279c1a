/*
 * Turns a message box's kind, its one-line text width and its panel flags into the dialog's width,
 * wrap, heights and button left edges, and maps a pressed button to a result code.
 * ComputeMsgLayout reads ButtonsOfKind to decide how many buttons to place, working leftwards from
 * the right edge, so both functions index the same kind table.
 */
#include "install/ui/msg_geometry.h"

namespace install::ui {

namespace {

struct KindRow {
  MsgButtons buttons;
};
// One row per kind, indexed by the kind number 0 to 6. A null label means the kind has no such
// button, and the layout places only the labelled ones.
constexpr KindRow kKinds[] = {
    {{"确定(&O)", nullptr, nullptr}},
    {{"确定(&O)", nullptr, nullptr}},
    {{"确定(&O)", nullptr, nullptr}},
    {{"确定(&O)", nullptr, "取消"}},
    {{"是(&Y)", "否(&N)", "取消"}},
    {{"是(&Y)", nullptr, "否(&N)"}},
    {{"是(&Y)", nullptr, "否(&N)"}},
};

}  // namespace

// A kind outside 0 to 6 falls back to row 0, a single "确定" button, so the table is never read out
// of range.
MsgButtons ButtonsOfKind(int kind) { return kKinds[kind >= 0 && kind <= 6 ? kind : 0].buttons; }

int MsgResultOf(int kind, int buttonIndex, bool remindTicked) {
  // Kinds 0 to 2 give 1 whatever button was pressed and whether or not remind is ticked.
  if (kind >= 0 && kind <= 2) return 1;
  switch (buttonIndex) {
    case 0: return remindTicked ? 10 : 1;
    case 1: return 2;
    // Any index other than 0 or 1, including a negative one, counts as the right button.
    default: return remindTicked ? 30 : 3;
  }
}

MsgLayout ComputeMsgLayout(const MsgLayoutInput& in) {
  MsgLayout out;
  const int x = kMsgLabelX;
  const int w = in.textWidth;
  out.labelWidth = w;
  // The label may reach x = 480, so 413 pixels fit on one line. For example w = 900 gives lines =
  // (900 + 412) / 413 = 3, a rounded-up division, with the label cut to 413 and the dialog at 500.
  if (w > 480 - x) {
    out.width = 500;
    out.wrapped = true;
    out.labelWidth = 480 - x;
    out.lines = (w + (480 - x) - 1) / (480 - x);
  } else if (w > 280 - x) {
    out.width = w + x + 20;
  }
  const int labelBottom = kMsgLabelTop + out.lines * in.lineHeight;
  // The panel grows only past its 80-pixel minimum. One 20-pixel line gives 22 + 20 + 10 = 52, so
  // it stays 80; three lines give 92.
  out.messagePanelHeight = kMsgMinPanelHeight + (labelBottom + 10 > kMsgMinPanelHeight ? labelBottom + 10 - kMsgMinPanelHeight : 0);
  out.height = kMsgTitleHeight + out.messagePanelHeight + (in.remind ? kMsgRemindHeight : 0) + kMsgButtonPanelHeight +
               (in.detailsShown ? kMsgDetailsHeight : 0);

  const MsgButtons b = ButtonsOfKind(in.kind);
  // The rightmost button sits 16 pixels from the dialog's right edge: in a 300-wide dialog its
  // left edge is 204.
  const int right = out.width - 16 - kMsgButtonWidth;
  // A kind without a right label has one button, which takes the rightmost slot although it is
  // stored as the left button.
  if (!b.right) {
    out.leftButton = right;
  } else if (!b.centre) {
    out.rightButton = right;
    out.leftButton = right - 8 - kMsgButtonWidth;
  } else {
    out.rightButton = right;
    out.centreButton = right - 8 - kMsgButtonWidth;
    out.leftButton = out.centreButton - 8 - kMsgButtonWidth;
  }
  // The details button goes 8 pixels left of whichever button is leftmost.
  if (in.details) out.detailsButton = out.leftButton - 8 - kMsgDetailsButtonWidth;
  return out;
}

}  // namespace install::ui
