// Draws the program's logo and tray images with cairo:
//   kovra-make-assets <data dir>
// writes <data dir>/assets/icon/logo-light.png, logo-dark.png and
// <data dir>/assets/tray.png. The PNGs are kept in the repository; run this
// again only when the picture changes.
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// The bits above the low 24 of argb are ignored; opacity comes from alpha alone. 0x2F6FED becomes
// 47/255, 111/255 and 237/255.
void rgb(cairo_t* cr, unsigned argb, double alpha = 1) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        alpha);
}

// The shield of the tab bar's icon, in a 24-unit box.
void shieldPath(cairo_t* cr) {
  cairo_move_to(cr, 12, 3);
  cairo_line_to(cr, 19, 6);
  cairo_line_to(cr, 19, 11.5);
  // The two curves mirror each other about x = 12 (19 against 5, 16.2 against 7.8), so change them
  // in pairs.
  cairo_curve_to(cr, 19, 16, 16.2, 19.4, 12, 21);
  cairo_curve_to(cr, 7.8, 19.4, 5, 16, 5, 11.5);
  cairo_line_to(cr, 5, 6);
  cairo_close_path(cr);
}

// A "K" of three round strokes, centred in the shield.
void letterK(cairo_t* cr) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 1.9);
  cairo_move_to(cr, 9.6, 7.9);
  cairo_line_to(cr, 9.6, 15.6);
  // A second subpath in the same stroke. The arms meet at x = 10.2, inside the stem, whose right
  // edge is at 9.6 + 0.95 = 10.55.
  cairo_move_to(cr, 14.6, 7.9);
  cairo_line_to(cr, 10.2, 12.0);
  cairo_line_to(cr, 14.8, 15.6);
  cairo_stroke(cr);
}

// size: pixels; the shield covers `cover` of the height.
void drawMark(cairo_t* cr, double size, double cover, unsigned shieldTop, unsigned shieldBottom, unsigned ink,
              bool shadow) {
  // The tray gets 64 * 0.9 / 18 = 3.2 pixels per unit. The outline stroked below adds 0.75 units
  // at top and bottom, so the mark is 19.5 * 3.2 = 62.4 pixels tall and still fits.
  const double k = size * cover / 18.0;  // the shield is 18 units tall
  cairo_save(cr);
  // Puts the box's centre (12, 12) on the image's centre; it precedes the scale because the
  // offsets are in pixels.
  cairo_translate(cr, size / 2 - 12 * k, size / 2 - 12 * k);
  cairo_scale(cr, k, k);
  if (shadow) {
    // Faint strokes from 3.6 down to 1.85 units wide overlap most near the outline, so the shadow
    // fades outwards. The inner save and restore keep the 0.5 shift from adding up.
    for (int i = 6; i >= 1; --i) {
      cairo_save(cr);
      cairo_translate(cr, 0, 0.5);
      shieldPath(cr);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_set_line_width(cr, 1.5 + i * 0.35);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.025);
      cairo_stroke(cr);
      cairo_restore(cr);
    }
  }
  shieldPath(cr);
  // In shield units, since the scale is already set; 3 and 21 are the shield's tip and foot.
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 3, 0, 21);
  cairo_pattern_add_color_stop_rgb(g, 0, ((shieldTop >> 16) & 0xFF) / 255.0, ((shieldTop >> 8) & 0xFF) / 255.0,
                                   (shieldTop & 0xFF) / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 1, ((shieldBottom >> 16) & 0xFF) / 255.0,
                                   ((shieldBottom >> 8) & 0xFF) / 255.0, (shieldBottom & 0xFF) / 255.0);
  cairo_set_source(cr, g);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 1.5);
  // Keeps the path, so the stroke can follow it with the same gradient and round off the corners.
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
  cairo_pattern_destroy(g);
  rgb(cr, ink);
  letterK(cr);
  cairo_restore(cr);
}

void background(cairo_t* cr, double size, unsigned top, unsigned bottom) {
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, size * 0.35, size);
  cairo_pattern_add_color_stop_rgb(g, 0, ((top >> 16) & 0xFF) / 255.0, ((top >> 8) & 0xFF) / 255.0,
                                   (top & 0xFF) / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 1, ((bottom >> 16) & 0xFF) / 255.0, ((bottom >> 8) & 0xFF) / 255.0,
                                   (bottom & 0xFF) / 255.0);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
}

bool write(const std::string& path, int size, void (*paint)(cairo_t*, double)) {
  // Starts fully transparent, which the tray image depends on. If creation fails, cairo ignores
  // the drawing calls and the PNG call reports the error.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  paint(cr, size);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

void logoLight(cairo_t* cr, double size) {
  background(cr, size, 0x5B93FF, 0x2456D6);
  drawMark(cr, size, 0.62, 0xFFFFFF, 0xE6EEFF, 0x2F6FED, true);
}

void logoDark(cairo_t* cr, double size) {
  background(cr, size, 0x2C2C30, 0x0B0B0F);
  drawMark(cr, size, 0.62, 0x6EA2FF, 0x2F6FED, 0xFFFFFF, false);
}

void tray(cairo_t* cr, double size) {
  // Transparent, so it sits on light and dark panels alike.
  drawMark(cr, size, 0.9, 0x5B93FF, 0x2F6FED, 0xFFFFFF, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <data dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  std::filesystem::create_directories(data / "assets" / "icon");
  bool ok = write((data / "assets/icon/logo-light.png").string(), 256, logoLight);
  // write stands before ok, so an earlier failure doesn't skip this image, yet still makes the
  // exit code 1.
  ok = write((data / "assets/icon/logo-dark.png").string(), 256, logoDark) && ok;
  ok = write((data / "assets/tray.png").string(), 64, tray) && ok;
  return ok ? 0 : 1;
}
