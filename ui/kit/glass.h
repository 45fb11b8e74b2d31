// Translucent floating panels.
#pragma once

#include <cairomm/context.h>
#include <gtkmm/box.h>

namespace kovra {

// A rounded panel for everything that floats above the page (the tab bar,
// glass buttons, the back pill, the speed and check pills): filled with
// `glass`, edged with one unit of `glassEdge`, casting C::shadow. GTK 3 cannot
// blur what lies behind a widget, so the panel is translucent without blur.
class Glass : public Gtk::Box {
 public:
  explicit Glass(double radius = 22, int padding = 0);
  Glass(Gtk::Widget& child, double radius, int padding);

  // Puts `child` in the panel (replacing any other), `padding` inside the edge.
  void setChild(Gtk::Widget& child);
  void setRadius(double radius);
  double radius() const { return radius_; }
  void setPadding(int padding);

  // The panel's look at (x, y, w, h), for controls that draw it themselves.
  static void paint(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius);
  // How far the shadow reaches outside the panel, per side.
  static int shadowReach();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  double radius_;
  Gtk::Box inner_;  // holds the child; its margins are the padding
};

}  // namespace kovra
