#include "async/scope.h"

#include <glib.h>

#include "async/errors.h"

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

detail::Detached run(Task<void> task, std::shared_ptr<Scope::State> state, std::string what) {
  try {
    co_await task;
  } catch (const Cancelled&) {
    g_debug("%s cancelled", what.c_str());
  } catch (...) {
    report(what, std::current_exception());
  }
  if (state) state->running--;
}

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
  token_.cancel();
}

void Scope::spawn(Task<void> task, std::string what) {
  state_->running++;
  run(std::move(task), state_, std::move(what));
}

void Scope::cancelAll() {
  token_.cancel();
  token_ = Cancel();
}

void detach(Task<void> task, std::string what) { run(std::move(task), nullptr, std::move(what)); }

}  // namespace kovra
