/*
 * Funnels three inputs on a page, its back pill, two keys and a mouse button, into one close
 * request to the navigator. The request runs as a task in the page's scope, and the key and button
 * handlers, connected ahead of the default ones, return true only for what they handle.
 */
#include "ui/screens/pushed_page.h"

#include <gdk/gdkkeysyms.h>

#include "ui/toolkit/navigator.h"

namespace kovra {

namespace {
Task<void> back(Navigator* nav, Scope::Alive alive) {
  if (alive) co_await nav->maybePop();
}
}  // namespace

void requestBack(Page& page) {
  Navigator* nav = page.navigator();
  // A page that is no longer on top must not ask, or the pop would hit a different page.
  if (!nav || nav->current() != &page) return;
  page.scope().spawn(back(nav, page.scope().alive()), "back");
}

void wireBack(Page& page, PageScaffold& scaffold) {
  if (auto* pill = scaffold.backPill()) pill->setAction([&page] { requestBack(page); });
  page.add_events(Gdk::KEY_PRESS_MASK | Gdk::BUTTON_PRESS_MASK);
  page.signal_key_press_event().connect(
      [&page](GdkEventKey* e) {
        const bool alt = (e->state & GDK_MOD1_MASK) != 0;
        if ((alt && e->keyval == GDK_KEY_Left) || e->keyval == GDK_KEY_Back) {
          requestBack(page);
          return true;
        }
        return false;
      },
      false);
  page.signal_button_press_event().connect(
      [&page](GdkEventButton* e) {
        if (e->type == GDK_BUTTON_PRESS && e->button == 8) {
          requestBack(page);
          return true;
        }
        return false;
      },
      false);
}

}  // namespace kovra
