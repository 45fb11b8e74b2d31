// The drawn flags, checked by their pixels.
#include "ui/kit/country_flag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pixels.h"

namespace kovra {
namespace {

using test::hex;
using test::near;
using test::pixelAt;

// Drawn 4× larger than in the control so samples fall well inside shapes;
// coordinates below are in the control's 36-unit circle.
constexpr int kScale = 4;
constexpr int kSide = CountryFlag::kSize * kScale;

Cairo::RefPtr<Cairo::ImageSurface> render(const std::string& code, bool* drawn = nullptr) {
  auto s = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kSide, kSide);
  auto cr = Cairo::Context::create(s);
  bool ok = CountryFlag::paint(cr, code, 0, 0, kSide);
  if (drawn) *drawn = ok;
  return s;
}

std::uint32_t at(const Cairo::RefPtr<Cairo::ImageSurface>& s, double x, double y) {
  return pixelAt(s, int(x * kScale), int(y * kScale));
}

struct Sample {
  double x, y;
  std::uint32_t argb;
};

struct FlagCase {
  std::string code;
  std::vector<Sample> samples;
};

// Points worked out from each flag's geometry with H = 36, W = r·36 and the
// flag shifted left by (W − 36)/2.
const std::vector<FlagCase> kFlags = {
    {"SE", {{4, 12, 0xFF006AA7}, {10, 18, 0xFFFECC00}, {26, 8, 0xFF006AA7}}},
    {"FI", {{24, 8, 0xFFFFFFFF}, {10, 8, 0xFF002F6C}, {26, 18, 0xFF002F6C}}},
    {"NO", {{26, 8, 0xFFBA0C2F}, {11, 18, 0xFF00205B}, {7.5, 14, 0xFFFFFFFF}}},
    {"DK", {{26, 8, 0xFFC8102E}, {12, 18, 0xFFFFFFFF}, {26, 30, 0xFFC8102E}}},
    {"DE", {{18, 6, 0xFF000000}, {18, 18, 0xFFDD0000}, {18, 30, 0xFFFFCE00}}},
    {"NL", {{18, 6, 0xFFAE1C28}, {18, 18, 0xFFFFFFFF}, {18, 30, 0xFF21468B}}},
    {"RU", {{18, 6, 0xFFFFFFFF}, {18, 18, 0xFF0039A6}, {18, 30, 0xFFD52B1E}}},
    {"EE", {{18, 6, 0xFF0072CE}, {18, 18, 0xFF000000}, {18, 30, 0xFFFFFFFF}}},
    {"LT", {{18, 6, 0xFFFDB913}, {18, 18, 0xFF006A44}, {18, 30, 0xFFC1272D}}},
    {"AT", {{18, 6, 0xFFC8102E}, {18, 18, 0xFFFFFFFF}, {18, 30, 0xFFC8102E}}},
    {"HU", {{18, 6, 0xFFCE2939}, {18, 18, 0xFFFFFFFF}, {18, 30, 0xFF477050}}},
    {"BG", {{18, 6, 0xFFFFFFFF}, {18, 18, 0xFF00966E}, {18, 30, 0xFFD62612}}},
    {"PL", {{18, 8, 0xFFFFFFFF}, {18, 28, 0xFFDC143C}}},
    {"UA", {{18, 8, 0xFF0057B7}, {18, 28, 0xFFFFD700}}},
    {"LV", {{18, 8, 0xFF9E3039}, {18, 18, 0xFFFFFFFF}, {18, 28, 0xFF9E3039}}},
    {"FR", {{5, 18, 0xFF0055A4}, {18, 18, 0xFFFFFFFF}, {31, 18, 0xFFEF4135}}},
    {"IT", {{5, 18, 0xFF009246}, {18, 18, 0xFFFFFFFF}, {31, 18, 0xFFCE2B37}}},
    {"IE", {{3, 18, 0xFF169B62}, {18, 18, 0xFFFFFFFF}, {33, 18, 0xFFFF883E}}},
    {"BE", {{6, 18, 0xFF000000}, {18, 18, 0xFFFAE042}, {30, 18, 0xFFED2939}}},
    {"RO", {{5, 18, 0xFF002B7F}, {18, 18, 0xFFFCD116}, {31, 18, 0xFFCE1126}}},
    {"MD", {{3, 18, 0xFF0046AE}, {18, 18, 0xFFFFD200}, {33, 18, 0xFFCC092F}}},
    {"CH", {{4, 18, 0xFFDA291C}, {8, 8, 0xFFDA291C}, {18, 18, 0xFFFFFFFF}, {18, 8, 0xFFFFFFFF}, {18, 5, 0xFFDA291C}}},
    {"JP", {{4, 18, 0xFFFFFFFF}, {18, 18, 0xFFBC002D}, {18, 4, 0xFFFFFFFF}}},
    {"TR", {{18, 4, 0xFFE30A17}, {5, 18, 0xFFFFFFFF}, {14.2, 18, 0xFFE30A17}, {23.4, 18, 0xFFFFFFFF}}},
    {"KZ", {{18, 30, 0xFF00AFCA}, {18, 16, 0xFFFEC50C}}},
    {"GB", {{8, 5, 0xFF012169}, {18, 18, 0xFFC8102E}, {13, 10, 0xFFFFFFFF}}},
    {"US", {{18, 34.5, 0xFFB22234}, {18, 31.8, 0xFFFFFFFF}, {8, 14, 0xFF3C3B6E}, {5.7, 11.9, 0xFFFFFFFF}}},
};

TEST(CountryFlag, EveryFlagShowsItsColoursWhereTheyBelong) {
  for (const FlagCase& f : kFlags) {
    auto s = render(f.code);
    for (const Sample& p : f.samples)
      EXPECT_TRUE(near(at(s, p.x, p.y), p.argb, 2))
          << f.code << " at (" << p.x << ", " << p.y << "): " << hex(at(s, p.x, p.y)) << ", want " << hex(p.argb);
  }
}

TEST(CountryFlag, EveryFlagCoversTheWholeCircleAndNothingOutside) {
  for (const FlagCase& f : kFlags) {
    auto s = render(f.code);
    int holes = 0, spills = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const double dx = (x + 0.5) / kScale - 18, dy = (y + 0.5) / kScale - 18;
        const double r = std::hypot(dx, dy);
        const std::uint32_t alpha = pixelAt(s, x, y) >> 24;
        if (r < 17.5 && alpha != 0xFF) ++holes;
        if (r > 18.2 && alpha != 0) ++spills;
      }
    }
    EXPECT_EQ(holes, 0) << f.code;
    EXPECT_EQ(spills, 0) << f.code;
  }
}

