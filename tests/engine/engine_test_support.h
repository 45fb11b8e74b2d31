// Helpers for the tests of the main connection: virtual time that moves on by
// itself for the short pauses, and the per-test engine set-up.
#pragma once

#include <glib.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "async/async.h"
#include "test_support.h"

namespace kovra::test {

// Runs the main loop until `done`, at most `limit` of real time. When the
// loop has had nothing to do for a moment and the next timer on `clock` is
// due within `autoStep`, virtual time jumps to it: the engine's short pauses
// (300 ms, 2 s) pass by themselves, longer limits only when a test advances.
inline bool pump(const std::function<bool()>& done, ManualClock& clock,
                 Ms autoStep = Ms(2000), std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  using C = std::chrono::steady_clock;
  const auto deadline = C::now() + limit;
  auto idleSince = C::now();
  while (!done()) {
    if (C::now() > deadline) return false;
    if (g_main_context_iteration(nullptr, FALSE)) {
      idleSince = C::now();
      continue;
    }
    auto due = clock.nextDue();
    if (due && *due <= autoStep && C::now() - idleSince > std::chrono::milliseconds(40)) {
      clock.advance(*due);
      idleSince = C::now();
      continue;
    }
    waitFor(done, std::chrono::milliseconds(5));
  }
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
