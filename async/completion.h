// Completion<T>: a one-shot result that one coroutine awaits — the answer of
// a dialog, the value a page is closed with.
//
// The waiter is resumed from a fresh main-loop iteration: results are
// usually produced inside a button's signal handler, and the waiter tends to
// destroy that very button.
#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "async/loop.h"

namespace kovra {

template <class T>
class Completion {
 public:
  Completion() : s_(std::make_shared<State>()) {}

  // The first call wins; later ones are ignored. Without a value it means
  // dismissed.
  void complete(T value) const {
    if (s_->done) return;
    s_->value.emplace(std::move(value));
    finish();
  }
  void complete() const {
    if (s_->done) return;
    finish();
  }
  bool done() const { return s_->done; }

  struct Awaiter {
    std::shared_ptr<typename Completion::State> s;
    bool await_ready() const noexcept { return s->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { s->waiter = h; }
    std::optional<T> await_resume() { return std::move(s->value); }
  };
  Awaiter operator co_await() const noexcept { return Awaiter{s_}; }

 private:
  void finish() const {
    s_->done = true;
    if (auto w = std::exchange(s_->waiter, {})) resumeLater(w);
  }
  struct State {
    bool done = false;
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> s_;
};

}  // namespace kovra
