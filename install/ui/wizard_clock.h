// Every timer and wait of the window front end comes from one clock, so that
// tests can run the pages' timers (1000, 500 and 100 ms, the 2-second wait
// before the finish page, the balloon's 50 and 5 seconds) without sleeping.
#pragma once

#include <functional>
#include <memory>

class QObject;

namespace install::ui {

class UiTimer {
 public:
  virtual ~UiTimer() = default;
  virtual void setInterval(int ms) = 0;
  virtual int interval() const = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  std::function<void()> onTick;
};

class UiClock {
 public:
  virtual ~UiClock() = default;
  virtual std::unique_ptr<UiTimer> NewTimer(int intervalMs) = 0;
  // Runs fn once after ms milliseconds, unless context is destroyed first.
  virtual void After(int ms, QObject* context, std::function<void()> fn) = 0;
};

// Qt's timers.
UiClock& RealClock();

// A clock that moves only when told: Advance(ms) fires every timer and delayed
// call that falls due, in time order.
class ManualClock : public UiClock {
 public:
  ManualClock();
  ~ManualClock() override;
  std::unique_ptr<UiTimer> NewTimer(int intervalMs) override;
  void After(int ms, QObject* context, std::function<void()> fn) override;
  void Advance(int ms);
  long long now() const { return now_; }

  struct State;

 private:
  std::shared_ptr<State> state_;
  long long now_ = 0;
};

}  // namespace install::ui