TEST(CountryFlag, SquareFlagFillsTheCircleUnshifted) {
  auto s = render("CH");
  // Red reaches every side of the circle, and the cross sits in the middle:
  // its arms end 0.19·36 from the flag's edges on all four sides alike.
  for (auto [x, y] : std::vector<std::pair<double, double>>{{0.6, 18}, {35.4, 18}, {18, 0.6}, {18, 35.4}})
    EXPECT_TRUE(near(at(s, x, y) | 0xFF000000, 0xFFDA291C, 40)) << x << "," << y << " " << hex(at(s, x, y));
  for (auto [x, y] : std::vector<std::pair<double, double>>{{7.2, 18}, {28.8, 18}, {18, 7.2}, {18, 28.8}})
    EXPECT_TRUE(near(at(s, x, y), 0xFFFFFFFF, 2)) << x << "," << y;
  for (auto [x, y] : std::vector<std::pair<double, double>>{{6.4, 18}, {29.6, 18}, {18, 6.4}, {18, 29.6}})
    EXPECT_TRUE(near(at(s, x, y), 0xFFDA291C, 2)) << x << "," << y;
}

TEST(CountryFlag, WideFlagsAreCroppedEquallyOnBothSides) {
  // The union flag is mirror-symmetric, so a centred crop is too.
  auto gb = render("GB");
  int differ = 0;
  for (int y = 0; y < kSide; y += 2)
    for (int x = 0; x < kSide / 2; x += 2)
      // Faint pixels on the rim are skipped: un-premultiplying them
      // magnifies rounding.
      if ((pixelAt(gb, x, y) >> 24) > 0xF0 && !near(pixelAt(gb, x, y), pixelAt(gb, kSide - 1 - x, y), 24)) ++differ;
  EXPECT_EQ(differ, 0);

  // A 1.5 tricolour is 54 wide: 9 units go on each side, so the bands meet
  // at 9 and 27 in the circle.
  auto it = render("IT");
  EXPECT_TRUE(near(at(it, 8.6, 18), 0xFF009246, 2));
  EXPECT_TRUE(near(at(it, 9.4, 18), 0xFFFFFFFF, 2));
  EXPECT_TRUE(near(at(it, 26.6, 18), 0xFFFFFFFF, 2));
  EXPECT_TRUE(near(at(it, 27.4, 18), 0xFFCE2B37, 2));

  // The stars-and-stripes canton starts at the flag's left edge, 16.2 units
  // left of the circle: its right end (0.4·68.4 − 16.2 = 11.16) is in view.
  auto us = render("US");
  EXPECT_TRUE(near(at(us, 10.8, 14), 0xFF3C3B6E, 2)) << hex(at(us, 10.8, 14));
  EXPECT_TRUE(near(at(us, 11.6, 14), 0xFFFFFFFF, 2) || near(at(us, 11.6, 14), 0xFFB22234, 2));
}

TEST(CountryFlag, EdgeIsAThinGreyRing) {
  auto s = render("JP");  // white field: the grey edge shows against it
  const std::uint32_t edge = at(s, 18, 35.9);
  const std::uint32_t inside = at(s, 18, 34);
  EXPECT_TRUE(near(inside, 0xFFFFFFFF, 2));
  EXPECT_LT(edge & 0xFF, 0xF8u) << hex(edge);  // darker than the white field
}

TEST(CountryFlag, UnknownCodeDrawsNothing) {
  for (std::string code : {"XX", "de", "De", "", "DEU", " DE", "EU"}) {
    bool drawn = true;
    auto s = render(code, &drawn);
    EXPECT_FALSE(drawn) << code;
    int painted = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        if (pixelAt(s, x, y) != 0) ++painted;
    EXPECT_EQ(painted, 0) << code;
  }
}

TEST(CountryFlag, HasIsExactAndUpperCaseOnly) {
  for (const FlagCase& f : kFlags) EXPECT_TRUE(CountryFlag::has(f.code)) << f.code;
  for (std::string code : {"de", "gb", "Us", "", "XX", "DEU", "D", " DE", "DE "})
    EXPECT_FALSE(CountryFlag::has(code)) << "'" << code << "'";
}

}  // namespace
}  // namespace kovra
