/*
 * Turns a GTK button into a bare tap target that runs a stored callback and draws its own focus
 * ring. A click reaches on_clicked(), which calls press(). Drawing goes in fixed layers:
 * paintUnder(), the child through Gtk::Button, paintOver(), the ring, then paintTop(). Ring
 * visibility depends on the window's focus-visible property, so the control watches that property
 * on its current toplevel.
 */
#include "ui/kit/pressable.h"

#include <gtkmm/window.h>

#include "ui/kit/draw.h"
#include "ui/kit/palette.h"

namespace kovra {

Pressable::Pressable() { init(12); }

Pressable::Pressable(Action action, double ringRadius) : action_(std::move(action)) { init(ringRadius); }

Pressable::Pressable(Gtk::Widget& child, Action action, double ringRadius) : action_(std::move(action)) {
  init(ringRadius);
  add(child);
}

// The connected lambda captures this, and the window can outlive the control.
Pressable::~Pressable() { focusVisibleWatch_.disconnect(); }

void Pressable::init(double ringRadius) {
  ringRadius_ = ringRadius;
  get_style_context()->add_class("kovra-pressable");
  set_relief(Gtk::RELIEF_NONE);
  // A click acts without stealing focus from a text field, as on touch.
  set_focus_on_click(false);
  set_can_focus(true);
  // Pressed looks are drawn by the children, from pressed().
  signal_state_flags_changed().connect([this](Gtk::StateFlags) { queue_draw(); });
}

void Pressable::setAction(Action action) {
  action_ = std::move(action);
  actionChanged();
}

void Pressable::setRingRadius(double radius) {
  ringRadius_ = radius;
  queue_draw();
}

void Pressable::setRingInset(double inset) {
  ringInset_ = inset;
  queue_draw();
}

void Pressable::setAccessibleName(const Glib::ustring& name) {
  if (auto acc = get_accessible()) acc->set_name(name);
}

Glib::ustring Pressable::accessibleName() const {
  auto acc = const_cast<Pressable*>(this)->get_accessible();
  return acc ? acc->get_name() : Glib::ustring();
}

bool Pressable::focusShown() const { return has_visible_focus(); }

bool Pressable::pressed() const { return (get_state_flags() & Gtk::STATE_FLAG_ACTIVE) != Gtk::StateFlags(0); }

void Pressable::press() {
  if (action_) {
    // Copy: the action may replace itself or destroy this control.
    Action run = action_;
    run();
  }
}

void Pressable::on_clicked() { press(); }

bool Pressable::on_button_press_event(GdkEventButton* event) {
  // Pointer use leaves keyboard mode, so the ring goes away as in other
  // touch-first apps; GTK only ever turns the mode on.
  if (auto* win = dynamic_cast<Gtk::Window*>(get_toplevel())) win->set_focus_visible(false);
  return Gtk::Button::on_button_press_event(event);
}

void Pressable::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Button::on_hierarchy_changed(previousToplevel);
  // Drops the previous window's connection first, so a control moved between windows follows only
  // the new one. Outside a window it stays disconnected.
  focusVisibleWatch_.disconnect();
  if (auto* win = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    focusVisibleWatch_ = win->property_focus_visible().signal_changed().connect([this] { queue_draw(); });
  }
}

void Pressable::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Button::on_size_allocate(allocation);
  // An outside ring reaches beyond the allocation, so the clip is widened after the base class has
  // handled the new size.
  draw::extendClip(*this, int(draw::kRingWidth) + 1);
}

void Pressable::paintUnder(const Cairo::RefPtr<Cairo::Context>&, int, int) {}
void Pressable::paintOver(const Cairo::RefPtr<Cairo::Context>&, int, int) {}
void Pressable::paintTop(const Cairo::RefPtr<Cairo::Context>&, int, int) {}

bool Pressable::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const int w = get_allocated_width();
  const int h = get_allocated_height();
  paintUnder(cr, w, h);
  Gtk::Button::on_draw(cr);
  paintOver(cr, w, h);
  if (wantsRing() && focusShown()) {
    if (ringInset_ >= 0) {
      // The rectangle shrinks by `in` on each side and the radius by the same amount, keeping the
      // corners concentric. A radius of 12 with `in` at 5 gives 7; a larger `in` stops at 0.
      double in = ringInset_ + draw::kRingWidth;
      draw::focusRing(cr, in, in, w - 2 * in, h - 2 * in, std::max(0.0, ringRadius_ - in));
    } else {
      draw::focusRing(cr, 0, 0, w, h, ringRadius_);
    }
  }
  paintTop(cr, w, h);
  return false;
}

}  // namespace kovra
