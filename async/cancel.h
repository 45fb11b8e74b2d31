// Cancellation: a source that can cancel, tokens that can only look.
//
//   CancelSource src;                 // move-only; the one place that cancels
//   co_await fetch(src.token());      // Cancel: copyable, taken by value
//   src.cancel();                     // every token of it now reads cancelled
//
// A `Cancel` token holds its own reference to the underlying GCancellable, so
// a coroutine may keep its token (and look at it after any resumption) no
// matter what happened to the source meanwhile. A default-constructed token is
// never cancelled.
//
// `CancelSource(parent)` makes a source that is cancelled together with the
// parent token and can also be cancelled on its own: that is how a time limit
// or a race stops just its own part of the work.
//
// `OnCancel` is the one way to be told of a cancellation: it keeps a reference
// to the cancellable, connects the callback, and disconnects it when it goes.
#pragma once

#include <gio/gio.h>

#include <utility>

namespace kovra {

class Cancel {
 public:
  // A token that is never cancelled.
  Cancel() = default;
  Cancel(const Cancel& o) : c_(o.c_ ? G_CANCELLABLE(g_object_ref(o.c_)) : nullptr) {}
  Cancel(Cancel&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Cancel& operator=(Cancel o) noexcept {
    std::swap(c_, o.c_);
    return *this;
  }
  ~Cancel() {
    if (c_) g_object_unref(c_);
  }

  bool cancelled() const { return c_ && g_cancellable_is_cancelled(c_); }
  // Throws Cancelled when the token has been cancelled.
  void throwIfCancelled() const;

  // For GIO calls; nullptr for a token that is never cancelled.
  GCancellable* get() const { return c_; }

 private:
  friend class CancelSource;
  explicit Cancel(GCancellable* adopt) : c_(adopt) {}
  GCancellable* c_ = nullptr;
};

// Calls `fn(data)` once when the token is cancelled, from inside the
// cancellation (so `fn` must not resume coroutines directly: see
// resumeLater). Disconnects when destroyed or reset; after that `fn` is never
// called. Nothing happens for a token that is never cancelled.
class OnCancel {
 public:
  using Fn = void (*)(void* data);

  OnCancel() = default;
  OnCancel(const Cancel& token, Fn fn, void* data);
  OnCancel(OnCancel&& o) noexcept
      : c_(std::exchange(o.c_, nullptr)),
        handler_(std::exchange(o.handler_, 0)),
        thunk_(std::exchange(o.thunk_, nullptr)) {}
  OnCancel& operator=(OnCancel&& o) noexcept {
    if (this != &o) {
      reset();
      c_ = std::exchange(o.c_, nullptr);
      handler_ = std::exchange(o.handler_, 0);
      thunk_ = std::exchange(o.thunk_, nullptr);
    }
    return *this;
  }
  OnCancel(const OnCancel&) = delete;
  OnCancel& operator=(const OnCancel&) = delete;
  ~OnCancel() { reset(); }

  void reset() noexcept;

 private:
  struct Thunk;
  GCancellable* c_ = nullptr;
  gulong handler_ = 0;
  Thunk* thunk_ = nullptr;
};

class CancelSource {
 public:
  // A fresh source.
  CancelSource();
  // A source cancelled together with `parent` (at once when it already is).
  explicit CancelSource(const Cancel& parent);
  CancelSource(CancelSource&&) noexcept = default;
  CancelSource& operator=(CancelSource&& o) noexcept = default;
  CancelSource(const CancelSource&) = delete;
  CancelSource& operator=(const CancelSource&) = delete;
  // Does not cancel: tokens already handed out simply stay as they are.
  ~CancelSource() = default;

  Cancel token() const { return token_; }
  void cancel() const;
  bool cancelled() const { return token_.cancelled(); }

 private:
  Cancel token_;
  OnCancel link_;
};

}  // namespace kovra
