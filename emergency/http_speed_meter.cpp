/*
 * Measures a download's speed and remaining time over windows of at least one second. BeforeRead
 * opens a window when none is open. AfterRead adds the bytes and, once 1000 ms have passed, sets
 * both values and closes the window, so the next BeforeRead opens a new one.
 */
#include "emergency/http_speed_meter.h"

#include <cmath>

namespace emergency {
namespace {

// Nearest integer, halves to even.
int64_t RoundHalfEven(double value) {
  const double floor = std::floor(value);
  const double diff = value - floor;
  if (diff > 0.5) return static_cast<int64_t>(floor) + 1;
  if (diff < 0.5) return static_cast<int64_t>(floor);
  const auto f = static_cast<int64_t>(floor);
  return (f % 2 == 0) ? f : f + 1;
}

}  // namespace

void THttpSpeedMeter::BeforeRead(uint64_t nowMs) {
  if (windowOpen_) return;
  windowOpen_ = true;
  windowStart_ = nowMs;
  windowBytes_ = 0;
}

bool THttpSpeedMeter::AfterRead(int64_t n, uint64_t nowMs) {
  received_ += n;
  windowBytes_ += n;
  const uint64_t elapsed = nowMs - windowStart_;
  if (elapsed >= 1000) {
    // Bytes per second over the window: 1500 bytes in 1200 ms gives 1250. RoundHalfEven turns 2.5
    // into 2 and 3.5 into 4.
    speed_ = RoundHalfEven(static_cast<double>(windowBytes_) * 1000.0 / static_cast<double>(elapsed));
    if (total_ > 0 && existing_ + received_ <= total_) {
      const double left = static_cast<double>(total_ - existing_ - received_);
      remainTime_ = RoundHalfEven(left / static_cast<double>(windowBytes_) * static_cast<double>(elapsed));
    } else {
      remainTime_ = -1;
    }
    windowOpen_ = false;
  }
  return elapsed > 500;
}

void THttpSpeedMeter::Restart(int64_t existing) {
  existing_ = existing;
  received_ = 0;
  windowBytes_ = 0;
}

}  // namespace emergency
