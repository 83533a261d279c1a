// Rules of the wizard pages that need no widget: the words of an operation
// and the progress arithmetic. What an operation takes and what refuses it
// are the setup session's (install/core/setup_session.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/core/setup_session.h"

namespace install::ui {

// "安装", "修复", "卸载": the pages speak of the session's operation.
std::string OperationWord(Operation operation);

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
std::string ProgressText(Operation operation, int percent);
// The view key of the progress header for a picture-timer tick count, or ""
// when the picture stays (only every fifth tick changes it).
std::string HeaderPictureKey(int tick);

}  // namespace install::ui
