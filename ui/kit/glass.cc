#include "ui/kit/glass.h"

#include <cmath>

#include "ui/kit/draw.h"
#include "ui/kit/palette.h"

namespace kovra {

Glass::Glass(double radius, int padding) : radius_(radius) {
  pack_start(inner_, true, true);
  inner_.show();
  setPadding(padding);
}

Glass::Glass(Gtk::Widget& child, double radius, int padding) : Glass(radius, padding) { setChild(child); }

void Glass::setChild(Gtk::Widget& child) {
  for (Gtk::Widget* w : inner_.get_children()) inner_.remove(*w);
  inner_.pack_start(child, true, true);
}

void Glass::setRadius(double radius) {
  radius_ = radius;
  queue_draw();
}

void Glass::setPadding(int padding) {
  // Margins inside the panel, not the box's border width: GTK keeps a
  // border outside the allocation, where the panel would not be drawn.
  inner_.set_margin_start(padding);
  inner_.set_margin_end(padding);
  inner_.set_margin_top(padding);
  inner_.set_margin_bottom(padding);
}

int Glass::shadowReach() {
  int reach = 0;
  for (const Shadow& s : C::shadow())
    reach = std::max(reach, int(std::ceil(s.blur / 2 + std::max(std::abs(s.dx), std::abs(s.dy)))) + 1);
  return reach;
}

void Glass::paint(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius) {
  for (const Shadow& s : C::shadow()) draw::shadow(cr, x, y, w, h, radius, s);
  cr->save();
  draw::roundedRect(cr, x, y, w, h, radius);
  C::glass().apply(cr);
  cr->fill();
  // The edge sits inside the panel so the panel keeps its size.
  draw::roundedRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, std::max(0.0, radius - 0.5));
  C::glassEdge().apply(cr);
  cr->set_line_width(1);
  cr->stroke();
  cr->restore();
}

void Glass::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  draw::extendClip(*this, shadowReach());
}

bool Glass::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  paint(cr, 0, 0, get_allocated_width(), get_allocated_height(), radius_);
  return Gtk::Box::on_draw(cr);
}

}  // namespace kovra
