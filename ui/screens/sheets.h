// Sheets and dialogs that belong to a page.
#pragma once

#include <any>
#include <memory>
#include <optional>

#include "async/cancel.h"
#include "async/completion.h"
#include "async/task.h"
#include "ui/toolkit/modal.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/page.h"

namespace kovra {

// Shows `modal` over the whole window `view` is in (on its outermost
// navigator, so that a sheet also covers the home screen's tab bar) and
// waits for it. None when it was dismissed, gave no T, or `view` is on no
// navigator. A surface opened for a page belongs to it: when the page goes
// away (a sign-out replaces every screen), the surface is dismissed too.
template <class T>
Task<std::optional<T>> showOver(Page& view, std::unique_ptr<Modal> modal) {
  Navigator* nav = Navigator::of(view, true);
  if (!nav) nav = view.navigator();
  if (!nav) co_return std::nullopt;
  // The completion's state is shared, so ending it is harmless even after the
  // navigator has destroyed the modal.
  Completion<std::any> done = modal->completion();
  OnCancel gone(
      view.scope().token(), [](void* d) { static_cast<Completion<std::any>*>(d)->complete(); }, &done);
  auto r = co_await nav->present(std::move(modal));
  gone.reset();
  if (!r) co_return std::nullopt;
  if (auto* v = std::any_cast<T>(&*r)) co_return std::move(*v);
  co_return std::nullopt;
}

}  // namespace kovra
