// Helpers for the tests of the main connection: running the loop while
// virtual time stands still, walking through an expected pause, and the
// per-test engine set-up.
#pragma once

#include <glib.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "async/async.h"
#include "test_support.h"

namespace kovra::test {

// Runs the main loop until `done`, at most `limit` of real time. Virtual
// time stands still meanwhile: the engine's pauses and limits on the manual
// clock pass only where the test moves it (advanceWhenArmed, or the clock
// itself), never because real I/O kept the loop idle for a moment.
inline bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return waitFor(done, limit);
}

// Whether the next timer is due exactly `pause` from now: while virtual
// time stands still, a pause the code has just begun.
inline bool pauseArmed(const ManualClock& clock, Ms pause) { return clock.nextDue() == pause; }

// Runs the main loop until the next timer is due exactly `pause` from now,
// then lets that much virtual time pass. A test walks through a pause it
// expects (the pre-flight's 300 ms, the retry's 2 s) this way, at the step it
// means; the limits armed meanwhile are longer and stay where they are.
inline bool advanceWhenArmed(ManualClock& clock, Ms pause,
                             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  if (!waitFor([&] { return pauseArmed(clock, pause); }, limit)) return false;
  clock.advance(pause);
  return true;
}

// Starts `t` now; the result appears in the returned slot once it ends.
template <class T>
struct Running {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

template <class T>
detail::Detached runInto(Task<T> t, Running<T>& r) {
  try {
    r.value.emplace(co_await t);
  } catch (...) {
    r.error = std::current_exception();
  }
  r.done = true;
}

inline detail::Detached runInto(Task<void> t, Running<bool>& r) {
  try {
    co_await t;
    r.value = true;
  } catch (...) {
    r.error = std::current_exception();
  }
  r.done = true;
}

}  // namespace kovra::test
