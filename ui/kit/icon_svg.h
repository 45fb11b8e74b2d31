// Draws the program's own icon glyphs (ui/kit/icons/*.svg) with cairo.
//
// The glyphs use a small part of SVG: <path> (M L H V C S Q T A Z, absolute
// and relative), <circle>, <ellipse>, <rect> (with rounded corners), fill and
// stroke with width, line caps and joins, and a luminance <mask> referenced
// by url(#id). Drawing them here keeps the SVG library (and its loader
// module) out of the program until something else needs it.
#pragma once

#include <string_view>

#include <cairomm/surface.h>

namespace kovra {

// The glyph rasterised as an alpha mask `px` pixels square (the SVG's
// viewBox scaled to fit, centred). Throws std::runtime_error for text this
// reader does not understand, naming what it met.
Cairo::RefPtr<Cairo::ImageSurface> renderIconSvg(std::string_view svg, int px);

}  // namespace kovra
