// Cancel: a move-only cancellation token over a GCancellable.
//
// Every I/O call takes one. `child()` makes a token that is cancelled when its
// parent is (and can be cancelled on its own), which is how a time limit or a
// race stops just its own part of the work.
#pragma once

#include <gio/gio.h>

namespace kovra {

class Cancel {
 public:
  Cancel();
  Cancel(Cancel&& o) noexcept;
  Cancel& operator=(Cancel&& o) noexcept;
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;
  ~Cancel();

  // A new token cancelled together with this one.
  Cancel child() const;

  void cancel() const;
  bool cancelled() const;
  // Throws Cancelled when the token has been cancelled.
  void throwIfCancelled() const;

  GCancellable* get() const { return c_; }

 private:
  void release() noexcept;
  GCancellable* c_ = nullptr;
  GCancellable* parent_ = nullptr;
  gulong handler_ = 0;
};

// Disconnects a handler from a cancellable unless the cancellable has already
// been cancelled: then the handler has run (or is running, possibly further up
// this very stack, where g_cancellable_disconnect would wait for itself), and
// it will never run again.
void disconnectCancel(GCancellable* c, gulong handler);

}  // namespace kovra
