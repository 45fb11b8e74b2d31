// A QR code drawn from a text: the symbol libqrencode makes (the smallest
// version that holds the text, error correction level L), black square
// modules on white, and the white rounded card the sign-in screen shows it on.
#pragma once

#include <string>
#include <vector>

#include <cairomm/context.h>

#include "ui/kit/fixed_square.h"

namespace kovra {

// The modules of one symbol, row by row; empty when the text does not fit
// any version.
struct QrMatrix {
  int width = 0;
  std::vector<bool> dark;
  bool empty() const { return width == 0; }
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
  // The symbol's version (1 for 21 × 21 modules, 40 for 177 × 177).
  int version() const { return width ? (width - 17) / 4 : 0; }
};

QrMatrix encodeQr(const std::string& text);

// Paints the symbol for `text` as a white square of `side` units at (x, y)
// with `quiet` units of white around the modules. Modules are whole device
// pixels, so their edges stay sharp; the symbol is centred in what is left.
void paintQr(const Cairo::RefPtr<Cairo::Context>& cr, const QrMatrix& qr, double x, double y, double side,
             double quiet);

// The card: `kCard` square, white with rounded corners and the palette's
// shadow, holding the `kSide` symbol with its `kQuiet` quiet zone.
class QrCard : public FixedSquare {
 public:
  static constexpr int kSide = 230;
  static constexpr int kQuiet = 10;
  static constexpr int kPadding = 14;
  static constexpr int kCard = kSide + 2 * kPadding;
  static constexpr double kRadius = 28;

  QrCard();

  void setText(const std::string& text);
  const std::string& text() const { return text_; }
  const QrMatrix& matrix() const { return qr_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  std::string text_;
  QrMatrix qr_;
};

}  // namespace kovra
