/*
 * Builds the paths, shadows, rings and text layouts that the kit's controls paint with. shadow and
 * focusRing both go through roundedRect, which only adds to the path, so filling or stroking is
 * left to the caller. Both keep their changes of colour and line width between save and restore,
 * while extendClip widens the area in which a widget may paint past its allocation.
 */
#include "ui/kit/draw.h"

#include <algorithm>
#include <cmath>

#include <gtkmm/widget.h>
#include <pango/pango.h>

namespace kovra::draw {

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  r = std::max(0.0, std::min(r, std::min(w, h) / 2));
  if (r <= 0) {
    cr->rectangle(x, y, w, h);
    return;
  }
  // Without a new sub-path cairo would draw a line from the current point to the first arc;
  // between the arcs that same joining gives the straight sides.
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

void shadow(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r,
            const Shadow& s) {
  if (s.color.alpha8() == 0) return;
  x += s.dx;
  y += s.dy;
  const int steps = std::max(1, int(std::ceil(s.blur / 2)));
  // Layer k grows the shape by spread(k); the overlap of all layers in the
  // middle builds up to the full colour: alpha adds as 1-(1-a)^n, so each
  // layer gets the matching share.
  const double total = s.color.a();
  const double each = 1 - std::pow(1 - total, 1.0 / steps);
  cr->save();
  cr->set_source_rgba(s.color.r(), s.color.g(), s.color.b(), each);
  for (int k = 0; k < steps; ++k) {
    // Runs from the widest layer to the narrowest: a blur of 8 gives 4 steps with spreads 3, 1, -1
    // and -3, and at alpha 0.5 each layer has about 0.16.
    double spread = s.blur / 2 - s.blur * (k + 0.5) / steps;
    roundedRect(cr, x - spread, y - spread, w + 2 * spread, h + 2 * spread, std::max(0.0, r + spread));
    cr->fill();
  }
  cr->restore();
}

void focusRing(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius) {
  cr->save();
  (C::dark() ? C::white : C::brand).apply(cr);
  cr->set_line_width(kRingWidth);
  const double half = kRingWidth / 2;
  // A stroke is centred on its path, so moving the path out by 1.5 keeps the ring's inner edge on
  // the rectangle.
  roundedRect(cr, x - half, y - half, w + kRingWidth, h + kRingWidth, radius + half);
  cr->stroke();
  cr->restore();
}

void extendClip(Gtk::Widget& widget, int margin) { extendClip(widget, margin, margin, margin, margin); }

void extendClip(Gtk::Widget& widget, int left, int top, int right, int bottom) {
  Gtk::Allocation a = widget.get_allocation();
  Gtk::Allocation clip = widget.get_clip();
  Gdk::Rectangle grown(a.get_x() - left, a.get_y() - top, a.get_width() + left + right,
                       a.get_height() + top + bottom);
  clip.join(grown);
  widget.set_clip(clip);
}

Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const Glib::ustring& text, double size, int weight,
                                       double letterSpacing) {
  auto layout = widget.create_pango_layout(text);
  Pango::FontDescription font = layout->get_context()->get_font_description();
  font.set_absolute_size(size * PANGO_SCALE);
  font.set_weight(static_cast<Pango::Weight>(weight));
  layout->set_font_description(font);
  if (letterSpacing != 0) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(letterSpacing * PANGO_SCALE)));
    pango_layout_set_attributes(layout->gobj(), attrs);
    // The layout holds its own reference to the list, so ours is dropped here.
    pango_attr_list_unref(attrs);
  }
  return layout;
}

}  // namespace kovra::draw

