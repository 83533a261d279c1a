// Rules of the wizard pages that need no widget: the pages' operation codes
// and the progress arithmetic. What an operation takes and what refuses it
// are the setup session's (install/core/setup_session.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/core/setup_session.h"

namespace install::ui {

// The operation of the pages: 0 install, 1 repair, 2 uninstall, 3 not decided.
enum WizardOperation : int { kOpInstall = 0, kOpRepair = 1, kOpUninstall = 2, kOpUnknown = 3 };

// "安装", "修复", "卸载", "未知".
std::string OperationWord(int operation);
// The session's operation of a page's code (an install while not decided).
Operation SessionOperationOf(int operation);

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
