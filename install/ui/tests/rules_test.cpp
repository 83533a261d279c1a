// The wizard's rules without widgets: progress, header keys, the message
// box geometry and results, the view
// configuration and the font check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/ui/app_entry.h"
#include "install/ui/msg_geometry.h"
#include "install/ui/view_config.h"
#include "install/ui/wizard_rules.h"
#include "platform/codepage.h"
#include "platform/testing/temp_prefix.h"

namespace install::ui {
namespace {

// ProgressStep divides 100 by the package count with integer division (100/3 gives 33) and treats
// zero packages as one step. BarFillWidth truncates (540*33/100 is 178.2, so 178) and holds a
// percent over 100 to the full 540. ProgressText clamps a negative percent to 0.
TEST(WizardRules, ProgressArithmetic) {
  EXPECT_EQ(ProgressStep(4), 25);
  EXPECT_EQ(ProgressStep(3), 33);
  EXPECT_EQ(ProgressStep(0), 100);  // no package: one step over the whole bar
  EXPECT_EQ(BarFillWidth(540, 50), 270);
  EXPECT_EQ(BarFillWidth(540, 33), 178);  // truncated
  EXPECT_EQ(BarFillWidth(540, 140), 540);
  EXPECT_EQ(ProgressText(Operation::kUninstall, 66), "正在卸载 (66%)");
  EXPECT_EQ(ProgressText(Operation::kInstall, -5), "正在安装 (0%)");
  EXPECT_EQ(OperationWord(Operation::kRepair), "修复");
  EXPECT_EQ(OperationWord(Operation::kUninstall), "卸载");
}

// Over ticks 0 to 34 only every fifth tick gives a key (0, 5, ..., 30, seven in all), and the
// suffix runs 0 to 5 before starting again at 0; other ticks give an empty string, which the loop
// skips.
TEST(WizardRules, HeaderPictureChangesEveryFifthTickThroughSixKeys) {
  std::vector<std::string> keys;
  for (int tick = 0; tick < 35; ++tick)
    if (auto k = HeaderPictureKey(tick); !k.empty()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ImageInstallingTop0", "ImageInstallingTop1", "ImageInstallingTop2",
                                            "ImageInstallingTop3", "ImageInstallingTop4", "ImageInstallingTop5",
                                            "ImageInstallingTop0"}));
}

// The table's comments fix kMsgLabelX: 213 = 280 - x and 214 + x + 20 = 301 both give 67. Text up
// to 213 keeps the 300 width, longer text widens the box up to 500 at 413, and beyond that the
// label stays 413 wide and wraps, 600 into two lines and 900 into three.
TEST(MsgGeometry, WidthWrapAndHeight) {
  struct Case {
    int textWidth;
    int width, lines;
    bool wrapped;
  } cases[] = {
      {100, 300, 1, false},  // short: the design width
      {213, 300, 1, false},  // up to 280 - x
      {214, 301, 1, false},  // beyond: label + x + 20
      {413, 500, 1, false},  // up to 480 - x
      {600, 500, 2, true},   // beyond: 500, wrapped at 413
      {900, 500, 3, true},
  };
  for (const auto& c : cases) {
    MsgLayoutInput in;
    in.textWidth = c.textWidth;
    const MsgLayout l = ComputeMsgLayout(in);
    EXPECT_EQ(l.width, c.width) << c.textWidth;
    EXPECT_EQ(l.lines, c.lines) << c.textWidth;
    EXPECT_EQ(l.wrapped, c.wrapped) << c.textWidth;
    if (c.wrapped) {
      EXPECT_EQ(l.labelWidth, 480 - kMsgLabelX);
    }
  }
  // The height checks start from one unwrapped line: wrapping must make the box taller, and a
  // shown details pane adds exactly 150.
  MsgLayoutInput one;
  one.textWidth = 100;
  MsgLayoutInput wrapped = one;
  wrapped.textWidth = 900;
  EXPECT_GT(ComputeMsgLayout(wrapped).height, ComputeMsgLayout(one).height);
  MsgLayoutInput details = one;
  details.details = true;
  details.detailsShown = true;
  EXPECT_EQ(ComputeMsgLayout(details).height, ComputeMsgLayout(one).height + 150);
}

// Buttons stand from the right: the rightmost ends 16 before the box's edge and each one to its
// left sits 8 before the next. Kind 0 has the left button alone there, kind 3 no centre button
// (-1), and kind 4 with details adds a centre and, leftmost, the details button.
TEST(MsgGeometry, ButtonsStandFromTheRightEdge) {
  MsgLayoutInput in;
  in.kind = 0;
  MsgLayout l = ComputeMsgLayout(in);
  EXPECT_EQ(l.leftButton + kMsgButtonWidth, l.width - 16);
  in.kind = 3;
  l = ComputeMsgLayout(in);
  EXPECT_EQ(l.rightButton + kMsgButtonWidth, l.width - 16);
  EXPECT_EQ(l.leftButton + kMsgButtonWidth + 8, l.rightButton);
  EXPECT_EQ(l.centreButton, -1);
  in.kind = 4;
  in.details = true;
  l = ComputeMsgLayout(in);
  EXPECT_EQ(l.centreButton + kMsgButtonWidth + 8, l.rightButton);
  EXPECT_EQ(l.leftButton + kMsgButtonWidth + 8, l.centreButton);
  EXPECT_EQ(l.detailsButton + kMsgDetailsButtonWidth + 8, l.leftButton);
}

