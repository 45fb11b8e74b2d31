/*
 * Suspends a coroutine for a delay that cancellation can cut short: the timer or onCancel,
 * whichever comes first, disarms the other and resumes the waiter.
 */
#include "async/timing.h"

#include "async/loop.h"

namespace kovra {

bool SleepAwaiter::await_ready() {
  if (cancel_.cancelled()) {
    cancelled_ = true;
    return true;
  }
  return false;
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
  handle_ = h;
  Clock& clock = Clock::get();
  clock_ = clock.serial();
  timer_ = clock.schedule(delay_, [this] {
    // Cleared first because onCancel takes zero to mean already fired; resuming comes last, as it
    // may end this awaiter's life.
    timer_ = 0;
    onCancel_.reset();
    handle_.resume();
  });
  onCancel_ = OnCancel(cancel_, &SleepAwaiter::onCancel, this);
}

void SleepAwaiter::onCancel(void* data) {
  auto* self = static_cast<SleepAwaiter*>(data);
  if (!self->timer_) return;  // already fired; the resumption is on its way
  Clock::cancelOn(self->clock_, self->timer_);
  self->timer_ = 0;
  self->cancelled_ = true;
  resumeLater(self->handle_);
}

void SleepAwaiter::await_resume() {
  if (cancelled_) throw Cancelled();
}

}  // namespace kovra
