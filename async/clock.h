// Time for the whole program goes through a Clock so that tests can run the
// long waits (20 s core start, 45 s health check, 3600 s refresh …) on a
// manual clock instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace kovra {

using Ms = std::chrono::milliseconds;

class Clock {
 public:
  using TimerId = std::uint64_t;
  Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock();

  // Every clock has a serial number that is never reused. Whatever keeps a
  // timer id keeps the serial too, and cancels through find(): a test's
  // clock can go away while a request scheduled on it is still in flight.
  std::uint64_t serial() const { return serial_; }
  // The live clock with this serial, or nullptr once it has been destroyed.
  static Clock* find(std::uint64_t serial);
  // Cancels `id` on the clock with `serial` if that clock still exists.
  static void cancelOn(std::uint64_t serial, TimerId id);

  // Monotonic time, only meaningful as a difference.
  virtual Ms now() const = 0;
  // Wall clock, milliseconds since the epoch.
  virtual std::int64_t epochMs() const = 0;
  // Runs `fn` once on the main loop after `delay`. Never calls it before
  // returning.
  virtual TimerId schedule(Ms delay, std::function<void()> fn) = 0;
  // Stops a timer that has not fired yet; harmless otherwise.
  virtual void cancelTimer(TimerId id) = 0;

  // The process-wide clock: the system clock unless a test installed another.
  static Clock& get();
  // Installs `c` (not owned) as the process-wide clock; nullptr restores the
  // system clock.
  static void install(Clock* c);

 private:
  std::uint64_t serial_;
};

// GLib timeout sources on the default main context.
class SystemClock final : public Clock {
 public:
  ~SystemClock() override;
  Ms now() const override;
  std::int64_t epochMs() const override;
  TimerId schedule(Ms delay, std::function<void()> fn) override;
  void cancelTimer(TimerId id) override;

 private:
  struct Pending;
  static int fire(void* data);
  std::unordered_map<TimerId, unsigned> sources_;
  TimerId next_ = 1;
};

// A clock that moves only when the test says so. Timers fire, in order of
// their due time, inside advance(); a timer scheduled by a firing timer fires
// in the same advance() if it falls due within it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t epochMs = 1'700'000'000'000);
  Ms now() const override { return now_; }
  std::int64_t epochMs() const override { return epoch_ + now_.count(); }
  TimerId schedule(Ms delay, std::function<void()> fn) override;
  void cancelTimer(TimerId id) override;

  void advance(Ms by);
  void setEpochMs(std::int64_t ms) { epoch_ = ms - now_.count(); }
  std::size_t pendingTimers() const { return timers_.size(); }
  // Time until the next timer is due, or none.
  std::optional<Ms> nextDue() const;

 private:
  Ms now_{0};
  std::int64_t epoch_;
  TimerId next_ = 1;
  // (due, id) → callback; ids rise, so equal due times keep their order.
  std::map<std::pair<Ms, TimerId>, std::function<void()>> timers_;
  std::unordered_map<TimerId, Ms> due_;
};

// Installs a ManualClock for the lifetime of the object (tests).
class ManualClockScope {
 public:
  ManualClockScope() { Clock::install(&clock); }
  ~ManualClockScope() { Clock::install(nullptr); }
  ManualClock clock;
};

// A one-shot timer owned by an object; stops when destroyed.
class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { stop(); }
  void start(Ms delay, std::function<void()> fn);
  void stop();
  bool active() const { return id_ != 0; }

 private:
  std::uint64_t clock_ = 0;
  Clock::TimerId id_ = 0;
};

// Calls `fn` every `interval` until stopped or destroyed.
class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  ~PeriodicTimer() { stop(); }
  void start(Ms interval, std::function<void()> fn);
  void stop();
  bool active() const { return state_ != nullptr; }

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
};

}  // namespace kovra
