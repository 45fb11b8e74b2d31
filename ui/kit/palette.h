// The palette: every colour the screens use, in a light and a dark variant.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/kit/color.h"

namespace Gtk {
class Widget;
}

namespace kovra {

class Theme;

// Light/dark pairs of the palette, for controls that keep a colour role and
// resolve it at drawing time.
namespace tint {
inline constexpr Tint bg{0xFFF2F2F7, 0xFF000000};
inline constexpr Tint card{0xFFFFFFFF, 0xFF1C1C1E};
inline constexpr Tint sheetCard{0xFFFFFFFF, 0xFF2C2C2E};
inline constexpr Tint text{0xFF0B0B0F, 0xFFF5F5F7};
inline constexpr Tint dim{0xFF5F5F66, 0xFFA1A1A8};
inline constexpr Tint faint{0xFF8A8A90, 0xFF7C7C82};
inline constexpr Tint hint{0xFF6C6C72, 0xFF8E8E93};
inline constexpr Tint fill{0x1F767680, 0x3D767680};
inline constexpr Tint accent{0xFF2563EB, 0xFF6EA2FF};
inline constexpr Tint green{0xFF157A38, 0xFF32D74B};
inline constexpr Tint greenFill{0xFF2DB352, 0xFF2FB34F};
inline constexpr Tint red{0xFFC8281C, 0xFFFF6B61};
inline constexpr Tint amber{0xFF9A5B00, 0xFFFFB340};
inline constexpr Tint sep{0x293C3C43, 0x8C545458};
inline constexpr Tint glass{0xD9FFFFFF, 0xC72C2C30};
inline constexpr Tint glassEdge{0xF2FFFFFF, 0x24FFFFFF};
inline constexpr Tint segOn{0xFFFFFFFF, 0xFF636366};

// The same in both modes.
inline constexpr Tint brand{0xFF2F6FED};
inline constexpr Tint badgeRed{0xFFE5302A};
inline constexpr Tint white{0xFFFFFFFF};

// Surfaces the theme uses for the toolkit's own pieces.
inline constexpr Tint sheetBg{0xFFF2F2F7, 0xFF1C1C1E};
inline constexpr Tint toastBg{0xFF1C1C1E, 0xFF3A3A3C};
inline constexpr Tint shadow{0x0F0F172A, 0x80000000};
}  // namespace tint

// One soft shadow: offset, blur radius and colour.
struct Shadow {
  double dx = 0;
  double dy = 0;
  double blur = 0;
  Color color;
};

// The palette. Every accessor resolves against the desktop's brightness at the
// moment of the call, so a widget that uses it must also call C::watch() to be
// drawn again when the brightness changes.
class C {
 public:
  C() = delete;

  static bool dark();
  // Picks one of two ARGB values by the current brightness.
  static Color p(std::uint32_t light, std::uint32_t dark);
  static Color p(Tint t) { return t.get(); }

  // Registers `widget` to be redrawn whenever the theme switches (once per
  // widget, however often it is called) and returns the theme.
  static Theme& watch(Gtk::Widget& widget);

  static Color bg() { return p(tint::bg); }
  static Color card() { return p(tint::card); }
  static Color sheetCard() { return p(tint::sheetCard); }
  static Color text() { return p(tint::text); }
  static Color dim() { return p(tint::dim); }
  static Color faint() { return p(tint::faint); }
  static Color hint() { return p(tint::hint); }
  static Color fill() { return p(tint::fill); }
  static Color accent() { return p(tint::accent); }
  static Color green() { return p(tint::green); }
  static Color greenFill() { return p(tint::greenFill); }
  static Color red() { return p(tint::red); }
  static Color amber() { return p(tint::amber); }
  static Color sep() { return p(tint::sep); }
  static Color glass() { return p(tint::glass); }
  static Color glassEdge() { return p(tint::glassEdge); }
  static Color segOn() { return p(tint::segOn); }

  static constexpr Color brand{0xFF2F6FED};
  static constexpr Color badgeRed{0xFFE5302A};
  static constexpr Color white{0xFFFFFFFF};

  // One shadow: 0 across, 3 down, blur 18.
  static std::vector<Shadow> shadow();

 private:
  friend class Theme;
  static void setDark(bool dark);
};

}  // namespace kovra
