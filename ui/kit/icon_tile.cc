/*
 * Paints a coloured rounded square with a white glyph in its middle; the setters store the new
 * value and queue a redraw, and on_draw() reads the fields when it paints.
 */
#include "ui/kit/icon_tile.h"

#include "ui/kit/draw.h"
#include "ui/kit/icon.h"

namespace kovra {

IconTile::IconTile(std::string icon, Tint color) : FixedSquare(kSize), icon_(std::move(icon)), color_(color) {}

void IconTile::setIcon(const std::string& icon) {
  icon_ = icon;
  queue_draw();
}

void IconTile::setColor(Tint color) {
  color_ = color;
  queue_draw();
}

bool IconTile::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double x = (get_allocated_width() - kSize) / 2.0;
  const double y = (get_allocated_height() - kSize) / 2.0;
  draw::roundedRect(cr, x, y, kSize, kSize, 9);
  color_.get().apply(cr);
  cr->fill();
  // An 18-unit glyph in the 32-unit square leaves (32 - 18) / 2 = 7 units on each side.
  const int icon = 18;
  Icon::paint(cr, icon_, x + (kSize - icon) / 2.0, y + (kSize - icon) / 2.0, icon, C::white, get_scale_factor());
  return false;
}

}  // namespace kovra
