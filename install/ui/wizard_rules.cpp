#include "install/ui/wizard_rules.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

namespace install::ui {

namespace {

struct OperationRow {
  const char* word;
  uint8_t kind;
};
constexpr OperationRow kOperations[] = {
    {"安装", 1},
    {"修复", 1},
    {"卸载", 2},
    {"未知", 0},
};

const OperationRow& RowOf(int operation) {
  return kOperations[operation >= 0 && operation < 4 ? operation : kOpUnknown];
}

}  // namespace

std::string OperationWord(int operation) { return RowOf(operation).word; }
uint8_t HandlerKindOf(int operation) { return RowOf(operation).kind; }

bool IsLockedRow(const TInstallInfo& row) { return !row.installed && (row.mandatory || row.type == "1"); }

RowCheck InitialRowCheck(const TInstallInfo& row) {
  if (row.installed) return RowCheck::kUnchecked;
  if (row.type == "1" || row.mandatory) return RowCheck::kCheckedLocked;
  return row.counted ? RowCheck::kChecked : RowCheck::kUnchecked;
}

double RequiredSpaceMB(const std::vector<const TInstallInfo*>& selection, const std::vector<const TInstallInfo*>& all) {
  const auto& rows = selection.empty() ? all : selection;
  double mb = 0;
  for (const TInstallInfo* row : rows) {
    if ((row->counted || row->mandatory) && !row->installed)
      mb += 4 * std::nearbyint(double(row->size) / 1048576.0);
  }
  return mb;
}

std::string ShortestDecimal(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) return fmt::format("{}", static_cast<long long>(value));
  return fmt::format("{}", value);
}

std::string SpaceText(double requiredMB, double freeGB) {
  return fmt::sprintf("所需空间：%s (可用空间：%s)", ShortestDecimal(requiredMB) + "M", ShortestDecimal(freeGB) + "G");
}

bool SpaceTooSmall(double requiredMB, double freeGB) { return requiredMB > freeGB * 1024; }

// An empty package list would divide by zero; its one step is the whole bar.
int ProgressStep(int packageCount) { return packageCount > 0 ? 100 / packageCount : 100; }

int ClampPercent(int percent) { return std::clamp(percent, 0, 100); }

int BarFillWidth(int backWidth, int percent) { return backWidth * ClampPercent(percent) / 100; }

std::string ProgressText(int operation, int percent) {
  return fmt::sprintf("正在%s (%s)", OperationWord(operation), std::to_string(ClampPercent(percent)) + "%");
}

std::string HeaderPictureKey(int tick) {
  if (tick % 5 != 0) return {};
  return fmt::sprintf("ImageInstallingTop%s", std::to_string((tick / 5) % 6));
}

}  // namespace install::ui
