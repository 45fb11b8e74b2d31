// A ring around a child that shows where keyboard focus is.
#pragma once

#include <gtkmm/box.h>

namespace kovra {

// Holds one child; when shown, draws a 3-unit ring just outside the child's
// bounds, over it, with the given corner radius: brand blue in light mode,
// white in dark mode. Pressable draws the same ring for itself; this is for
// focus that lives elsewhere (a text field's box, a whole card).
class FocusRing : public Gtk::Box {
 public:
  explicit FocusRing(double radius = 12);
  FocusRing(Gtk::Widget& child, bool shown, double radius);

  void setShown(bool shown);
  bool shown() const { return shown_; }
  void setRadius(double radius);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  bool shown_ = false;
  double radius_ = 12;
};

}  // namespace kovra
