#include "ui/kit/app_icon.h"

#include <map>

#include <gdk/gdk.h>
#include <gdkmm/pixbuf.h>

#include "ui/kit/assets.h"
#include "ui/kit/draw.h"
#include "ui/kit/palette.h"

namespace kovra {

namespace {

constexpr double kGlowDy = 12;
constexpr double kGlowBlur = 30;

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
    const int reach = int(kGlowBlur / 2) + 2;
    draw::extendClip(*this, reach, reach, reach, reach + int(kGlowDy));
  }
}

bool AppIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double x = (get_allocated_width() - side()) / 2.0;
  const double y = (get_allocated_height() - side()) / 2.0;
  const double radius = side() * 0.24;
  if (glow_) draw::shadow(cr, x, y, side(), side(), radius, Shadow{0, kGlowDy, kGlowBlur, C::brand.withOpacity(0.35)});
  const int scale = get_scale_factor();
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
