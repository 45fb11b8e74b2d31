// Colours of the kit: a resolved sRGB colour and a light/dark pair.
#pragma once

#include <cstdint>
#include <string>

#include <cairomm/context.h>
#include <gdkmm/rgba.h>

namespace kovra {

// One sRGB colour with straight (not premultiplied) alpha, kept both as the
// 32-bit ARGB word it came from and as channels for cairo and CSS.
struct Color {
  std::uint32_t argb = 0;

  constexpr Color() = default;
  constexpr explicit Color(std::uint32_t v) : argb(v) {}

  constexpr int alpha8() const { return int((argb >> 24) & 0xFF); }
  constexpr int red8() const { return int((argb >> 16) & 0xFF); }
  constexpr int green8() const { return int((argb >> 8) & 0xFF); }
  constexpr int blue8() const { return int(argb & 0xFF); }
  double a() const { return alpha8() / 255.0; }
  double r() const { return red8() / 255.0; }
  double g() const { return green8() / 255.0; }
  double b() const { return blue8() / 255.0; }

  // The same colour with its alpha multiplied by `factor` (0..1).
  Color withOpacity(double factor) const;

  Gdk::RGBA rgba() const;
  // "rgba(r,g,b,a)" for style sheets.
  std::string css() const;
  void apply(const Cairo::RefPtr<Cairo::Context>& cr) const;
  void apply(const Cairo::RefPtr<Cairo::Context>& cr, double extraOpacity) const;

  friend constexpr bool operator==(Color x, Color y) { return x.argb == y.argb; }
};

// A colour that depends on the desktop's brightness. Controls keep Tints, not
// Colors, so that they pick the right value again after a theme switch. A
// single ARGB word converts to a Tint that is the same in both modes.
struct Tint {
  std::uint32_t light = 0;
  std::uint32_t dark = 0;

  constexpr Tint() = default;
  constexpr Tint(std::uint32_t both) : light(both), dark(both) {}  // NOLINT: implicit on purpose
  constexpr Tint(std::uint32_t l, std::uint32_t d) : light(l), dark(d) {}

  // Resolved against the current brightness (C::dark).
  Color get() const;
  Color get(bool darkMode) const { return Color(darkMode ? dark : light); }

  friend constexpr bool operator==(Tint x, Tint y) { return x.light == y.light && x.dark == y.dark; }
};

}  // namespace kovra
