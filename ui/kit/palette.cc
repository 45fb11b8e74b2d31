/*
 * Holds one process-wide brightness flag, resolves light/dark ARGB pairs against it at each call,
 * and ties widgets to the theme's change signal.
 */
#include "ui/kit/palette.h"

#include <gtkmm/widget.h>

#include "ui/kit/theme.h"

namespace kovra {

namespace {
bool gDark = false;
}

bool C::dark() { return gDark; }

void C::setDark(bool dark) { gDark = dark; }

Color C::p(std::uint32_t light, std::uint32_t dark) { return Color(gDark ? dark : light); }

std::vector<Shadow> C::shadow() { return {Shadow{0, 3, 18, p(tint::shadow)}}; }

Theme& C::watch(Gtk::Widget& widget) {
  static const GQuark key = g_quark_from_static_string("kovra-theme-watch");
  GObject* obj = G_OBJECT(widget.gobj());
  // Mark on the GObject: draw handlers call this repeatedly, and without it each call would add
  // another connection.
  if (!g_object_get_qdata(obj, key)) {
    g_object_set_qdata(obj, key, GINT_TO_POINTER(1));
    // The widget is a sigc::trackable: the connection ends with it.
    Theme::i().signalChanged().connect(sigc::hide(sigc::mem_fun(widget, &Gtk::Widget::queue_draw)));
  }
  return Theme::i();
}

}  // namespace kovra
