/*
 * Answers GTK's width and height requests with side_, so neither the space on offer nor the other
 * dimension changes the result. setSide queues a resize because a new side has no effect until the
 * parent measures the widget again.
 */
#include "ui/kit/fixed_square.h"

namespace kovra {

FixedSquare::FixedSquare(int side) : side_(side) { set_has_window(false); }

void FixedSquare::setSide(int side) {
  side_ = side;
  queue_resize();
}

Gtk::SizeRequestMode FixedSquare::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
void FixedSquare::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = side_; }
void FixedSquare::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = side_; }
void FixedSquare::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = side_;
}
void FixedSquare::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = side_;
}

}  // namespace kovra
