// The 36-unit badge that leads server and device rows.
#pragma once

#include <optional>
#include <string>

#include <gtkmm/widget.h>

#include "ui/kit/palette.h"

namespace kovra {

// A 36-unit square (radius 18 when round, else 11) in the given colour or
// `fill`, showing the icon (white on a colour, `text` on `fill`), else the
// text (12, bold, letter spacing 0.4), else nothing.
class Badge36 : public Gtk::Widget {
 public:
  static constexpr int kSize = 36;

  struct Options {
    Glib::ustring text;
    std::string icon;
    std::optional<Tint> color;
    bool round = false;
    int iconSize = 20;
    double iconRotation = 0;
  };

  explicit Badge36(Options options);

  void setText(const Glib::ustring& text);
  void setIcon(const std::string& icon);
  void setColor(std::optional<Tint> color);
  void setRound(bool round);
  const Options& options() const { return o_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Options o_;
};

}  // namespace kovra