// For kind 3 the reminder turns 1 into 10 and 3 into 30, while kind 4's button 1 gives 2 with the
// reminder set.
TEST(MsgGeometry, Results) {
  struct Case {
    int kind, button;
    bool remind;
    int result;
  } cases[] = {
      {0, 0, true, 1}, {1, 0, false, 1}, {2, 0, true, 1},  // one-button kinds always give 1
      {3, 0, false, 1}, {3, 0, true, 10}, {3, 2, false, 3}, {3, 2, true, 30},
      {4, 1, true, 2},  {5, 2, true, 30},
  };
  for (const auto& c : cases) EXPECT_EQ(MsgResultOf(c.kind, c.button, c.remind), c.result) << c.kind << "/" << c.button;
  EXPECT_STREQ(ButtonsOfKind(4).centre, "否(&N)");
  EXPECT_EQ(ButtonsOfKind(5).centre, nullptr);
}

class ViewConfigTest : public ::testing::Test {
 protected:
  // Converts the text from code page 65001 to 936 before writing, so the reader must decode the
  // file's bytes to give back the UTF-8 the tests compare.
  void Write(const std::string& utf8) {
    std::ofstream(prefix_.Host(path_), std::ios::binary) << platform::ConvertCodePage(utf8, 65001, 936);
  }
  platform::testing::TempPrefix prefix_;
  std::string path_ = "C:\\FormView.ini";
};

// Even keys that get defaults when the file exists (QuickDo1.png below) come back empty, and
// ReadInstallViewCfg reports failure.
TEST_F(ViewConfigTest, WithoutTheFileEveryValueIsEmptyDefaultsIncluded) {
  ViewCfg cfg(path_);
  EXPECT_EQ(cfg.InstallView().ImageQuickDoButton, "");
  EXPECT_EQ(cfg.InstallView().ImageQuickDoButtonOver, "");
  EXPECT_EQ(cfg.ZelUpdateView().SkinTitle, "");
  EXPECT_EQ(cfg.ReadKey("ImageInstallingTop3", ""), "");
  TInstallFrmView v;
  EXPECT_FALSE(TInstallViewCfgRead(path_).ReadInstallViewCfg(v));
}

// Values are trimmed and unset keys take defaults. The records are read once and keep what they
// first saw; ReadKey reads the file again and gives its fallback for an absent key.
TEST_F(ViewConfigTest, DefaultsTrimmingAndReadOnce) {
  Write("[InstallView]\r\nImageQuickTop=  头部.png  \r\nImageInstallingTop2=b.png\r\n"
        "[ZelUpdateView]\r\nSkinTitle= 诺瓦 升级 \r\n");
  ViewCfg cfg(path_);
  EXPECT_EQ(cfg.InstallView().ImageQuickTop, "头部.png");
  EXPECT_EQ(cfg.InstallView().ImageQuickDoButton, "QuickDo1.png");
  EXPECT_EQ(cfg.InstallView().ImageQuickDoButtonOver, "QuickDoOver1.png");
  EXPECT_EQ(cfg.ZelUpdateView().SkinTitle, "诺瓦 升级");
  // A change while running: the records keep what they read, a single key
  // sees the new value.
  Write("[InstallView]\r\nImageQuickTop=new.png\r\nImageInstallingTop2=c.png\r\n");
  EXPECT_EQ(cfg.InstallView().ImageQuickTop, "头部.png");
  EXPECT_EQ(cfg.ReadKey("ImageInstallingTop2"), "c.png");
  EXPECT_EQ(cfg.ReadKey("ImageInstallingTop9", "none"), "none");
}

// EnsureUiFont returns true only when it started the installer, with the program at
// Resource\\FONTINST.EXE under the setup folder and that folder, without its trailing backslash,
// as the second argument.
TEST(FontCheck, StartsTheFontInstallerOnlyWhenTheFontIsMissingAndTheFileExists) {
  struct Case {
    bool font, file, started;
  } cases[] = {{true, true, false}, {false, true, true}, {false, false, false}};
  for (const auto& c : cases) {
    std::string opened, folder;
    FontCheck check{[&](std::string_view family) { return c.font && family == "微软雅黑"; },
                    [&](std::string_view) { return c.file; },
                    [&](std::string_view file, std::string_view dir) {
                      opened = file;
                      folder = dir;
                      return true;
                    }};
    EXPECT_EQ(EnsureUiFont("C:\\Setup\\", check), c.started);
    EXPECT_EQ(opened, c.started ? "C:\\Setup\\Resource\\FONTINST.EXE" : "");
    EXPECT_EQ(folder, c.started ? "C:\\Setup\\Resource" : "");
  }
}

}  // namespace
}  // namespace install::ui
