/*
 * Runs callbacks after a delay, either from GLib timeouts or from a queue that moves only through
 * advance(). Live clocks are registered by serial, so the timer classes keep a serial and an id
 * instead of a pointer and can cancel after their clock is gone. They choose the clock when
 * started; installing another one does not move timers already running.
 */
#include "async/clock.h"

#include <glib.h>

namespace kovra {

namespace {
SystemClock& systemClock() {
  static SystemClock* c = new SystemClock;  // lives as long as the process
  return *c;
}
Clock* installed = nullptr;

std::unordered_map<std::uint64_t, Clock*>& liveClocks() {
  static auto* m = new std::unordered_map<std::uint64_t, Clock*>;  // outlives every clock
  return *m;
}
std::uint64_t nextSerial = 1;
}  // namespace

Clock::Clock() : serial_(nextSerial++) { liveClocks().emplace(serial_, this); }
Clock::~Clock() {
  liveClocks().erase(serial_);
  // Without this, get() would return a destroyed clock; now it falls back to the system clock.
  if (installed == this) installed = nullptr;
}

Clock* Clock::find(std::uint64_t serial) {
  auto it = liveClocks().find(serial);
  return it == liveClocks().end() ? nullptr : it->second;
}

void Clock::cancelOn(std::uint64_t serial, TimerId id) {
  // Timer ids start at 1, so 0 means that nothing is scheduled.
  if (!id) return;
  if (Clock* c = find(serial)) c->cancelTimer(id);
}

Clock& Clock::get() { return installed ? *installed : systemClock(); }
void Clock::install(Clock* c) { installed = c; }

struct SystemClock::Pending {
  SystemClock* owner;
  TimerId id;
  std::function<void()> fn;
};

SystemClock::~SystemClock() {
  for (auto& [id, source] : sources_) g_source_remove(source);
}

Ms SystemClock::now() const { return Ms(g_get_monotonic_time() / 1000); }
std::int64_t SystemClock::epochMs() const { return g_get_real_time() / 1000; }

int SystemClock::fire(void* data) {
  auto* p = static_cast<Pending*>(data);
  // Forgotten before the callback runs, so cancelling this id from inside it finds nothing and
  // leaves the source being dispatched alone.
  p->owner->sources_.erase(p->id);
  auto fn = std::move(p->fn);
  fn();
  return G_SOURCE_REMOVE;
}

Clock::TimerId SystemClock::schedule(Ms delay, std::function<void()> fn) {
  TimerId id = next_++;
  auto* p = new Pending{this, id, std::move(fn)};
  guint ms = delay.count() < 0 ? 0 : guint(delay.count());
  guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &SystemClock::fire, p,
                                    [](gpointer d) { delete static_cast<Pending*>(d); });
  sources_[id] = source;
  return id;
}

void SystemClock::cancelTimer(TimerId id) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  g_source_remove(it->second);
  sources_.erase(it);
}

ManualClock::ManualClock(std::int64_t epochMs) : epoch_(epochMs) {}

Clock::TimerId ManualClock::schedule(Ms delay, std::function<void()> fn) {
  TimerId id = next_++;
  // A negative delay counts as zero, yet the callback still waits for advance().
  Ms due = now_ + (delay.count() < 0 ? Ms(0) : delay);
  timers_.emplace(std::make_pair(due, id), std::move(fn));
  due_[id] = due;
  return id;
}

void ManualClock::cancelTimer(TimerId id) {
  auto it = due_.find(id);
  if (it == due_.end()) return;
  timers_.erase({it->second, id});
  due_.erase(it);
}

void ManualClock::advance(Ms by) {
  const Ms target = now_ + by;
  // Each timer sees its own due time as now(). From 0, with timers due at 10 and 30, advance(20)
  // fires the first at 10; if that schedules another 5 later, it fires at 15. Time ends at 20 and
  // nextDue() gives 10.
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto node = timers_.extract(timers_.begin());
    due_.erase(node.key().second);
    now_ = node.key().first;
    node.mapped()();
  }
  now_ = target;
}

std::optional<Ms> ManualClock::nextDue() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first - now_;
}

void Timer::start(Ms delay, std::function<void()> fn) {
  stop();
  Clock& clock = Clock::get();
  clock_ = clock.serial();
  id_ = clock.schedule(delay, [this, fn = std::move(fn)] {
    // Cleared first, so active() is false inside the callback and a start() made there is not
    // undone afterwards.
    id_ = 0;
    fn();
  });
}

void Timer::stop() {
  Clock::cancelOn(clock_, id_);
  id_ = 0;
}

struct PeriodicTimer::State {
  std::uint64_t clock;
  Ms interval;
  std::function<void()> fn;
  Clock::TimerId id = 0;
  bool stopped = false;
};

void PeriodicTimer::arm(const std::shared_ptr<State>& s) {
  // Weak, so a scheduled tick does not keep a dropped timer's state alive.
  std::weak_ptr<State> weak = s;
  Clock* clock = Clock::find(s->clock);
  if (!clock) return;
  s->id = clock->schedule(s->interval, [weak] {
    auto st = weak.lock();
    if (!st || st->stopped) return;
    st->id = 0;
    arm(st);  // next tick is scheduled first so the callback may stop the timer
    auto fn = st->fn;
    fn();
  });
}

void PeriodicTimer::start(Ms interval, std::function<void()> fn) {
  stop();
  state_ = std::make_shared<State>(State{Clock::get().serial(), interval, std::move(fn)});
  arm(state_);
}

void PeriodicTimer::stop() {
  if (!state_) return;
  state_->stopped = true;
  // Called from within the callback, this cancels the next tick, whose id arm() has already
  // stored.
  Clock::cancelOn(state_->clock, state_->id);
  state_.reset();
}

}  // namespace kovra
