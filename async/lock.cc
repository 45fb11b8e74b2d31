#include "async/lock.h"

#include <algorithm>

#include "async/errors.h"
#include "async/loop.h"

namespace kovra {

bool AsyncLock::Awaiter::await_ready() {
  if (cancellable_ && g_cancellable_is_cancelled(cancellable_)) {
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
  if (cancellable_) handler_ = g_cancellable_connect(cancellable_, G_CALLBACK(onCancel), this, nullptr);
}

void AsyncLock::Awaiter::onCancel(GCancellable*, gpointer data) {
  auto* self = static_cast<Awaiter*>(data);
  if (self->granted_) return;  // the lock is already on its way to us
  auto& w = self->lock_.waiters_;
  w.erase(std::find(w.begin(), w.end(), self));
  self->cancelled_ = true;
  resumeLater(self->handle_);
}

AsyncLock::Guard AsyncLock::Awaiter::await_resume() {
  disconnectCancel(cancellable_, handler_);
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
