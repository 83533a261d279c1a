// Rules of the wizard pages that need no widget: the operation words, the
// custom list's check and lock rules, the required-space arithmetic and its
// text, and the progress arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace install::ui {

// The operation of the pages: 0 install, 1 repair, 2 uninstall, 3 not decided.
enum WizardOperation : int { kOpInstall = 0, kOpRepair = 1, kOpUninstall = 2, kOpUnknown = 3 };

// "安装", "修复", "卸载", "未知".
std::string OperationWord(int operation);
// The handler kind an operation needs: 1 for install and repair, 2 for
// uninstall, 0 for none.
uint8_t HandlerKindOf(int operation);

// One row of the custom product list.
struct TInstallInfo {
  std::string code;
  int64_t size = 0;  // bytes
  bool installed = false;
  std::string name;
  std::string nameCopy;
  std::string type;
  bool mandatory = false;
  bool counted = false;
  bool visible = true;
};

enum class RowCheck { kUnchecked, kChecked, kCheckedLocked };

// A row that may not be unchecked: not installed, and mandatory or of type "1"
// (a base product).
bool IsLockedRow(const TInstallInfo& row);
// The check state a row gets when it is first shown.
RowCheck InitialRowCheck(const TInstallInfo& row);

// Required megabytes: over the selected rows (all rows when nothing is
// selected), those counted or mandatory and not installed, 4 × their size in
// whole megabytes (rounded half to even, as the platform's Round does).
double RequiredSpaceMB(const std::vector<const TInstallInfo*>& selection, const std::vector<const TInstallInfo*>& all);
// The shortest decimal form of a number ("48", "12.5", "0.35").
std::string ShortestDecimal(double value);
// "所需空间：48M (可用空间：12.5G)".
std::string SpaceText(double requiredMB, double freeGB);
// Whether the required space exceeds the free space.
bool SpaceTooSmall(double requiredMB, double freeGB);

// Progress: the step per package (100 / count, truncated; 100 when there is
// no package), the bar's fill width and the status text "正在安装 (40%)".
int ProgressStep(int packageCount);
int ClampPercent(int percent);
int BarFillWidth(int backWidth, int percent);
std::string ProgressText(int operation, int percent);
// The view key of the progress header for a picture-timer tick count, or ""
// when the picture stays (only every fifth tick changes it).
std::string HeaderPictureKey(int tick);

}  // namespace install::ui
