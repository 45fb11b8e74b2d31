/*
 * Runs tasks that nobody awaits and reports their failures. spawn counts a task in the shared
 * State and hands it to run, which awaits it, reports exceptions other than Cancelled and wakes
 * the joiners when the count reaches zero; detach takes the same path without a State.
 */
#include "async/scope.h"

#include <glib.h>

#include "async/errors.h"
#include "async/loop.h"

namespace kovra {

namespace {

DetachedErrorHandler& handler() {
  static DetachedErrorHandler h;
  return h;
}

void report(const std::string& what, std::exception_ptr e) {
  if (handler()) {
    handler()(what, e);
    return;
  }
  g_warning("%s failed: %s", what.c_str(), describe(e).c_str());
}

// Parameters are taken by value so that this frame owns them after spawn returns; the count can
// then be updated even once the Scope is gone.
detail::Detached run(Task<void> task, std::shared_ptr<Scope::State> state, std::string what) {
  try {
    co_await task;
  } catch (const Cancelled&) {
    g_debug("%s cancelled", what.c_str());
  } catch (...) {
    report(what, std::current_exception());
  }
  if (state && --state->running == 0) {
    // Resumed from the loop: a joiner may well destroy the Scope, and with
    // it the state this frame still looks at.
    for (auto h : std::exchange(state->joiners, {})) resumeLater(h);
  }
}

struct JoinAwaiter {
  std::shared_ptr<Scope::State> s;
  bool await_ready() const noexcept { return s->running == 0; }
  void await_suspend(std::coroutine_handle<> h) { s->joiners.push_back(h); }
  void await_resume() const noexcept {}
};

}  // namespace

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

DetachedErrorHandler setDetachedErrorHandler(DetachedErrorHandler h) {
  auto old = std::move(handler());
  handler() = std::move(h);
  return old;
}

Scope::Scope() : state_(std::make_shared<State>()) {}

Scope::~Scope() {
  state_->dead = true;
  source_.cancel();
}

void Scope::spawn(Task<void> task, std::string what) {
  // Counted before run starts, since a task that never suspends reaches the decrement within this
  // call.
  state_->running++;
  run(std::move(task), state_, std::move(what));
}

void Scope::cancelAll() {
  source_.cancel();
  source_ = CancelSource();
}

Task<void> Scope::join() {
  auto s = state_;
  // Tested again after each wake-up, because new tasks may be spawned between queuing the
  // resumption and running it.
  while (s->running > 0) {
    JoinAwaiter wait{s};
    co_await wait;
  }
}

void detach(Task<void> task, std::string what) { run(std::move(task), nullptr, std::move(what)); }

}  // namespace kovra
