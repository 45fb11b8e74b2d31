// Scope: the owner of detached work.
//
// Anything that starts work it does not await (a page, the Store, the relay,
// the engine) owns a Scope. `spawn` starts a task whose frame frees itself at
// the end; its failure is reported (never lost, never thrown into a C
// callback). Destroying the Scope cancels its token, so work that awaits I/O
// with `scope.token()` (or a source made from it) stops; code after a
// co_await checks `alive` before touching its owner again.
//
// Tokens are values: one handed out before `cancelAll()` stays valid (and
// reads cancelled) after it; new work gets the fresh token.
#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/cancel.h"
#include "async/task.h"

namespace kovra {

class Scope {
 public:
  struct State {
    std::size_t running = 0;
    bool dead = false;
    std::vector<std::coroutine_handle<>> joiners;
  };

  // True while the Scope exists.
  class Alive {
   public:
    explicit operator bool() const {
      auto s = state_.lock();
      return s && !s->dead;
    }

   private:
    friend class Scope;
    explicit Alive(std::weak_ptr<State> s) : state_(std::move(s)) {}
    std::weak_ptr<State> state_;
  };

  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  Cancel token() const { return source_.token(); }
  // A source of its own, cancelled with the Scope.
  CancelSource child() const { return CancelSource(source_.token()); }
  Alive alive() const { return Alive(state_); }

  // Starts `task` now; `what` names it in the report of a failure.
  void spawn(Task<void> task, std::string what = "background task");
  // Detached tasks started here that have not finished yet.
  std::size_t running() const { return state_->running; }
  // Cancels everything started so far; the Scope stays usable with a fresh
  // token.
  void cancelAll();

  // Finishes once no task started here runs any more (at once when none
  // does). Tasks started while waiting are waited for too.
  Task<void> join();

 private:
  std::shared_ptr<State> state_;
  CancelSource source_;
};

// Starts work that belongs to nobody in particular (the process). Its failure
// is reported like a Scope's.
void detach(Task<void> task, std::string what = "background task");

// Where failures of detached work go. The default writes a warning to the
// GLib log; tests install their own to see them. Cancellation is not a
// failure and is only logged at debug level. Returns the previous handler.
using DetachedErrorHandler = std::function<void(const std::string& what, std::exception_ptr)>;
DetachedErrorHandler setDetachedErrorHandler(DetachedErrorHandler h);

// Describes any exception for a log line.
std::string describe(std::exception_ptr e);

}  // namespace kovra
