#include "ui/kit/app_icon.h"

#include <cmath>
#include <map>
#include <vector>

#include <gdk/gdk.h>
#include <gdkmm/pixbuf.h>

#include "ui/kit/assets.h"
#include "ui/kit/draw.h"
#include "ui/kit/palette.h"

namespace kovra {

namespace {

constexpr double kGlowDy = 12;
constexpr double kGlowBlur = 30;
// How far the blurred glow reaches past the logo's square: the blur fades
// out over about twice its standard deviation on either side of the edge.
constexpr int kGlowReach = int(kGlowBlur) + 2;

// One pass of a box blur of radius r over a row or column of `n` alpha
// values `step` apart.
void boxPass(unsigned char* data, int n, int step, int r, std::vector<int>& tmp) {
  tmp.assign(n, 0);
  int sum = 0;
  const int w = 2 * r + 1;
  for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? data[i * step] : 0;
  for (int i = 0; i < n; ++i) {
    tmp[i] = sum / w;
    const int out = i - r, in = i + r + 1;
    if (out >= 0) sum -= data[out * step];
    if (in < n) sum += data[in * step];
  }
  for (int i = 0; i < n; ++i) data[i * step] = static_cast<unsigned char>(tmp[i]);
}

// The glow's shape: the rounded square blurred as a CSS box shadow is (a
// Gaussian of standard deviation blur / 2, approximated by three box
// blurs), so it fades to nothing instead of ending at an edge. An alpha
// mask `side + 2 * kGlowReach` device pixels wide, kept per size.
Cairo::RefPtr<Cairo::ImageSurface> glowMask(int side, double radius, int scale) {
  static std::map<std::pair<int, int>, Cairo::RefPtr<Cairo::ImageSurface>> cache;
  auto key = std::make_pair(side, scale);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const int px = (side + 2 * kGlowReach) * scale;
  auto mask = Cairo::ImageSurface::create(Cairo::FORMAT_A8, px, px);
  {
    auto cr = Cairo::Context::create(mask);
    cr->scale(scale, scale);
    draw::roundedRect(cr, kGlowReach, kGlowReach, side, side, radius);
    cr->set_source_rgba(0, 0, 0, 1);
    cr->fill();
  }
  mask->flush();
  const double sigma = kGlowBlur / 2 * scale;
  const int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  unsigned char* data = mask->get_data();
  const int stride = mask->get_stride();
  std::vector<int> tmp;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < px; ++y) boxPass(data + y * stride, px, 1, r, tmp);
    for (int x = 0; x < px; ++x) boxPass(data + x, px, stride, r, tmp);
  }
  mask->mark_dirty();
  cache[key] = mask;
  return mask;
}

Glib::RefPtr<Gdk::Pixbuf> scaled(const std::string& path, int px) {
  static std::map<std::pair<std::string, int>, Glib::RefPtr<Gdk::Pixbuf>> cache;
  auto key = std::make_pair(path, px);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  Glib::RefPtr<Gdk::Pixbuf> pb;
  try {
    // Cover: scale the shorter side to the square and crop the rest.
    auto full = Gdk::Pixbuf::create_from_file(path);
    const double k = double(px) / std::min(full->get_width(), full->get_height());
    const int w = std::max(px, int(full->get_width() * k + 0.5));
    const int h = std::max(px, int(full->get_height() * k + 0.5));
    auto big = full->scale_simple(w, h, Gdk::INTERP_HYPER);
    pb = Gdk::Pixbuf::create_subpixbuf(big, (w - px) / 2, (h - px) / 2, px, px);
  } catch (const Glib::Error& e) {
    g_warning("logo %s: %s", path.c_str(), e.what().c_str());
  }
  cache[key] = pb;
  return pb;
}

}  // namespace

AppIcon::AppIcon(int size, bool glow) : FixedSquare(size), glow_(glow) {
  if (auto acc = get_accessible()) {
    acc->set_role(Atk::ROLE_IMAGE);
    acc->set_name("KOVRA VPN");
  }
}

std::string AppIcon::imagePath() {
  return assetPath(C::dark() ? "assets/icon/logo-dark.png" : "assets/icon/logo-light.png");
}

void AppIcon::setIconSize(int size) { setSide(size); }

void AppIcon::setGlow(bool glow) {
  glow_ = glow;
  queue_resize();
}

void AppIcon::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Widget::on_size_allocate(allocation);
  if (glow_) {
    const int top = std::max(0, kGlowReach - int(kGlowDy));
    draw::extendClip(*this, kGlowReach, top, kGlowReach, kGlowReach + int(kGlowDy));
  }
}

bool AppIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double x = (get_allocated_width() - side()) / 2.0;
  const double y = (get_allocated_height() - side()) / 2.0;
  const double radius = side() * 0.24;
  const int scale = get_scale_factor();
  if (glow_) {
    cr->save();
    const Color glow = C::brand.withOpacity(0.35);
    cr->set_source_rgba(glow.r(), glow.g(), glow.b(), glow.a());
    cr->translate(x - kGlowReach, y - kGlowReach + kGlowDy);
    cr->scale(1.0 / scale, 1.0 / scale);
    cr->mask(glowMask(side(), radius, scale), 0, 0);
    cr->restore();
  }
  auto pb = scaled(imagePath(), side() * scale);
  cr->save();
  draw::roundedRect(cr, x, y, side(), side(), radius);
  cr->clip();
  if (pb) {
    cr->translate(x, y);
    cr->scale(1.0 / scale, 1.0 / scale);
    gdk_cairo_set_source_pixbuf(cr->cobj(), pb->gobj(), 0, 0);
    cr->paint();
  } else {
    C::brand.apply(cr);
    cr->paint();
  }
  cr->restore();
  return false;
}

}  // namespace kovra
