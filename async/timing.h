// Waiting: sleep and time limits, on the process-wide Clock.
#pragma once

#include <coroutine>
#include <string>
#include <type_traits>

#include "async/cancel.h"
#include "async/clock.h"
#include "async/errors.h"
#include "async/task.h"

namespace kovra {

class SleepAwaiter {
 public:
  // Holds its own reference to the token's cancellable, which the timer
  // still looks at when it fires even if the token itself is gone by then.
  SleepAwaiter(Ms delay, const Cancel& c)
      : delay_(delay), cancellable_(c.get() ? G_CANCELLABLE(g_object_ref(c.get())) : nullptr) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  ~SleepAwaiter() {
    if (cancellable_) g_object_unref(cancellable_);
  }
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  bool await_ready();
  void await_suspend(std::coroutine_handle<> h);
  void await_resume();

 private:
  static void onCancel(GCancellable*, gpointer self);
  Ms delay_;
  GCancellable* cancellable_;
  Clock* clock_ = nullptr;
  Clock::TimerId timer_ = 0;
  gulong handler_ = 0;
  bool cancelled_ = false;
  std::coroutine_handle<> handle_;
};

// Resumes after `delay` on the process-wide clock; throws Cancelled when the
// token is cancelled first.
inline SleepAwaiter sleep(Ms delay, const Cancel& c) { return SleepAwaiter(delay, c); }

// Runs `make(token)` under a time limit. `make` gets a child of `parent` and
// must pass it to its I/O. When the limit passes first, the child is
// cancelled, the operation is awaited until it has really stopped, and
// TimedOut is thrown (with `what` as its message). When the parent is
// cancelled, Cancelled is thrown as usual.
template <class Make>
auto withTimeout(Ms limit, const Cancel& parent, Make make, std::string what = "timed out")
    -> decltype(make(std::declval<const Cancel&>())) {
  using T = typename decltype(make(std::declval<const Cancel&>()))::value_type;
  Cancel child = parent.child();
  bool expired = false;
  Timer timer;
  timer.start(limit, [&expired, &child] {
    expired = true;
    child.cancel();
  });
  auto task = make(child);
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      co_return;
    } else {
      co_return co_await task;
    }
  } catch (...) {
    if (expired && !parent.cancelled()) throw TimedOut(what);
    throw;
  }
}

}  // namespace kovra
