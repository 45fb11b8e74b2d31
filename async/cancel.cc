#include "async/cancel.h"

#include <utility>

#include "async/errors.h"

namespace kovra {

Cancel::Cancel() : c_(g_cancellable_new()) {}

Cancel::Cancel(Cancel&& o) noexcept
    : c_(std::exchange(o.c_, nullptr)),
      parent_(std::exchange(o.parent_, nullptr)),
      handler_(std::exchange(o.handler_, 0)) {}

Cancel& Cancel::operator=(Cancel&& o) noexcept {
  if (this != &o) {
    release();
    c_ = std::exchange(o.c_, nullptr);
    parent_ = std::exchange(o.parent_, nullptr);
    handler_ = std::exchange(o.handler_, 0);
  }
  return *this;
}

Cancel::~Cancel() { release(); }

void Cancel::release() noexcept {
  if (parent_) {
    if (handler_) disconnectCancel(parent_, handler_);
    g_object_unref(parent_);
    parent_ = nullptr;
    handler_ = 0;
  }
  if (c_) {
    g_object_unref(c_);
    c_ = nullptr;
  }
}

namespace {
void cancelChild(GCancellable*, gpointer child) { g_cancellable_cancel(G_CANCELLABLE(child)); }
}  // namespace

Cancel Cancel::child() const {
  Cancel kid;
  if (!c_) return kid;
  kid.parent_ = G_CANCELLABLE(g_object_ref(c_));
  // The handler holds its own reference to the child: a handler left
  // connected to an already-cancelled parent keeps the child alive until the
  // parent goes, instead of pointing at a freed object.
  kid.handler_ = g_cancellable_connect(c_, G_CALLBACK(cancelChild), g_object_ref(kid.c_), g_object_unref);
  return kid;
}

void Cancel::cancel() const {
  if (c_) g_cancellable_cancel(c_);
}

bool Cancel::cancelled() const { return c_ && g_cancellable_is_cancelled(c_); }

void Cancel::throwIfCancelled() const {
  if (cancelled()) throw Cancelled();
}

void disconnectCancel(GCancellable* c, gulong handler) {
  if (!c || !handler) return;
  if (g_cancellable_is_cancelled(c)) return;
  g_cancellable_disconnect(c, handler);
}

}  // namespace kovra
