// AsyncLock: a first-come, first-served lock for coroutines.
#pragma once

#include <coroutine>
#include <list>
#include <utility>

#include "async/cancel.h"

namespace kovra {

class AsyncLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncLock* l) : lock_(l) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        lock_ = std::exchange(o.lock_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      // lock_ is emptied before unlock runs, so releasing twice, or releasing by hand before the
      // destructor, unlocks once.
      if (lock_) std::exchange(lock_, nullptr)->unlock();
    }

   private:
    AsyncLock* lock_ = nullptr;
  };

  class Awaiter {
   public:
    Awaiter(AsyncLock& l, Cancel c) : lock_(l), cancel_(std::move(c)) {}
    // The queue and onCancel both hold this object's raw address, so it must stay in place until
    // it resumes.
    Awaiter(const Awaiter&) = delete;
    bool await_ready();
    void await_suspend(std::coroutine_handle<> h);
    Guard await_resume();

   private:
    friend class AsyncLock;
    static void onCancel(void* self);
    AsyncLock& lock_;
    Cancel cancel_;
    OnCancel onCancel_;
    std::coroutine_handle<> handle_;
    // Set when the lock is handed over, before the waiter resumes; a cancellation arriving in
    // between sees it and leaves the grant alone.
    bool granted_ = false;
    bool cancelled_ = false;
  };

  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // co_await lock.lock(token) → Guard; waiters are served in arrival order.
  Awaiter lock(Cancel c) { return Awaiter(*this, std::move(c)); }
  bool locked() const { return held_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  void unlock();
  // Stays true while unlock passes the lock to a waiter, so a newcomer in that gap has to queue.
  bool held_ = false;
  std::list<Awaiter*> waiters_;
};

}  // namespace kovra
