// The drawn flags: a table of painters keyed by upper-case country code, and
// the few primitives they are made of.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <cairomm/context.h>

#include "ui/kit/color.h"

namespace kovra::flags {

// Paints the whole flag into (0, 0, W, H), y growing downwards.
using Painter = std::function<void(const Cairo::RefPtr<Cairo::Context>& cr, double W, double H)>;

struct Entry {
  double ratio;  // width / height
  Painter paint;
};

// Built on first use and kept for the program's lifetime.
const std::unordered_map<std::string, Entry>& table();

void rect(const Cairo::RefPtr<Cairo::Context>& cr, Color c, double x, double y, double w, double h);
// Equal bands, each reaching half a unit into the next so no seam shows.
void horizontalStripes(const Cairo::RefPtr<Cairo::Context>& cr, const std::vector<Color>& colors, double W, double H);
void verticalStripes(const Cairo::RefPtr<Cairo::Context>& cr, const std::vector<Color>& colors, double W, double H);
// Measures are fractions of H, the horizontal ones too: bar from x = p·H,
// width t·H; with an inner colour, an inner cross of width u·H.
void nordicCross(const Cairo::RefPtr<Cairo::Context>& cr, Color field, Color cross, double W, double H, double p,
                 double t, std::optional<Color> inner = std::nullopt, double u = 0);
// Five points, outer radius R, inner radius 0.4·R, first point towards +x.
void star(const Cairo::RefPtr<Cairo::Context>& cr, Color c, double cx, double cy, double R);
void disc(const Cairo::RefPtr<Cairo::Context>& cr, Color c, double cx, double cy, double r);

}  // namespace kovra::flags
