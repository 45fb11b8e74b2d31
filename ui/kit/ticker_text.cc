/*
 * Paints a line of text from a Pango layout kept between draws. Every change of text or style goes
 * through relayout, which measures the layout and stores width_ and height_; the size requests and
 * on_draw read just those. It then asks for a new layout pass or only a redraw.
 */
#include "ui/kit/ticker_text.h"

#include <atkmm/object.h>
#include <pango/pango.h>

#include <algorithm>

namespace kovra {

TickerText::TickerText(const Glib::ustring& text, double size, int weight, Tint tint)
    : Glib::ObjectBase("KovraTickerText"), text_(text), size_(size), weight_(weight), tint_(tint) {
  set_has_window(false);
  if (auto acc = get_accessible()) {
    acc->set_role(Atk::ROLE_LABEL);
    acc->set_name(text_);
  }
  // Creates the layout, which on_draw uses without a check.
  relayout(true);
}

void TickerText::setText(const Glib::ustring& text) {
  if (text == text_) return;
  text_ = text;
  if (auto acc = get_accessible()) acc->set_name(text_);
  relayout(false);
}

void TickerText::setTabularDigits(bool on) {
  if (on == tabular_) return;
  tabular_ = on;
  // The digit feature is an attribute of the layout, so the layout is built anew, not just given
  // new text.
  relayout(true);
}

void TickerText::setXAlign(double xalign) {
  if (xalign == xalign_) return;
  xalign_ = xalign;
  // Alignment moves the text inside its allocation and leaves its size alone, so a redraw is
  // enough.
  queue_draw();
}

void TickerText::relayout(bool restyle) {
  if (!layout_ || restyle) {
    layout_ = create_pango_layout(text_);
    PangoAttrList* attrs = pango_attr_list_new();
    // Absolute size: units are pixels, as for the kit's labels.
    pango_attr_list_insert(attrs, pango_attr_size_new_absolute(int(size_ * PANGO_SCALE)));
    pango_attr_list_insert(attrs, pango_attr_weight_new(static_cast<PangoWeight>(weight_)));
    if (tabular_) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum 1"));
    pango_layout_set_attributes(layout_->gobj(), attrs);
    // Each insert handed its attribute to the list, and the layout holds its own reference to the
    // list, so only ours is dropped here.
    pango_attr_list_unref(attrs);
  } else {
    layout_->set_text(text_);
  }
  int w = 0, h = 0;
  layout_->get_pixel_size(w, h);
  // What GTK asks of the parents is the text's size, raised to the size
  // request: within the request a new width changes nothing around us.
  int slotW = -1, slotH = -1;
  get_size_request(slotW, slotH);
  // An unset request is -1 and drops out of the maximum. With a slot 80 wide, going from 52 to 61
  // compares 80 with 80 and only redraws; going to 85 queues a resize.
  const bool sameRequest = std::max(w, slotW) == std::max(width_, slotW) && std::max(h, slotH) == std::max(height_, slotH);
  width_ = w;
  height_ = h;
  if (restyle || !sameRequest) queue_resize();
  else queue_draw();
}

Gtk::SizeRequestMode TickerText::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

void TickerText::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = width_; }

void TickerText::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = height_; }

void TickerText::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = height_;
}

void TickerText::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = width_;
}

bool TickerText::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  tint_.get().apply(cr);
  // With 100 allocated, a text 60 wide and xalign_ 0.5, drawing starts at 20.
  cr->move_to((get_allocated_width() - width_) * xalign_, (get_allocated_height() - height_) / 2.0);
  layout_->show_in_cairo_context(cr);
  return false;
}

void TickerText::on_style_updated() {
  Gtk::Widget::on_style_updated();
  // The font comes from the style, so the layout is made again and measured anew.
  relayout(true);
}

void TickerText::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
  Gtk::Widget::on_screen_changed(previous);
  relayout(true);
}

}  // namespace kovra
