/*
 * Scrolls a page just far enough to show one widget with room around it, and finds the innermost
 * focused widget under a container.
 */
#include "ui/kit/scroll_into_view.h"

#include <algorithm>

namespace kovra {

void scrollIntoView(const Glib::RefPtr<Gtk::Adjustment>& adjustment, Gtk::Widget& content, Gtk::Widget& widget,
                    int clearTop, int clearBottom) {
  if (!adjustment || (&widget != &content && !widget.is_ancestor(content))) return;
  int x = 0, y = 0;
  if (!widget.translate_coordinates(content, 0, 0, x, y)) return;
  // Limits the wanted range to the page: y 30 with clearTop 50 gives -20, raised to a lower bound
  // of 0.
  const double top = std::max(adjustment->get_lower(), double(y - clearTop));
  const double bottom = std::min(adjustment->get_upper(), double(y + widget.get_allocated_height() + clearBottom));
  // Past the page's height the top wins: the widget's start stays in view.
  adjustment->clamp_page(top, bottom);
}

Gtk::Widget* deepestFocusChild(Gtk::Container& container) {
  Gtk::Widget* w = container.get_focus_child();
  // The cast of a null pointer is null, so no focus child ends the loop at once and null is
  // returned.
  while (auto* c = dynamic_cast<Gtk::Container*>(w)) {
    Gtk::Widget* next = c->get_focus_child();
    if (!next) break;
    w = next;
  }
  return w;
}

}  // namespace kovra
