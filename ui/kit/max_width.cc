/*
 * Caps the width of a single child and centres it in what is left over. Width requests limit the
 * child's natural width to max_, height requests measure the child at the capped width, and
 * on_size_allocate() applies the cap to the space really given.
 */
#include "ui/kit/max_width.h"

#include <algorithm>

namespace kovra {

MaxWidth::MaxWidth(int maxWidth) : max_(maxWidth) { set_has_window(false); }

void MaxWidth::setMaxWidth(int maxWidth) {
  max_ = maxWidth;
  queue_resize();
}

Gtk::SizeRequestMode MaxWidth::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void MaxWidth::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    child->get_preferred_width(minimum, natural);
    // The child's minimum beats the cap: with a minimum of 700 and a cap of 600 the natural width
    // is 700.
    natural = std::max(minimum, std::min(natural, max_));
  }
}

void MaxWidth::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minW = 0, natW = 0;
  get_preferred_width_vfunc(minW, natW);
  get_preferred_height_for_width_vfunc(natW, minimum, natural);
}

void MaxWidth::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible())
    child->get_preferred_height_for_width(std::min(width, max_), minimum, natural);
}

void MaxWidth::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void MaxWidth::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  int minW = 0, natW = 0;
  child->get_preferred_width(minW, natW);
  // Given 1000 with a cap of 600, the child gets 600 at offset 200. If its minimum exceeds the
  // allocation, the offset stays 0 and it overflows to the right.
  const int w = std::max(minW, std::min(allocation.get_width(), max_));
  Gtk::Allocation c(allocation.get_x() + std::max(0, (allocation.get_width() - w) / 2), allocation.get_y(), w,
                    allocation.get_height());
  child->size_allocate(c);
  Gtk::Allocation clip = allocation;
  // Joined with the child's clip so that drawing outside its allocation, such as a shadow, is not
  // cut off.
  clip.join(child->get_clip());
  set_clip(clip);
}

}  // namespace kovra
