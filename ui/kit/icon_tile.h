// Small coloured squares that lead list rows.
#pragma once

#include <string>

#include <gtkmm/widget.h>

#include "ui/kit/palette.h"

namespace kovra {

// A 32-unit square, corner radius 9, in the given colour, with a white icon.
class IconTile : public Gtk::Widget {
 public:
  static constexpr int kSize = 32;

  IconTile(std::string icon, Tint color);

  void setIcon(const std::string& icon);
  void setColor(Tint color);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string icon_;
  Tint color_;
};

}  // namespace kovra
