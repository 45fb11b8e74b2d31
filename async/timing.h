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
  SleepAwaiter(Ms delay, Cancel c) : delay_(delay), cancel_(std::move(c)) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  bool await_ready();
  void await_suspend(std::coroutine_handle<> h);
  void await_resume();

 private:
  static void onCancel(void* self);
  Ms delay_;
  Cancel cancel_;
  OnCancel onCancel_;
  std::uint64_t clock_ = 0;
  Clock::TimerId timer_ = 0;
  bool cancelled_ = false;
  std::coroutine_handle<> handle_;
};

// Resumes after `delay` on the process-wide clock; throws Cancelled when the
// token is cancelled first.
inline SleepAwaiter sleep(Ms delay, Cancel c) { return SleepAwaiter(delay, std::move(c)); }

// Runs `make(token)` under a time limit. `make` gets a token cancelled with
// `parent` or at the limit, and must pass it to its I/O. When the limit passes first, the child is
// cancelled, the operation is awaited until it has really stopped, and
// TimedOut is thrown (with `what` as its message). When the parent is
// cancelled, Cancelled is thrown as usual.
template <class Make>
auto withTimeout(Ms limit, Cancel parent, Make make, std::string what = "timed out")
    -> decltype(make(std::declval<Cancel>())) {
  using T = typename decltype(make(std::declval<Cancel>()))::value_type;
  CancelSource child(parent);
  bool expired = false;
  Timer timer;
  timer.start(limit, [&expired, &child] {
    expired = true;
    child.cancel();
  });
  auto task = make(child.token());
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
