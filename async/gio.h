// The adaptor for every GIO-style `*_async` / `*_finish` pair.
//
//   GSocketConnection* conn = co_await gioCall<GSocketConnection*>(cancel,
//       [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
//         g_socket_client_connect_to_host_async(client, host, port, c, cb, ud);
//       },
//       [](GObject* src, GAsyncResult* res, GError** e) {
//         return g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(src), res, e);
//       });
//
// The callback calls the finish function itself, keeps the value or the
// error, then resumes the awaiting coroutine. The awaiter lives in that
// coroutine's frame, which is never destroyed while suspended, so it is safe
// as `user_data`. To stop early, cancel the token: GIO always calls back (with
// G_IO_ERROR_CANCELLED), and that outcome is delivered from a fresh main-loop
// iteration, never from inside the cancellation itself.
//
// An error is whatever the finish function reported through its GError; the
// return value is then ignored. Ownership of a returned object is the
// caller's (wrap it in GObj).
#pragma once

#include <gio/gio.h>

#include <coroutine>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/cancel.h"
#include "async/errors.h"
#include "async/loop.h"

namespace kovra {

template <class T, class Start, class Finish>
class GioAwaiter {
 public:
  GioAwaiter(Cancel c, Start start, Finish finish)
      : cancel_(std::move(c)), start_(std::move(start)), finish_(std::move(finish)) {}

  bool await_ready() {
    if (cancel_.cancelled()) {
      error_ = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
      return true;
    }
    return false;
  }

  void await_suspend(std::coroutine_handle<> h) {
    handle_ = h;
    start_(cancel_.get(), &GioAwaiter::callback, this);
  }

  T await_resume() {
    if (error_) throwGError(std::exchange(error_, nullptr));
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

  ~GioAwaiter() {
    if (error_) g_error_free(error_);
  }

 private:
  static void callback(GObject* source, GAsyncResult* res, gpointer data) {
    auto* self = static_cast<GioAwaiter*>(data);
    GError* e = nullptr;
    if constexpr (std::is_void_v<T>) {
      self->finish_(source, res, &e);
    } else {
      auto v = self->finish_(source, res, &e);
      if (!e) self->value_.emplace(std::move(v));
    }
    if (e) {
      self->error_ = e;
      if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        resumeLater(self->handle_);
        return;
      }
    }
    self->handle_.resume();
  }

  Cancel cancel_;
  Start start_;
  Finish finish_;
  std::coroutine_handle<> handle_;
  GError* error_ = nullptr;
  struct Empty {};
  std::optional<std::conditional_t<std::is_void_v<T>, Empty, T>> value_;
};

template <class T, class Start, class Finish>
GioAwaiter<T, Start, Finish> gioCall(Cancel c, Start start, Finish finish) {
  return GioAwaiter<T, Start, Finish>(std::move(c), std::move(start), std::move(finish));
}

}  // namespace kovra
