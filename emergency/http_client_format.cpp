// Speed and remaining-time texts of the download progress.
#include <array>
#include <cstdint>
#include <string>

#include <fmt/printf.h>

#include "emergency/http_client.h"

namespace emergency {

std::string FormatSpeed(int64_t bytesPerSecond) {
  if (bytesPerSecond < 0) return "--";
  static constexpr std::array<const char*, 6> kUnits = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytesPerSecond);
  size_t unit = 0;
  // Divides only while above 1024, so exactly 1024 prints "1024.00B/S" and 1536 prints "1.50KB/S".
  // Values stop growing at PB.
  while (value > 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  return fmt::sprintf("%.2f%s/S", value, kUnits[unit]);
}

std::string FormatRemainTime(int64_t milliseconds) {
  if (milliseconds < 0) return "--:--:--";
  const int64_t seconds = milliseconds / 1000;
  const int64_t days = seconds / 86400;
  if (days >= 1000) return "大于999天...";
  // Only whole days are shown once there is at least one day: 90000000 ms is 90000 s, which is 1
  // day.
  if (days >= 1) return fmt::sprintf("%d天 ", days);
  const int64_t rest = seconds % 86400;
  return fmt::sprintf("%02d:%02d:%02d", rest / 3600, rest % 3600 / 60, rest % 60);
}

}  // namespace emergency
