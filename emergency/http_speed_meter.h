// Speed and remaining time of a running download, measured over windows of at
// least one second; tells when a progress event is due (more than 500 ms into
// a window), so that a fast transfer does not raise an event per read.
#pragma once

#include <cstdint>

namespace emergency {

class THttpSpeedMeter {
 public:
  // existing: bytes already in the file when the transfer started; total: the
  // announced size, 0 when unknown.
  THttpSpeedMeter(int64_t existing, int64_t total) : existing_(existing), total_(total) {}

  // Called before each read: opens a window when none is open.
  void BeforeRead(uint64_t nowMs);
  // Called after n > 0 bytes were read and written. Returns true when a
  // progress event is due.
  bool AfterRead(int64_t n, uint64_t nowMs);

  int64_t Received() const { return received_; }
  int64_t Speed() const { return speed_; }
  int64_t RemainTime() const { return remainTime_; }
  // The transfer restarted from byte 0 (the server ignored a range).
  void Restart(int64_t existing);

 private:
  int64_t existing_;
  int64_t total_;
  int64_t received_ = 0;
  bool windowOpen_ = false;
  uint64_t windowStart_ = 0;
  int64_t windowBytes_ = 0;
  int64_t speed_ = 0;
  int64_t remainTime_ = 0;
};

}  // namespace emergency
