// The bundled rounded symbolic icons, drawn in any colour.
#pragma once

#include <string>
#include <vector>

#include <cairomm/context.h>

#include "ui/kit/color.h"
#include "ui/kit/fixed_square.h"
#include "ui/kit/palette.h"

namespace kovra {

// A glyph from the icon set built into the program (a GResource of SVGs, so
// the app looks the same on every desktop), drawn `size` units square in the
// given colour. An unknown name draws nothing.
class Icon : public FixedSquare {
 public:
  explicit Icon(std::string name = {}, int size = 22, Tint tint = tint::text);

  void setName(const std::string& name);
  const std::string& name() const { return name_; }
  void setIconSize(int size);
  int iconSize() const { return side(); }
  void setTint(Tint tint);
  Tint tintValue() const { return tint_; }
  // Turns the glyph about its centre, clockwise.
  void setRotation(double radians);

  static bool exists(const std::string& name);
  static std::vector<std::string> names();
  // Paints the glyph with its top left corner at (x, y). `scale` is the
  // device scale, so the SVG is rasterised at full resolution.
  static void paint(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, double x, double y,
                    int size, Color color, int scale = 1, double rotation = 0);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string name_;
  Tint tint_;
  double rotation_ = 0;
};

}  // namespace kovra
