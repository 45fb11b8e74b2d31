/*
 * Draws country flags from plain shapes and maps each code to its painter. The primitives set
 * their colour and fill at once, so a flag is built from back to front, later shapes covering
 * earlier ones. hStripes, vStripes and nordic wrap the shared patterns in an Entry with the
 * colours copied in; flags with their own geometry use a lambda or a function. build fills the
 * map, and table hands out the single copy by reference.
 */
#include "ui/kit/flag_table.h"

#include <cmath>

namespace kovra::flags {

void rect(const Cairo::RefPtr<Cairo::Context>& cr, Color c, double x, double y, double w, double h) {
  c.apply(cr);
  cr->rectangle(x, y, w, h);
  cr->fill();
}

void horizontalStripes(const Cairo::RefPtr<Cairo::Context>& cr, const std::vector<Color>& colors, double W,
                       double H) {
  const double n = double(colors.size());
  for (size_t i = 0; i < colors.size(); ++i) {
    const double y0 = i * H / n;
    // With H = 36 and three colours the bands cover 0 to 12.5, 12 to 24.5 and 24 to 36.5: the next
    // band hides each overlap, and the last one runs half a unit past H.
    const double y1 = (i + 1) * H / n + 0.5;
    rect(cr, colors[i], 0, y0, W, y1 - y0);
  }
}

void verticalStripes(const Cairo::RefPtr<Cairo::Context>& cr, const std::vector<Color>& colors, double W,
                     double H) {
  const double n = double(colors.size());
  for (size_t i = 0; i < colors.size(); ++i) {
    const double x0 = i * W / n;
    const double x1 = (i + 1) * W / n + 0.5;
    rect(cr, colors[i], x0, 0, x1 - x0, H);
  }
}

void nordicCross(const Cairo::RefPtr<Cairo::Context>& cr, Color field, Color cross, double W, double H, double p,
                 double t, std::optional<Color> inner, double u) {
  rect(cr, field, 0, 0, W, H);
  rect(cr, cross, p * H, 0, t * H, H);
  rect(cr, cross, 0, (H - t * H) / 2, W, t * H);
  if (inner) {
    // Adding half of (t - u) centres the inner bar on the outer one: for NO at H = 36 the outer
    // bar spans 13.5 to 22.5 and the inner 15.75 to 20.25, leaving 2.25 on both sides.
    rect(cr, *inner, p * H + (t - u) / 2 * H, 0, u * H, H);
    rect(cr, *inner, 0, (H - u * H) / 2, W, u * H);
  }
}

void star(const Cairo::RefPtr<Cairo::Context>& cr, Color c, double cx, double cy, double R) {
  c.apply(cr);
  for (int k = 0; k < 10; ++k) {
    const double a = k * M_PI / 5;
    // Steps of 36 degrees alternate between outer points at even k and inner corners at odd k, so
    // ten vertices make five points.
    const double r = k % 2 == 0 ? R : 0.4 * R;
    const double x = cx + r * std::cos(a);
    const double y = cy + r * std::sin(a);
    if (k == 0) cr->move_to(x, y);
    else cr->line_to(x, y);
  }
  cr->close_path();
  cr->fill();
}

void disc(const Cairo::RefPtr<Cairo::Context>& cr, Color c, double cx, double cy, double r) {
  c.apply(cr);
  cr->begin_new_sub_path();
  cr->arc(cx, cy, r, 0, 2 * M_PI);
  cr->fill();
}

namespace {

using Cr = Cairo::RefPtr<Cairo::Context>;
constexpr Color kWhite{0xFFFFFFFF};

Entry hStripes(std::vector<std::uint32_t> argb, double ratio = 1.5) {
  // The range constructor builds each Color directly, so the explicit constructor is no obstacle.
  // The lambda keeps a copy because the painter outlives this call.
  std::vector<Color> colors(argb.begin(), argb.end());
  return {ratio, [colors](const Cr& cr, double W, double H) { horizontalStripes(cr, colors, W, H); }};
}

Entry vStripes(std::vector<std::uint32_t> argb, double ratio = 1.5) {
  std::vector<Color> colors(argb.begin(), argb.end());
  return {ratio, [colors](const Cr& cr, double W, double H) { verticalStripes(cr, colors, W, H); }};
}

Entry nordic(std::uint32_t field, std::uint32_t cross, double ratio, double p, double t,
             std::optional<std::uint32_t> inner = std::nullopt, double u = 0) {
  return {ratio, [=](const Cr& cr, double W, double H) {
            nordicCross(cr, Color(field), Color(cross), W, H, p, t,
                        inner ? std::optional<Color>(Color(*inner)) : std::nullopt, u);
          }};
}

void unionFlag(const Cr& cr, double W, double H) {
  const Color red{0xFFC8102E};
  rect(cr, Color(0xFF012169), 0, 0, W, H);
  cr->save();
  cr->move_to(0, 0);
  cr->line_to(W, H);
  cr->move_to(W, 0);
  cr->line_to(0, H);
  kWhite.apply(cr);
  cr->set_line_width(0.2 * H);
  // stroke_preserve keeps both diagonals in the path, so the thinner red line runs along the
  // middle of the white one.
  cr->stroke_preserve();
  red.apply(cr);
  cr->set_line_width(0.0667 * H);
  cr->stroke();
  cr->restore();
  // The upright cross comes last to cover the diagonals at the centre. With H = 36 and W = 72 the
  // white bar spans x from 30 to 42 and the red from 32.4 to 39.6.
  rect(cr, kWhite, W / 2 - H / 6, 0, H / 3, H);
  rect(cr, kWhite, 0, H / 3, W, H / 3);
  rect(cr, red, W / 2 - H / 10, 0, H / 5, H);
  rect(cr, red, 0, 0.4 * H, W, H / 5);
}

void starsAndStripes(const Cr& cr, double W, double H) {
  const double s = H / 13;
  rect(cr, kWhite, 0, 0, W, H);
  for (int i = 0; i <= 12; i += 2) rect(cr, Color(0xFFB22234), 0, i * s, W, s);
  const double c = 0.4 * W;
  // Seven stripes deep, so the blue field ends on the lower edge of a red stripe.
  const double k = 7 * s;
  rect(cr, Color(0xFF3C3B6E), 0, 0, c, k);
  for (int i = 0; i < 4; ++i) {
    // Rows of three and two discs alternate, the shorter ones shifted by 0.15 of the field's width
    // to sit in the gaps: ten discs in all.
    const double y = (0.15 + 0.233 * i) * k;
    if (i % 2 == 0) {
      for (int j = 0; j < 3; ++j) disc(cr, kWhite, (0.2 + 0.3 * j) * c, y, 0.32 * s);
    } else {
      for (int j = 0; j < 2; ++j) disc(cr, kWhite, (0.35 + 0.3 * j) * c, y, 0.32 * s);
    }
  }
}

// emplace keeps the first entry for a key, so a second line with the same code would be ignored
// silently.
std::unordered_map<std::string, Entry> build() {
  std::unordered_map<std::string, Entry> t;
  t.emplace("SE", nordic(0xFF006AA7, 0xFFFECC00, 1.6, 0.5, 0.2));
  t.emplace("FI", nordic(0xFFFFFFFF, 0xFF002F6C, 18.0 / 11, 5.0 / 11, 3.0 / 11));
  t.emplace("NO", nordic(0xFFBA0C2F, 0xFFFFFFFF, 1.375, 0.375, 0.25, 0xFF00205B, 0.125));
  t.emplace("DK", nordic(0xFFC8102E, 0xFFFFFFFF, 37.0 / 28, 12.0 / 28, 4.0 / 28));
  t.emplace("DE", hStripes({0xFF000000, 0xFFDD0000, 0xFFFFCE00}, 5.0 / 3));
  t.emplace("NL", hStripes({0xFFAE1C28, 0xFFFFFFFF, 0xFF21468B}));
  t.emplace("RU", hStripes({0xFFFFFFFF, 0xFF0039A6, 0xFFD52B1E}));
  t.emplace("EE", hStripes({0xFF0072CE, 0xFF000000, 0xFFFFFFFF}, 11.0 / 7));
  t.emplace("LT", hStripes({0xFFFDB913, 0xFF006A44, 0xFFC1272D}, 5.0 / 3));
  t.emplace("AT", hStripes({0xFFC8102E, 0xFFFFFFFF, 0xFFC8102E}));
  t.emplace("HU", hStripes({0xFFCE2939, 0xFFFFFFFF, 0xFF477050}, 2));
  t.emplace("BG", hStripes({0xFFFFFFFF, 0xFF00966E, 0xFFD62612}, 5.0 / 3));
  t.emplace("PL", hStripes({0xFFFFFFFF, 0xFFDC143C}, 1.6));
  t.emplace("UA", hStripes({0xFF0057B7, 0xFFFFD700}));
  t.emplace("LV", Entry{2, [](const Cr& cr, double W, double H) {
                          rect(cr, Color(0xFF9E3039), 0, 0, W, H);
                          rect(cr, kWhite, 0, 0.4 * H, W, 0.2 * H);
                        }});
  t.emplace("FR", vStripes({0xFF0055A4, 0xFFFFFFFF, 0xFFEF4135}));
  t.emplace("IT", vStripes({0xFF009246, 0xFFFFFFFF, 0xFFCE2B37}));
  t.emplace("IE", vStripes({0xFF169B62, 0xFFFFFFFF, 0xFFFF883E}, 2));
  t.emplace("BE", vStripes({0xFF000000, 0xFFFAE042, 0xFFED2939}, 15.0 / 13));
  t.emplace("RO", vStripes({0xFF002B7F, 0xFFFCD116, 0xFFCE1126}));
  t.emplace("MD", vStripes({0xFF0046AE, 0xFFFFD200, 0xFFCC092F}, 2));
  t.emplace("CH", Entry{1, [](const Cr& cr, double W, double H) {
                          rect(cr, Color(0xFFDA291C), 0, 0, W, H);
                          rect(cr, kWhite, 0.4 * W, 0.19 * H, 0.2 * W, 0.62 * H);
                          rect(cr, kWhite, 0.19 * W, 0.4 * H, 0.62 * W, 0.2 * H);
                        }});
  t.emplace("JP", Entry{1.5, [](const Cr& cr, double W, double H) {
                          rect(cr, kWhite, 0, 0, W, H);
                          disc(cr, Color(0xFFBC002D), W / 2, H / 2, 0.3 * H);
                        }});
  t.emplace("TR", Entry{1.5, [](const Cr& cr, double W, double H) {
                          const Color red{0xFFE30A17};
                          rect(cr, red, 0, 0, W, H);
                          disc(cr, kWhite, 0.4 * W, 0.5 * H, 0.25 * H);
                          // A smaller disc in the field's colour, shifted right, cuts the white
                          // one to a crescent: at H = 36 the white spans x from 12.6 to 30.6 and
                          // the red from 16.02 to 30.42.
                          disc(cr, red, 0.43 * W, 0.5 * H, 0.2 * H);
                          star(cr, kWhite, 0.6 * W, 0.5 * H, 0.125 * H);
                        }});
  t.emplace("KZ", Entry{2, [](const Cr& cr, double W, double H) {
                          rect(cr, Color(0xFF00AFCA), 0, 0, W, H);
                          disc(cr, Color(0xFFFEC50C), 0.5 * W, 0.45 * H, 0.17 * H);
                        }});
  t.emplace("GB", Entry{2, unionFlag});
  t.emplace("US", Entry{1.9, starsAndStripes});
  return t;
}

}  // namespace

const std::unordered_map<std::string, Entry>& table() {
  // A local static is initialised once even with several threads, and the const map keeps
  // references into it valid.
  static const auto t = build();
  return t;
}

}  // namespace kovra::flags
