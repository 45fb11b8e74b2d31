// The application logo.
#pragma once

#include <string>

#include "ui/kit/fixed_square.h"

namespace kovra {

// The logo image for the current brightness ("assets/icon/logo-dark.png" when
// dark, "assets/icon/logo-light.png" otherwise), covering a square of the
// given size with corners rounded at 24 % of it. With glow, a brand-blue
// shadow at 35 % opacity, 12 below, blur 30.
class AppIcon : public FixedSquare {
 public:
  explicit AppIcon(int size = 96, bool glow = false);

  void setIconSize(int size);
  void setGlow(bool glow);

  // The asset the icon shows in the current brightness.
  static std::string imagePath();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  bool glow_;
};

}  // namespace kovra
