/*
 * Turns a text into a grid of dark and light modules and paints that grid. setText encodes once
 * and keeps the result, so a redraw only paints; on_draw lays down the shadow and the white card,
 * then paintQr puts the symbol inside the padding.
 */
#include "ui/screens/qr_code.h"

#include <qrencode.h>

#include <atkmm/object.h>

#include <cmath>

#include "ui/kit/draw.h"
#include "ui/kit/palette.h"

namespace kovra {

QrMatrix encodeQr(const std::string& text) {
  QrMatrix out;
  if (text.empty()) return out;
  // Version 0: the smallest that holds the text; digits and capitals may
  // take the denser modes, everything else stays eight-bit, case and all.
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (!code) return out;
  // The symbol is square, and the matrix copies it before QRcode_free releases libqrencode's
  // buffer. Bit 0 of a byte says dark; the other bits carry encoding details, so they are masked
  // off.
  out.width = code->width;
  out.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  for (std::size_t i = 0; i < out.dark.size(); ++i) out.dark[i] = code->data[i] & 1;
  QRcode_free(code);
  return out;
}

void paintQr(const Cairo::RefPtr<Cairo::Context>& cr, const QrMatrix& qr, double x, double y, double side,
             double quiet) {
  cr->save();
  cr->set_source_rgb(1, 1, 1);
  cr->rectangle(x, y, side, side);
  cr->fill();
  if (!qr.empty()) {
    // How many device pixels a unit is, so each module is a whole number of
    // them.
    double sx = 1, sy = 1;
    cr->user_to_device_distance(sx, sy);
    const double scale = std::max(1e-6, std::fabs(sx));
    const double room = (side - 2 * quiet) * scale;
    // Rounding down keeps the symbol inside the room. With side 230, quiet 10 and scale 1 the room
    // is 210 pixels; 29 modules get 7 each, 203 in all, and the remaining 27 are split between
    // both sides.
    const double module = std::max(1.0, std::floor(room / qr.width)) / scale;
    const double drawn = module * qr.width;
    double ox = x + (side - drawn) / 2, oy = y + (side - drawn) / 2;
    // Start on a pixel boundary.
    cr->user_to_device(ox, oy);
    ox = std::round(ox);
    oy = std::round(oy);
    cr->device_to_user(ox, oy);
    // Neighbouring modules share edges; without smoothing no pale seams can show between them.
    cr->set_antialias(Cairo::ANTIALIAS_NONE);
    cr->set_source_rgb(0, 0, 0);
    for (int row = 0; row < qr.width; ++row)
      for (int col = 0; col < qr.width; ++col)
        if (qr.at(col, row)) cr->rectangle(ox + col * module, oy + row * module, module, module);
    cr->fill();
  }
  cr->restore();
}

QrCard::QrCard() : FixedSquare(kCard) {
  get_accessible()->set_role(Atk::ROLE_IMAGE);
  get_accessible()->set_name("QR-код для входа");
}

void QrCard::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  // A text that cannot be encoded leaves an empty matrix, and so a plain white card.
  qr_ = encodeQr(text);
  queue_draw();
}

void QrCard::on_size_allocate(Gtk::Allocation& allocation) {
  FixedSquare::on_size_allocate(allocation);
  // Room for the shadow.
  draw::extendClip(*this, 24);
}

bool QrCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double x = (get_allocated_width() - kCard) / 2.0, y = (get_allocated_height() - kCard) / 2.0;
  for (const auto& s : C::shadow()) draw::shadow(cr, x, y, kCard, kCard, kRadius, s);
  draw::roundedRect(cr, x, y, kCard, kCard, kRadius);
  cr->set_source_rgb(1, 1, 1);
  cr->fill();
  paintQr(cr, qr_, x + kPadding, y + kPadding, kSide, kQuiet);
  return false;
}

}  // namespace kovra
