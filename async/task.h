// Task<T>: the lazy coroutine type every asynchronous operation returns.
//
// A Task does nothing until it is awaited; awaiting it runs it to its first
// suspension and resumes the awaiting coroutine when it finishes (symmetric
// transfer, so long chains of tasks don't grow the stack). An exception thrown
// inside is stored and rethrown at the co_await.
//
// Frames are only ever destroyed once they have finished. A Task that is
// destroyed while its coroutine is suspended is a bug in the caller (the frame
// would be resumed later by a GIO callback); we log it and leak the frame
// rather than free memory that is still going to be used.
//
// The compiler rule (g++ 12). Inside a coroutine, g++ 12 destroys twice a
// temporary of class type that lives in a co_await operand, and a class-type
// value that a co_await produces inside a conditional expression:
//
//   co_await f(T{a, b});          // aggregate temporary as an argument
//   co_await f({a, b});           // braced list as an argument (a braced
//                                 // list of strings does not even compile)
//   co_await g(x);                // g(int, T o = {}): a defaulted argument
//   co_await [t] { ... }();       // a lambda capturing non-trivial t by copy
//   T v = c ? co_await h() : T{}; // co_await inside ?:
//
// Build such values in a named variable first (`T arg{a, b}; co_await
// f(arg);`, an overload instead of the default, `if` instead of `?:`).
// Everything else is fine: named arguments, std::move(x), a named lambda,
// braced initialisation in a statement of its own. tests/async pins these
// exact patterns under AddressSanitizer, so a compiler that stops needing the
// rule shows up there.
#pragma once

#include <glib.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace kovra {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool started = false;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;
  using value_type = T;

  Task() = default;
  explicit Task(Handle h) noexcept : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return bool(h_); }
  bool done() const noexcept { return h_ && h_.done(); }

  struct Awaiter {
    Handle h;
    bool await_ready() const noexcept { return !h || h.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
      h.promise().continuation = awaiting;
      h.promise().started = true;
      return h;
    }
    T await_resume() { return h.promise().take(); }
  };
  Awaiter operator co_await() & noexcept { return Awaiter{h_}; }
  Awaiter operator co_await() && noexcept { return Awaiter{h_}; }

 private:
  void reset() noexcept {
    if (!h_) return;
    if (h_.promise().started && !h_.done()) {
      g_critical("kovra: a task was dropped while suspended; its frame is leaked");
    } else {
      h_.destroy();
    }
    h_ = {};
  }
  Handle h_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// A coroutine that starts at once and frees its own frame when it ends. Only
// the runtime uses it (Scope::spawn and the combinators); its body must catch
// everything.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};
}  // namespace detail

}  // namespace kovra
