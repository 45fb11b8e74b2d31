// The small indeterminate spinner used inside rows while something loads.
#pragma once

#include "ui/kit/fixed_square.h"
#include "ui/kit/palette.h"

namespace kovra {

// 18 units, stroke 2, in `accent` (other sizes and colours for buttons). It
// only animates while mapped.
class RowSpinner : public FixedSquare {
 public:
  explicit RowSpinner(int size = 18, double stroke = 2, Tint tint = tint::accent);
  ~RowSpinner() override;

  void setTint(Tint tint);
  // The arc's turn in radians at the last frame, for tests that check it moves.
  double phase() const { return phase_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);

  double stroke_;
  Tint tint_;
  guint tickId_ = 0;
  gint64 start_ = 0;
  double phase_ = 0;
  double sweep_ = 0;
};

}  // namespace kovra
