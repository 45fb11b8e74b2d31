#include "async/cancel.h"

#include "async/errors.h"

namespace kovra {

void Cancel::throwIfCancelled() const {
  if (cancelled()) throw Cancelled();
}

struct OnCancel::Thunk {
  Fn fn;
  void* data;
  static void call(GCancellable*, gpointer p) {
    auto* t = static_cast<Thunk*>(p);
    if (t->fn) t->fn(t->data);
  }
  static void free(gpointer p) { delete static_cast<Thunk*>(p); }
};

OnCancel::OnCancel(const Cancel& token, Fn fn, void* data) {
  GCancellable* c = token.get();
  if (!c) return;
  auto* t = new Thunk{fn, data};
  // Connecting to an already-cancelled cancellable calls back at once, keeps
  // nothing connected (the id is 0) and has freed the thunk.
  handler_ = g_cancellable_connect(c, G_CALLBACK(&Thunk::call), t, &Thunk::free);
  if (!handler_) return;
  c_ = G_CANCELLABLE(g_object_ref(c));
  thunk_ = t;
}

void OnCancel::reset() noexcept {
  if (!c_) return;
  if (g_cancellable_is_cancelled(c_)) {
    // The cancellation has happened or is under way, possibly further up
    // this very stack, where g_cancellable_disconnect would wait for itself.
    // Leave the handler connected (its thunk goes with the cancellable) but
    // make sure it does nothing from now on.
    thunk_->fn = nullptr;
  } else {
    g_cancellable_disconnect(c_, handler_);
  }
  g_object_unref(std::exchange(c_, nullptr));
  handler_ = 0;
  thunk_ = nullptr;
}

CancelSource::CancelSource() : token_(g_cancellable_new()) {}

CancelSource::CancelSource(const Cancel& parent) : token_(g_cancellable_new()) {
  link_ = OnCancel(
      parent, [](void* c) { g_cancellable_cancel(G_CANCELLABLE(c)); }, token_.get());
}

void CancelSource::cancel() const { g_cancellable_cancel(token_.get()); }

}  // namespace kovra
