// The built-in reader of the icon glyphs draws what the SVG library draws:
// every bundled glyph, and small drawings that use the rest of what the
// reader claims to know (relative commands, smooth and quadratic curves,
// arcs with every flag, rounded rectangles, even-odd fill, opacity, masks),
// compared pixel by pixel with the library's picture. Markup it does not know
// is refused with its name, never drawn wrong.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ui/kit/icon.h"
#include "ui/kit/icon_svg.h"

namespace kovra {
namespace {

// The SVG library's coverage of each pixel (the alpha of its picture).
std::vector<int> libraryAlpha(const std::string& svg, int px) {
  GError* err = nullptr;
  // The loader comes from gdk-pixbuf's SVG module, so the machine running the tests needs that
  // module installed. Without it this returns null and the test stops with GLib's message.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &err);
  if (!loader) throw std::runtime_error(err->message);
  // The size must be set before any data is written, so the vector drawing is rasterised at px by
  // px.
  gdk_pixbuf_loader_set_size(loader, px, px);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), &err);
  // A loader has to be closed even after a failed write. If err is already set, null goes in its
  // place, because GLib must not store a second error over the first.
  gdk_pixbuf_loader_close(loader, err ? nullptr : &err);
  if (err) throw std::runtime_error(err->message);
  // The pixbuf belongs to the loader, so its alpha is copied into out before the loader is
  // released.
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  std::vector<int> out(px * px, 0);
  const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
  const guchar* d = gdk_pixbuf_read_pixels(pb);
  // Rows are stride bytes apart, which may be more than width times n. Pixels beyond a picture
  // smaller than px stay 0, and one without an alpha channel counts as opaque.
  for (int y = 0; y < px && y < gdk_pixbuf_get_height(pb); ++y)
    for (int x = 0; x < px && x < gdk_pixbuf_get_width(pb); ++x) out[y * px + x] = n == 4 ? d[y * stride + x * n + 3] : 255;
  g_object_unref(loader);
  return out;
}

// Gives the same row-by-row layout as libraryAlpha, so equal indexes mean equal pixels.
std::vector<int> readerAlpha(const std::string& svg, int px) {
  auto s = renderIconSvg(svg, px);
  std::vector<int> out(px * px, 0);
  for (int y = 0; y < px; ++y)
    for (int x = 0; x < px; ++x) {
      // The pixel is read as one native 32-bit word with alpha in the top byte, so the shift below
      // works in either byte order.
      std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(s->get_data() + y * s->get_stride() + x * 4);
      out[y * px + x] = static_cast<int>(p >> 24);
    }
  return out;
}

// The library flattens curves and arcs its own way, so edge pixels may be
// shaded a little differently (up to a sixth of full coverage here and
// there); a wrong shape, cap, join or arc leaves pixels a quarter or more
// apart, and many of them.
void expectSamePicture(const std::string& what, const std::string& svg, int px) {
  SCOPED_TRACE(what + " at " + std::to_string(px) + " px");
  auto want = libraryAlpha(svg, px);
  auto got = readerAlpha(svg, px);
  int worst = 0, inked = 0;
  long total = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    int d = std::abs(want[i] - got[i]);
    worst = std::max(worst, d);
    total += d;
    // Counts pixels more than half covered, so two blank pictures cannot pass as equal. In the
    // opacity case the disc alone gives about 128 and the stroke about 102. Only their overlap
    // counts, at 0.4 + 0.6·0.5 = 0.7, about 179.
    if (want[i] > 128) ++inked;
  }
  EXPECT_GT(inked, 0) << "the library drew nothing: a useless case";
  EXPECT_LE(worst, 64) << "a pixel differs by " << worst << "/255";
  // Catches many moderate differences that each pass the limit above. At 24 px the total may reach
  // 576·2.5 = 1440, so 22 pixels off by 64 pass and 23 fail.
  EXPECT_LE(static_cast<double>(total) / want.size(), 2.5) << "mean difference over the square";
}

std::string bundled(const std::string& name) {
  GBytes* b = g_resources_lookup_data(("/com/pellam/kovra/icons/" + name + ".svg").c_str(),
                                      G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!b) throw std::runtime_error("no glyph " + name);
  gsize n = 0;
  // This call only fills n and leaves the string empty. Argument order is unspecified, so n must
  // be known before the next line uses it as a length.
  std::string out(static_cast<const char*>(g_bytes_get_data(b, &n)), 0);
  out.assign(static_cast<const char*>(g_bytes_get_data(b, &n)), n);
  g_bytes_unref(b);
  return out;
}

TEST(IconSvg, EveryBundledGlyphLooksAsTheLibraryDrawsIt) {
  auto names = Icon::names();
  // An empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    const std::string svg = bundled(name);
    // As 37 is prime, glyph edges rarely land on whole pixels there, which exercises partly
    // covered ones.
    for (int px : {16, 22, 37, 48}) expectSamePicture(name, svg, px);
  }
}

std::string drawing(const std::string& body) {
  return R"svg(<?xml version="1.0"?><!-- a test drawing --><svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)svg" +
         body + "</svg>";
}

