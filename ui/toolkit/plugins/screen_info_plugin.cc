/*
 * Answers display queries on the screen channel from GDK's current state. The handler keeps
 * nothing between calls: it looks up the default display each time, picks a branch by method name
 * and returns JSON, with describe() turning one monitor into its entry. A missing display or
 * monitor and an unknown method end in PluginError.
 */
#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <gdkmm/seat.h>
#include <gdkmm/device.h>

#include "ui/toolkit/plugin_registry.h"
#include "ui/toolkit/plugins/plugins.h"

namespace kovra {

namespace {

// The size is the whole monitor, the visible fields its work area without panels: a 1920x1080
// monitor with a 32-pixel top bar gives size 1920x1080, dy 32 and visibleSize 1920x1048.
nlohmann::json describe(const Glib::RefPtr<Gdk::Monitor>& m, int index) {
  Gdk::Rectangle geo, work;
  m->get_geometry(geo);
  m->get_workarea(work);
  std::string name = m->get_model();
  return {{"id", std::to_string(index)},
          {"name", name},
          {"size", {{"width", geo.get_width()}, {"height", geo.get_height()}}},
          {"visiblePosition", {{"dx", work.get_x()}, {"dy", work.get_y()}}},
          {"visibleSize", {{"width", work.get_width()}, {"height", work.get_height()}}},
          {"scaleFactor", m->get_scale_factor()}};
}

}  // namespace

void registerScreenInfoPlugin(Registrar& registrar) {
  registrar.channel(kScreenChannel).setHandler([](const std::string& method, const nlohmann::json&) {
    auto display = Gdk::Display::get_default();
    if (!display) throw PluginError("no display");
    if (method == "getPrimaryDisplay") {
      auto m = display->get_primary_monitor();
      // GDK may report no primary monitor, so the first one stands in for it.
      if (!m) m = display->get_monitor(0);
      if (!m) throw PluginError("no monitor");
      return describe(m, 0);
    }
    if (method == "getAllDisplays") {
      nlohmann::json list = nlohmann::json::array();
      for (int i = 0; i < display->get_n_monitors(); ++i) list.push_back(describe(display->get_monitor(i), i));
      return nlohmann::json{{"displays", list}};
    }
    if (method == "getCursorScreenPoint") {
      // Without a seat or pointer the answer stays 0, 0 instead of becoming an error.
      int x = 0, y = 0;
      if (auto seat = display->get_default_seat()) {
        if (auto pointer = seat->get_pointer()) {
          Glib::RefPtr<Gdk::Screen> screen;
          pointer->get_position(screen, x, y);
        }
      }
      return nlohmann::json{{"dx", x}, {"dy", y}};
    }
    throw PluginError("screen information has no method " + method);
  });
}

}  // namespace kovra
