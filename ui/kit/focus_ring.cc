/*
 * Wraps a child in a box and strokes the ring after the child has drawn, so the child cannot cover
 * it. Showing or hiding the ring only queues a redraw, so the layout does not move.
 */
#include "ui/kit/focus_ring.h"

#include "ui/kit/draw.h"
#include "ui/kit/palette.h"

namespace kovra {

FocusRing::FocusRing(double radius) : radius_(radius) {}

FocusRing::FocusRing(Gtk::Widget& child, bool shown, double radius) : shown_(shown), radius_(radius) {
  pack_start(child, true, true);
}

void FocusRing::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  queue_draw();
}

void FocusRing::setRadius(double radius) {
  radius_ = radius;
  queue_draw();
}

void FocusRing::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  // Three units for the ring and one spare.
  draw::extendClip(*this, int(draw::kRingWidth) + 1);
}

bool FocusRing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  Gtk::Box::on_draw(cr);
  if (shown_) draw::focusRing(cr, 0, 0, get_allocated_width(), get_allocated_height(), radius_);
  return false;
}

}  // namespace kovra
