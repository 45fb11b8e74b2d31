/*
 * Converts a packed colour into the forms that GDK, CSS and cairo take, and resolves a tint for
 * the current brightness.
 */
#include "ui/kit/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/kit/palette.h"

namespace kovra {

Color Color::withOpacity(double factor) const {
  // Clamping keeps the new alpha from growing past the old one: 128 at 0.35 gives 44.8, rounded to
  // 45.
  factor = std::clamp(factor, 0.0, 1.0);
  auto alpha = static_cast<std::uint32_t>(std::lround(alpha8() * factor));
  return Color((argb & 0x00FFFFFFu) | (alpha << 24));
}

Gdk::RGBA Color::rgba() const {
  Gdk::RGBA c;
  c.set_rgba(r(), g(), b(), a());
  return c;
}

std::string Color::css() const {
  char buf[64];
  // Three decimals keep alpha steps of 1/255 distinct.
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", red8(), green8(), blue8(), a());
  return buf;
}

void Color::apply(const Cairo::RefPtr<Cairo::Context>& cr) const {
  cr->set_source_rgba(r(), g(), b(), a());
}

// Scales the alpha as a fraction, without withOpacity's rounding to 1/255 steps.
void Color::apply(const Cairo::RefPtr<Cairo::Context>& cr, double extraOpacity) const {
  cr->set_source_rgba(r(), g(), b(), a() * extraOpacity);
}

Color Tint::get() const { return get(C::dark()); }

}  // namespace kovra
