#include "install/ui/wizard_rules.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

namespace install::ui {

std::string OperationWord(Operation operation) { return TermsOf(operation).word; }

// An empty package list would divide by zero; its one step is the whole bar.
int ProgressStep(int packageCount) { return packageCount > 0 ? 100 / packageCount : 100; }

int ClampPercent(int percent) { return std::clamp(percent, 0, 100); }

int BarFillWidth(int backWidth, int percent) { return backWidth * ClampPercent(percent) / 100; }

std::string ProgressText(Operation operation, int percent) {
  return fmt::sprintf("正在%s (%s)", OperationWord(operation), std::to_string(ClampPercent(percent)) + "%");
}

std::string HeaderPictureKey(int tick) {
  if (tick % 5 != 0) return {};
  return fmt::sprintf("ImageInstallingTop%s", std::to_string((tick / 5) % 6));
}

}  // namespace install::ui