TEST(IconSvg, TheRestOfWhatTheReaderKnowsLooksAsTheLibraryDrawsIt) {
  // The spaces at both ends let this sit between a tag name and the next attribute. The svg
  // delimiter is needed because some bodies contain )" themselves, as in url(#cut)".
  const char* stroke = R"svg( fill="none" stroke="#000" stroke-width="2" )svg";
  // Some cases turn on numbers. In "1112 0" the arc flags are single digits, so it reads as 1, 1,
  // then the end point 12 0. Radius 2 cannot span a chord of 18 and grows to 9. The sharp miter
  // has a ratio of √265/3, about 5.4, above the default limit of 4, so it is bevelled. Both
  // squares of the fill cases run the same way round, so even-odd leaves a hole and non-zero does
  // not.
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"relative lines and closing", std::string("<path") + stroke + R"svg(d="m4 4l6 0h6v8l-4 4 -8-4z"/>)svg"},
      {"relative cubic and smooth curves", std::string("<path") + stroke + R"svg(d="M3 12c2-6 6-6 9 0s7 6 9 0"/>)svg"},
      {"absolute smooth after a line", std::string("<path") + stroke + R"svg(d="M3 4L8 4S14 10 20 4"/>)svg"},
      {"quadratic and smooth quadratic", std::string("<path") + stroke + R"svg(d="M2 12Q6 2 12 12T22 12"/>)svg"},
      {"relative quadratic", std::string("<path") + stroke + R"svg(d="M2 20q5-14 10 0t10 0"/>)svg"},
      {"arc: small, clockwise", std::string("<path") + stroke + R"svg(d="M4 12A8 8 0 0 1 20 12"/>)svg"},
      {"arc: large, counter-clockwise", std::string("<path") + stroke + R"svg(d="M8 6A7 7 0 1 0 16 6"/>)svg"},
      {"arc: flags touching, relative, rotated ellipse",
       std::string("<path") + stroke + R"svg(d="M4 14a9 5 30 1112 0"/>)svg"},
      {"arc: radii too small for the chord", std::string("<path") + stroke + R"svg(d="M3 12A2 2 0 0 1 21 12"/>)svg"},
      {"rounded rectangle, rx only", R"svg(<rect x="3" y="5" width="18" height="14" rx="4"/>)svg"},
      {"rounded rectangle, ry only and a stroke",
       std::string("<rect") + stroke + R"svg(x="3" y="5" width="18" height="14" ry="3"/>)svg"},
      {"ellipse filled", R"svg(<ellipse cx="12" cy="12" rx="9" ry="5"/>)svg"},
      {"even-odd fill", R"svg(<path fill-rule="evenodd" d="M3 3H21V21H3Z M8 8H16V16H8Z"/>)svg"},
      {"non-zero fill", R"svg(<path d="M3 3H21V21H3Z M8 8H16V16H8Z"/>)svg"},
      {"square caps, bevel joins",
       std::string("<path") + stroke + R"svg(stroke-linecap="square" stroke-linejoin="bevel" d="M5 18L12 5L19 18"/>)svg"},
      {"miter joins past the limit", std::string("<path") + stroke + R"svg(d="M9 21L12 5L15 21"/>)svg"},
      {"opacity of a fill and of a stroke",
       R"svg(<circle cx="12" cy="12" r="8" fill-opacity="0.5"/><path stroke="#000" stroke-opacity="0.4" stroke-width="3" d="M2 2L22 22"/>)svg"},
      {"a group with inherited stroke and its own opacity",
       R"svg(<g fill="none" stroke="#000" stroke-width="2" opacity="0.6"><circle cx="9" cy="9" r="5"/><circle cx="15" cy="15" r="5"/></g>)svg"},
      {"a mask cutting a stroke out of a disc",
       R"svg(<mask id="cut"><rect width="24" height="24" fill="white"/><path d="M6 12H18" stroke="black" stroke-width="3"/></mask><circle cx="12" cy="12" r="10" mask="url(#cut)"/>)svg"},
      {"numbers in every spelling", std::string("<path") + stroke + R"svg(d="M+3,4.5L.5e1 2E1-1.5-1 20,20.0"/>)svg"},
  };
  // At 24 px one unit is one pixel; at 40 px the scale is 5/3, so a stroke 2 wide covers 3.33
  // pixels.
  for (const auto& c : cases)
    for (int px : {24, 40}) expectSamePicture(c.what, drawing(c.body), px);
}

TEST(IconSvg, MarkupTheReaderDoesNotKnowIsRefusedByName) {
  struct Case {
    std::string svg;
    // A piece of text the error message must contain; the rest of the wording is free to change.
    const char* named;
  } cases[] = {
      {drawing(R"svg(<text x="2" y="20">A</text>)svg"), "<text> holds text"},
      {drawing(R"svg(<image href="a.png" width="4" height="4"/>)svg"), "<image>"},
      {drawing(R"svg(<path transform="rotate(45)" d="M2 2H20"/>)svg"), "transform"},
      {drawing(R"svg(<path d="M2 2X20"/>)svg"), "'X'"},
      {drawing(R"svg(<path d="2 2H20"/>)svg"), "does not start with a command"},
      {drawing(R"svg(<path d="M2 2A3 3 0 2 1 8 8"/>)svg"), "arc flag"},
      {drawing(R"svg(<path d="M2 2H20Z 4"/>)svg"), "after a closing Z"},
      {drawing(R"svg(<path fill="url(#g)" d="M2 2H20V20Z"/>)svg"), "unknown paint"},
      {drawing(R"svg(<circle cx="12" cy="12" r="8" mask="url(#nowhere)"/>)svg"), "no mask"},
      {drawing(R"svg(<circle cx="12" cy="12" r="eight"/>)svg"), "number"},
      {R"svg(<svg viewBox="0 0 24 24"><path d="M2 2H20"/>)svg", "unterminated"},
      {R"svg(<html></html>)svg", "no <svg>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.svg);
    try {
      renderIconSvg(c.svg, 24);
      // Reached only when nothing was thrown. An exception of another type is not caught below, so
      // it fails the test and skips the remaining cases.
      ADD_FAILURE() << "drawn without a word";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kovra
