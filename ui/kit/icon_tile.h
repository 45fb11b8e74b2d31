// Small coloured squares that lead list rows.
#pragma once

#include <string>

#include "ui/kit/fixed_square.h"
#include "ui/kit/palette.h"

namespace kovra {

// A 32-unit square, corner radius 9, in the given colour, with a white icon.
class IconTile : public FixedSquare {
 public:
  static constexpr int kSize = 32;

  IconTile(std::string icon, Tint color);

  void setIcon(const std::string& icon);
  void setColor(Tint color);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string icon_;
  Tint color_;
};

}  // namespace kovra
