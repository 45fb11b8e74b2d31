// Helpers for tests that drive real widgets on a display: walking the widget
// tree as drawn, finding shown controls the way a person sees them, and key
// events delivered as the X server delivers them.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kovra::test {

// Every child of `w`, internal ones included (forall, not foreach: a
// button's label and a scrolled window's viewport are internal children).
std::vector<Gtk::Widget*> childrenOf(Gtk::Widget& w);

// The first widget of type T under `w` (itself included, depth first) that
// matches and is shown: it and every container on the way to it visible and
// not hidden by their parents (a stack's other pages, a closed revealer).
template <class T>
T* findShown(Gtk::Widget& w, const std::function<bool(T&)>& match) {
  if (!w.get_visible() || !w.get_child_visible()) return nullptr;
  if (auto* t = dynamic_cast<T*>(&w); t && match(*t)) return t;
  for (auto* c : childrenOf(w))
    if (auto* t = findShown<T>(*c, match)) return t;
  return nullptr;
}

// A shown button known by its label or its accessible name, anywhere under
// `root`; null when there is none.
Gtk::Button* button(Gtk::Widget& root, const Glib::ustring& name);

// One key event for `window`, delivered as the X server would: the key's
// hardware code from the keymap, from the seat's keyboard. Nothing else
// runs in between; the caller decides when the loop turns.
void keyEvent(Gtk::Window& window, GdkEventType type, guint keyval, GdkModifierType state = GdkModifierType(0));

// Real input through the X server (XTest), with xdotool and these
// arguments. The loop keeps running meanwhile, as a program's does while a
// person types: letters outside the keyboard's layout are typed through a
// key xdotool maps for the moment, and the window has to see that mapping.
// A failure of xdotool fails the test.
void xdo(std::vector<std::string> args);
// The named keys (xdotool's names: "Return", "ctrl+a"), one after another.
void xdoKeys(std::initializer_list<const char*> names);
// The text typed key by key.
void xdoType(const std::string& text);

// Waits until `n` more frames of `window` are painted, asking for frames
// meanwhile: whatever was queued (a new layout, a redraw) has happened by
// then. False when they were not painted within `timeout`.
bool paintFrames(Gtk::Window& window, int n, std::chrono::milliseconds timeout = std::chrono::seconds(3));

// The window as drawn now, three painted frames after the last change
// (animations aside), saved as a PNG image at `path`, its folder made if
// needed. Taken from the X server's copy of the window: its scrolled parts
// have windows of their own, which drawing the widget tree into an image
// leaves out. False when there was no picture to save.
bool saveWindow(Gtk::Window& window, const std::string& path);

}  // namespace kovra::test
