// Glue between coroutines and the GLib main loop.
#pragma once

#include <glib.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include "async/task.h"

namespace kovra {

// Resumes `h` from a fresh main-loop iteration. Used wherever a resumption
// could otherwise happen inside a signal emission (a GCancellable's
// "cancelled", a lock release inside a destructor) — code that resumes there
// could re-enter the very object that is emitting.
void resumeLater(std::coroutine_handle<> h);

// Awaitable that gives other main-loop work a turn.
struct Yield {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { resumeLater(h); }
  void await_resume() const noexcept {}
};

namespace detail {
template <class T>
Detached runToEnd(Task<T>& t, std::optional<T>& out, std::exception_ptr& err, bool& done) {
  try {
    out.emplace(co_await t);
  } catch (...) {
    err = std::current_exception();
  }
  done = true;
}
inline Detached runToEndVoid(Task<void>& t, std::exception_ptr& err, bool& done) {
  try {
    co_await t;
  } catch (...) {
    err = std::current_exception();
  }
  done = true;
}
}  // namespace detail

// Runs the default main context until `t` finishes and returns its result.
// Only for the outermost level of a command-line tool or a test: application
// code never nests main loops.
template <class T>
T runSync(Task<T> t) {
  std::optional<T> out;
  std::exception_ptr err;
  bool done = false;
  detail::runToEnd(t, out, err, done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  if (err) std::rethrow_exception(err);
  return std::move(*out);
}

inline void runSync(Task<void> t) {
  std::exception_ptr err;
  bool done = false;
  detail::runToEndVoid(t, err, done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  if (err) std::rethrow_exception(err);
}

}  // namespace kovra
