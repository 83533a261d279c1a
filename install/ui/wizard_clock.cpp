/*
 * Supplies two UiClock implementations. QtClock wraps QTimer for repeating timers and
 * QTimer::singleShot for delayed calls. ManualClock shares a State with its timers: registered
 * timer records, pending delayed calls and the current millisecond. Each ManualTimer adds its
 * record on construction and removes it on destruction, and it holds the State by shared_ptr, so
 * it may outlive the clock. Advance steps time one millisecond at a time, running due delayed
 * calls first and then ticking due timers.
 */
#include "install/ui/wizard_clock.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace install::ui {

namespace {

class QtUiTimer : public UiTimer {
 public:
  explicit QtUiTimer(int ms) {
    timer_.setInterval(ms);
    // onTick is read when the timer fires, so it can be assigned after construction; the QTimer is
    // a member, so the connection ends with this object.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (onTick) onTick();
    });
  }
  void setInterval(int ms) override { timer_.setInterval(ms); }
  int interval() const override { return timer_.interval(); }
  void start() override { timer_.start(); }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

class QtClock : public UiClock {
 public:
  std::unique_ptr<UiTimer> NewTimer(int ms) override { return std::make_unique<QtUiTimer>(ms); }
  void After(int ms, QObject* context, std::function<void()> fn) override {
    // Qt drops the call if context is destroyed before it fires.
    QTimer::singleShot(ms, context, std::move(fn));
  }
};

}  // namespace

UiClock& RealClock() {
  static QtClock clock;
  return clock;
}

struct ManualClock::State {
  struct Timer {
    int interval = 0;
    bool active = false;
    // Absolute millisecond of the next tick; meaningful only while active.
    long long due = 0;
    // Lets Advance reach the timer's onTick from its record.
    UiTimer* owner = nullptr;
  };
  struct Delayed {
    long long due;
    // QPointer becomes null when the object is destroyed; hasContext separates "no context given"
    // (always run) from "context gone" (skip).
    QPointer<QObject> context;
    bool hasContext;
    std::function<void()> fn;
  };
  std::vector<Timer*> timers;
  std::vector<Delayed> delayed;
  long long now = 0;
};

namespace {

class ManualTimer : public UiTimer {
 public:
  ManualTimer(std::shared_ptr<ManualClock::State> s, int ms) : state_(std::move(s)) {
    t_.interval = ms;
    t_.owner = this;
    // Registers the address of its own member record, so that record must stay put for the timer's
    // life, as it does inside a heap-allocated timer.
    state_->timers.push_back(&t_);
  }
  // Removes the record so Advance never dereferences a destroyed timer.
  ~ManualTimer() override {
    auto& v = state_->timers;
    v.erase(std::remove(v.begin(), v.end(), &t_), v.end());
  }
  void setInterval(int ms) override {
    t_.interval = ms;
    // Changing the interval of a running timer restarts its countdown: at now 300,
    // setInterval(500) makes it due at 800.
    if (t_.active) t_.due = state_->now + ms;
  }
  int interval() const override { return t_.interval; }
  void start() override {
    t_.active = true;
    t_.due = state_->now + t_.interval;
  }
  // due is left as it is; start recomputes it from now.
  void stop() override { t_.active = false; }
  bool isActive() const override { return t_.active; }

 private:
  std::shared_ptr<ManualClock::State> state_;
  ManualClock::State::Timer t_;
};

}  // namespace

ManualClock::ManualClock() : state_(std::make_shared<State>()) {}
ManualClock::~ManualClock() = default;

std::unique_ptr<UiTimer> ManualClock::NewTimer(int ms) { return std::make_unique<ManualTimer>(state_, ms); }

void ManualClock::After(int ms, QObject* context, std::function<void()> fn) {
  state_->delayed.push_back({state_->now + ms, QPointer<QObject>(context), context != nullptr, std::move(fn)});
}

// Moves time forward one millisecond at a time so that timers started or
// changed by a tick are honoured in order.
void ManualClock::Advance(int ms) {
  for (int i = 0; i < ms; ++i) {
    ++state_->now;
    // now_ mirrors the shared count so now() can be read without the State type.
    now_ = state_->now;
    for (size_t k = 0; k < state_->delayed.size();) {
      // Each due call is moved out and erased before it runs, and the scan then restarts from the
      // front, because the call may add or remove delayed entries.
      if (state_->delayed[k].due <= state_->now) {
        auto d = std::move(state_->delayed[k]);
        state_->delayed.erase(state_->delayed.begin() + long(k));
        if (!d.hasContext || d.context) d.fn();
        k = 0;
        continue;
      }
      ++k;
    }
    const auto timers = state_->timers;  // a tick may create or destroy timers
    for (State::Timer* t : timers) {
      // Skips records whose timers were destroyed by an earlier tick in this same millisecond; the
      // copy still holds their pointers.
      if (std::find(state_->timers.begin(), state_->timers.end(), t) == state_->timers.end()) continue;
      if (t->active && t->due <= state_->now) {
        // The next due time is set before onTick, so a tick that stops or restarts its timer wins.
        // An interval of 0 counts as 1 ms so the timer fires once per millisecond; started at 0
        // with 1000, it fires at 1000, 2000 and so on.
        t->due = state_->now + std::max(1, t->interval);
        if (t->owner->onTick) t->owner->onTick();
      }
    }
  }
}

}  // namespace install::ui
