/*
 * Paints the badge from its stored options: each setter changes one option and queues a redraw,
 * with no new layout since the side is fixed.
 */
#include "ui/kit/badge36.h"

#include "ui/kit/draw.h"
#include "ui/kit/icon.h"

namespace kovra {

Badge36::Badge36(Options options) : FixedSquare(kSize), o_(std::move(options)) {}

void Badge36::setText(const Glib::ustring& text) {
  o_.text = text;
  queue_draw();
}

void Badge36::setIcon(const std::string& icon) {
  o_.icon = icon;
  queue_draw();
}

void Badge36::setColor(std::optional<Tint> color) {
  o_.color = color;
  queue_draw();
}

void Badge36::setRound(bool round) {
  o_.round = round;
  queue_draw();
}

bool Badge36::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  // Centres the badge when the allocation is larger than 36: a width of 50 gives x = 7.
  const double x = (get_allocated_width() - kSize) / 2.0;
  const double y = (get_allocated_height() - kSize) / 2.0;
  draw::roundedRect(cr, x, y, kSize, kSize, o_.round ? kSize / 2.0 : 11);
  (o_.color ? o_.color->get() : C::fill()).apply(cr);
  cr->fill();
  const Color ink = o_.color ? C::white : C::text();
  // The icon wins when both are set. At the default size of 20 it starts (36 - 20) / 2 = 8 units
  // in.
  if (!o_.icon.empty()) {
    const int s = o_.iconSize;
    Icon::paint(cr, o_.icon, x + (kSize - s) / 2.0, y + (kSize - s) / 2.0, s, ink, get_scale_factor(),
                o_.iconRotation);
  } else if (!o_.text.empty()) {
    auto layout = draw::textLayout(*this, o_.text, 12, 700, 0.4);
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    ink.apply(cr);
    // The text is centred by its measured size, so it must be laid out first.
    cr->move_to(x + (kSize - tw) / 2.0, y + (kSize - th) / 2.0);
    layout->show_in_cairo_context(cr);
  }
  return false;
}

}  // namespace kovra
