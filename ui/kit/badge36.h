// The 36-unit badge that leads server and device rows.
#pragma once

#include <optional>
#include <string>

#include "ui/kit/fixed_square.h"
#include "ui/kit/palette.h"

namespace kovra {

// A 36-unit square (radius 18 when round, else 11) in the given colour or
// `fill`, showing the icon (white on a colour, `text` on `fill`), else the
// text (12, bold, letter spacing 0.4), else nothing.
class Badge36 : public FixedSquare {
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
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Options o_;
};

}  // namespace kovra
