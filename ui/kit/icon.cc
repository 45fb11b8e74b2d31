/*
 * Draws named glyphs in a chosen colour by rasterising each one once per pixel size to an alpha
 * mask and painting the colour through it. A cache miss registers the resources, loads the SVG and
 * tries the built-in renderer first, then the SVG library. Because the colour is applied at paint
 * time, one mask serves every tint and rotation. The cache and the registration flag have no lock,
 * so they belong to the GTK thread.
 */
#include "ui/kit/icon.h"

#include <algorithm>
#include <map>
#include <utility>

#include <gdk/gdk.h>
#include <gdkmm/pixbuf.h>
#include <gio/gio.h>
#include <glib.h>

#include "ui/kit/icon_svg.h"

extern "C" void kovra_icons_register_resource(void);

namespace kovra {

namespace {

constexpr const char* kPrefix = "/com/pellam/kovra/icons/";

void ensureRegistered() {
  static bool done = false;
  if (done) return;
  done = true;
  kovra_icons_register_resource();
}

Cairo::RefPtr<Cairo::ImageSurface> withSvgLibrary(const std::string& path, int px) {
  try {
    auto pixbuf = Gdk::Pixbuf::create_from_resource(path, px, px, true);
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, px, px);
    auto cr = Cairo::Context::create(surface);
    // The aspect ratio is kept, so the pixbuf may be smaller than the square one way and is
    // centred: 48 by 24 in a 48 square starts 12 down.
    gdk_cairo_set_source_pixbuf(cr->cobj(), pixbuf->gobj(), (px - pixbuf->get_width()) / 2.0,
                                (px - pixbuf->get_height()) / 2.0);
    cr->paint();
    return surface;
  } catch (const Glib::Error& e) {
    // No SVG loader: a broken installation. The icon stays blank rather
    // than failing.
    g_debug("icon %s: %s", path.c_str(), e.what().c_str());
    return {};
  }
}

// Rasterised glyphs as alpha masks, per name and pixel size.
Cairo::RefPtr<Cairo::ImageSurface> mask(const std::string& name, int px) {
  static std::map<std::pair<std::string, int>, Cairo::RefPtr<Cairo::ImageSurface>> cache;
  auto key = std::make_pair(name, px);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  ensureRegistered();
  Cairo::RefPtr<Cairo::ImageSurface> surface;
  const std::string path = kPrefix + name + ".svg";
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    // An unknown name is a caller's slip: the icon stays blank.
    g_debug("icon %s: no such glyph", name.c_str());
    // The empty result is cached too, so a missing glyph is looked up and logged once per size.
    cache[key] = surface;
    return surface;
  }
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  try {
    // The view borrows the resource's memory, so the bytes are released only after rendering.
    surface = renderIconSvg(std::string_view(data, size), px);
  } catch (const std::exception& e) {
    // A glyph drawn with more of SVG than the built-in reader knows: the SVG
    // library draws it (and says so, so the reader can learn it).
    g_warning("icon %s: %s", name.c_str(), e.what());
    surface = withSvgLibrary(path, px);
  }
  g_bytes_unref(bytes);
  cache[key] = surface;
  return surface;
}

}  // namespace

Icon::Icon(std::string name, int size, Tint tint) : FixedSquare(size), name_(std::move(name)), tint_(tint) {}

void Icon::setName(const std::string& name) {
  if (name == name_) return;
  name_ = name;
  queue_draw();
}

void Icon::setIconSize(int size) {
  if (size == side()) return;
  setSide(size);
}

void Icon::setTint(Tint tint) {
  if (tint == tint_) return;
  tint_ = tint;
  queue_draw();
}

void Icon::setRotation(double radians) {
  rotation_ = radians;
  queue_draw();
}

bool Icon::exists(const std::string& name) {
  ensureRegistered();
  return g_resources_get_info((kPrefix + name + ".svg").c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                              nullptr);
}

std::vector<std::string> Icon::names() {
  ensureRegistered();
  std::vector<std::string> out;
  char** children = g_resources_enumerate_children(kPrefix, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // The list is null when the lookup fails, which leaves the result empty.
  for (char** c = children; c && *c; ++c) {
    std::string file = *c;
    if (file.size() > 4 && file.ends_with(".svg")) out.push_back(file.substr(0, file.size() - 4));
  }
  g_strfreev(children);
  std::sort(out.begin(), out.end());
  return out;
}

void Icon::paint(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, double x, double y, int size,
                 Color color, int scale, double rotation) {
  if (name.empty() || size <= 0) return;
  scale = std::max(1, scale);
  // The mask is made in device pixels: size 22 at scale 2 gives 44, and the scaling by 1/2 below
  // brings it back to 22 units at full resolution.
  auto m = mask(name, size * scale);
  if (!m) return;
  cr->save();
  // Moves the origin to the glyph's centre so that the rotation turns it in place, then back to
  // its corner.
  cr->translate(x + size / 2.0, y + size / 2.0);
  if (rotation != 0) cr->rotate(rotation);
  cr->translate(-size / 2.0, -size / 2.0);
  cr->scale(1.0 / scale, 1.0 / scale);
  color.apply(cr);
  // The surface's alpha alone is used, so a black glyph and a white one come out the same.
  cr->mask(m, 0, 0);
  cr->restore();
}

bool Icon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double x = (get_allocated_width() - side()) / 2.0;
  const double y = (get_allocated_height() - side()) / 2.0;
  paint(cr, name_, x, y, side(), tint_.get(), get_scale_factor(), rotation_);
  return false;
}

}  // namespace kovra
