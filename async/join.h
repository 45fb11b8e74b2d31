// Running several tasks at once.
//
// The tasks must have been created with `group`'s token (or a source made
// from it): the combinators cancel `group` to stop the others, and always wait
// for every child to finish before returning, so no frame is left behind.
// `group` belongs to the caller, who keeps it in its own frame while it
// awaits the combinator.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <vector>

#include "async/cancel.h"
#include "async/errors.h"
#include "async/task.h"

namespace kovra {

namespace detail {

struct JoinState {
  std::size_t remaining = 0;
  std::coroutine_handle<> waiter;
  std::exception_ptr firstError;
  bool won = false;
};

struct JoinAwaiter {
  JoinState& s;
  bool await_ready() const noexcept { return s.remaining == 0; }
  void await_suspend(std::coroutine_handle<> h) noexcept { s.waiter = h; }
  void await_resume() const noexcept {}
};

inline void childDone(JoinState& s) {
  // The waiter may finish and free `s` when resumed; touch nothing after.
  if (--s.remaining == 0 && s.waiter) s.waiter.resume();
}

template <class T>
Detached allChild(Task<T>& t, std::optional<T>& slot, JoinState& s, CancelSource& group) {
  try {
    slot.emplace(co_await t);
  } catch (...) {
    if (!s.firstError) {
      s.firstError = std::current_exception();
      group.cancel();
    }
  }
  childDone(s);
}

inline Detached allChildVoid(Task<void>& t, JoinState& s, CancelSource& group) {
  try {
    co_await t;
  } catch (...) {
    if (!s.firstError) {
      s.firstError = std::current_exception();
      group.cancel();
    }
  }
  childDone(s);
}

template <class T>
Detached raceChild(Task<T>& t, std::optional<T>& winner, JoinState& s, CancelSource& group) {
  try {
    T v = co_await t;
    if (!s.won) {
      s.won = true;
      winner.emplace(std::move(v));
      group.cancel();
    }
  } catch (const Cancelled&) {
    // Losers are cancelled once there is a winner; that is not a failure.
  } catch (...) {
    if (!s.firstError) s.firstError = std::current_exception();
  }
  childDone(s);
}

}  // namespace detail

// All results in order. On the first failure the others are cancelled; once
// all have ended, that first failure is thrown.
template <class T>
Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks, CancelSource& group) {
  detail::JoinState s;
  s.remaining = tasks.size();
  std::vector<std::optional<T>> slots(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) detail::allChild(tasks[i], slots[i], s, group);
  detail::JoinAwaiter all{s};
  co_await all;
  if (s.firstError) std::rethrow_exception(s.firstError);
  std::vector<T> out;
  out.reserve(slots.size());
  for (auto& v : slots) out.push_back(std::move(*v));
  co_return out;
}

inline Task<void> whenAll(std::vector<Task<void>> tasks, CancelSource& group) {
  detail::JoinState s;
  s.remaining = tasks.size();
  for (auto& t : tasks) detail::allChildVoid(t, s, group);
  detail::JoinAwaiter all{s};
  co_await all;
  if (s.firstError) std::rethrow_exception(s.firstError);
}

// The value of the first task that succeeds; the rest are then cancelled and
// awaited. A failure never counts as first. When every task fails, the first
// failure other than cancellation is thrown (Cancelled when there is none).
template <class T>
Task<T> firstSuccess(std::vector<Task<T>> tasks, CancelSource& group) {
  detail::JoinState s;
  s.remaining = tasks.size();
  std::optional<T> winner;
  for (auto& t : tasks) detail::raceChild(t, winner, s, group);
  detail::JoinAwaiter all{s};
  co_await all;
  if (winner) co_return std::move(*winner);
  if (s.firstError) std::rethrow_exception(s.firstError);
  throw Cancelled();
}

}  // namespace kovra
