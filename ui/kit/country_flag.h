// The round country flag shown beside servers.
#pragma once

#include <string>

#include <cairomm/context.h>
#include <gtkmm/widget.h>

namespace kovra {

// A circle 36 across with the flag of `code` drawn into it (H = 36, centred,
// cropped by the circle) and a thin grey edge. A code without a drawing
// draws nothing; serverBadge asks has() first and shows letters instead.
class CountryFlag : public Gtk::Widget {
 public:
  static constexpr int kSize = 36;

  explicit CountryFlag(std::string code = {});

  void setCode(const std::string& code);
  const std::string& code() const { return code_; }

  // Whether a drawing exists for exactly this code (upper case).
  static bool has(const std::string& code);
  // Paints the round flag with its bounding square at (x, y), `diameter`
  // across (36 in the control). Returns false, painting nothing, for an
  // unknown code.
  static bool paint(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& code, double x = 0, double y = 0,
                    double diameter = kSize);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string code_;
};

}  // namespace kovra
