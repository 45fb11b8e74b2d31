/*
 * Animates an arc from the frame clock: tick() turns elapsed time into a start angle and a sweep,
 * and on_draw() strokes them. The tick callback is added on map and removed on unmap.
 */
#include "ui/kit/row_spinner.h"

#include <cmath>

#include <gdkmm/frameclock.h>

namespace kovra {

RowSpinner::RowSpinner(int size, double stroke, Tint tint) : FixedSquare(size), stroke_(stroke), tint_(tint) {
  if (auto acc = get_accessible()) acc->set_role(Atk::ROLE_ANIMATION);
}

RowSpinner::~RowSpinner() {
  if (tickId_) remove_tick_callback(tickId_);
}

void RowSpinner::setTint(Tint tint) {
  tint_ = tint;
  queue_draw();
}

void RowSpinner::on_map() {
  Gtk::Widget::on_map();
  if (!tickId_) tickId_ = add_tick_callback(sigc::mem_fun(*this, &RowSpinner::tick));
}

void RowSpinner::on_unmap() {
  if (tickId_) {
    remove_tick_callback(tickId_);
    tickId_ = 0;
  }
  Gtk::Widget::on_unmap();
}

bool RowSpinner::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  // Set once and kept across unmapping, so a remapped spinner continues on the same time base.
  if (!start_) start_ = now;
  const double t = (now - start_) / 1e6;
  // One turn in 1.2 s while the arc breathes between a quarter and three
  // quarters of the circle, like the platform's own indeterminate indicator.
  phase_ = std::fmod(t / 1.2, 1.0) * 2 * M_PI;
  sweep_ = M_PI / 2 + M_PI / 2 * (1 + std::sin(t * 2 * M_PI / 1.6));
  queue_draw();
  return true;
}

bool RowSpinner::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  // Insets by half the stroke to keep it inside the square: side 18 and stroke 2 give 8.
  const double r = (side() - stroke_) / 2.0;
  // Before the first tick the sweep is 0, so half a circle is drawn.
  const double sweep = sweep_ > 0 ? sweep_ : M_PI;
  cr->save();
  tint_.get().apply(cr);
  cr->set_line_width(stroke_);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->arc(w / 2, h / 2, r, phase_ - M_PI / 2, phase_ - M_PI / 2 + sweep);
  cr->stroke();
  cr->restore();
  return false;
}

}  // namespace kovra
