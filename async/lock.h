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
      if (lock_) std::exchange(lock_, nullptr)->unlock();
    }

   private:
    AsyncLock* lock_ = nullptr;
  };

  class Awaiter {
   public:
    // Holds its own reference to the token's cancellable: the token may be
    // borrowed from an owner that goes away (cancelling it) while we wait,
    // and await_resume still has to look at it.
    Awaiter(AsyncLock& l, const Cancel& c)
        : lock_(l), cancellable_(c.get() ? G_CANCELLABLE(g_object_ref(c.get())) : nullptr) {}
    Awaiter(const Awaiter&) = delete;
    ~Awaiter() {
      if (cancellable_) g_object_unref(cancellable_);
    }
    bool await_ready();
    void await_suspend(std::coroutine_handle<> h);
    Guard await_resume();

   private:
    friend class AsyncLock;
    static void onCancel(GCancellable*, gpointer self);
    AsyncLock& lock_;
    GCancellable* cancellable_;
    gulong handler_ = 0;
    std::coroutine_handle<> handle_;
    bool granted_ = false;
    bool cancelled_ = false;
  };

  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // co_await lock.lock(token) → Guard; waiters are served in arrival order.
  Awaiter lock(const Cancel& c) { return Awaiter(*this, c); }
  bool locked() const { return held_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  void unlock();
  bool held_ = false;
  std::list<Awaiter*> waiters_;
};

}  // namespace kovra
