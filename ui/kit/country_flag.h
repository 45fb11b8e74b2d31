// The round country flag shown beside servers.
#pragma once

#include <string>

#include <cairomm/context.h>

#include "ui/kit/fixed_square.h"

namespace kovra {

// A circle 36 across with the flag of `code` drawn into it (H = 36, centred,
// cropped by the circle) and a thin grey edge. A code without a drawing
// draws nothing; serverBadge asks has() first and shows letters instead.
class CountryFlag : public FixedSquare {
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
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string code_;
};

}  // namespace kovra
