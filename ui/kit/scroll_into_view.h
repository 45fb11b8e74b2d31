// Bringing a widget inside a scrolled page into view.
#pragma once

#include <gtkmm/adjustment.h>
#include <gtkmm/container.h>
#include <gtkmm/widget.h>

namespace kovra {

// Scrolls `adjustment` (the vertical one of the scrolled window that holds
// `content`) so that `widget`, somewhere inside `content`, is in view with
// `clearTop` units above it and `clearBottom` below it — room for what floats
// over the page's bottom edge (the tab bar). Does nothing for a widget that
// is not inside `content` or has no place yet.
void scrollIntoView(const Glib::RefPtr<Gtk::Adjustment>& adjustment, Gtk::Widget& content, Gtk::Widget& widget,
                    int clearTop, int clearBottom);

// The widget that has (or is about to get) the keyboard focus under
// `container`, following its chain of focus children; null when none.
Gtk::Widget* deepestFocusChild(Gtk::Container& container);

}  // namespace kovra
