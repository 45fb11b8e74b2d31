#include "async/lock.h"

#include <algorithm>

#include "async/errors.h"
#include "async/loop.h"

namespace kovra {

bool AsyncLock::Awaiter::await_ready() {
  if (cancel_.cancelled()) {
    cancelled_ = true;
    return true;
  }
  if (!lock_.held_ && lock_.waiters_.empty()) {
    lock_.held_ = true;
    granted_ = true;
    return true;
  }
  return false;
}

void AsyncLock::Awaiter::await_suspend(std::coroutine_handle<> h) {
  handle_ = h;
  lock_.waiters_.push_back(this);
  onCancel_ = OnCancel(cancel_, &Awaiter::onCancel, this);
}

void AsyncLock::Awaiter::onCancel(void* data) {
  auto* self = static_cast<Awaiter*>(data);
  if (self->granted_) return;  // the lock is already on its way to us
  auto& w = self->lock_.waiters_;
  w.erase(std::find(w.begin(), w.end(), self));
  self->cancelled_ = true;
  resumeLater(self->handle_);
}

AsyncLock::Guard AsyncLock::Awaiter::await_resume() {
  onCancel_.reset();
  if (cancelled_) throw Cancelled();
  return Guard(&lock_);
}

void AsyncLock::unlock() {
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  // Ownership passes straight to the next waiter, which resumes from the main
  // loop rather than inside whoever released the lock.
  Awaiter* next = waiters_.front();
  waiters_.pop_front();
  next->granted_ = true;
  resumeLater(next->handle_);
}

}  // namespace kovra
