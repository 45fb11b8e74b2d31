/*
 * Carries out window commands from the channel on the GTK window that holds the view, and reports
 * blocked close requests back as an event. One NativeWindow per registration keeps the close flag
 * and the signal hook. call() dispatches by name, and branches that need a window go through
 * need(), which looks it up afresh and moves the hook if it changed.
 */
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include "ui/toolkit/plugin_registry.h"
#include "ui/toolkit/plugins/plugins.h"
#include "ui/toolkit/view.h"

namespace kovra {

namespace {

struct NativeWindow {
  View* view = nullptr;
  Channel* channel = nullptr;
  bool preventClose = false;
  // Registered as a weak pointer: GObject sets it to null when the window goes away, so unhook()
  // does not disconnect from a dead object.
  GtkWindow* hooked = nullptr;
  gulong deleteHandler = 0;

  ~NativeWindow() { unhook(); }

  GtkWindow* window() {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view->gobj()));
    GtkWindow* w = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    // Comparing on each lookup lets the hook follow the view into another window, or come off when
    // it has none.
    if (w != hooked) {
      unhook();
      if (w) {
        hooked = w;
        g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&hooked));
        deleteHandler = g_signal_connect(w, "delete-event", G_CALLBACK(&NativeWindow::onDelete), this);
      }
    }
    return w;
  }

  void unhook() {
    if (hooked) {
      g_signal_handler_disconnect(hooked, deleteHandler);
      g_object_remove_weak_pointer(G_OBJECT(hooked), reinterpret_cast<gpointer*>(&hooked));
    }
    hooked = nullptr;
    deleteHandler = 0;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    // FALSE lets GTK go on to its default, which destroys the window; TRUE below stops that and
    // leaves the decision to whoever receives the event.
    if (!self->preventClose) return FALSE;
    self->channel->emit("close");
    return TRUE;
  }

  GtkWindow* need() {
    GtkWindow* w = window();
    if (!w) throw PluginError("the view is not in a window");
    return w;
  }

  nlohmann::json call(const std::string& method, const nlohmann::json& args) {
    if (method == "ensureInitialized") {
      need();
      return nullptr;
    }
    if (method == "setPreventClose") {
      // Puts the delete-event hook in place before the flag starts to matter.
      need();
      preventClose = args.value("value", false);
      return nullptr;
    }
    if (method == "isPreventClose") return preventClose;
    if (method == "setMinimumSize") {
      GdkGeometry g{};
      g.min_width = args.value("width", 0);
      g.min_height = args.value("height", 0);
      gtk_window_set_geometry_hints(need(), nullptr, &g, GDK_HINT_MIN_SIZE);
      return nullptr;
    }
    if (method == "show") {
      gtk_widget_show(GTK_WIDGET(need()));
      return nullptr;
    }
    if (method == "hide") {
      gtk_widget_hide(GTK_WIDGET(need()));
      return nullptr;
    }
    if (method == "restore") {
      gtk_window_deiconify(need());
      return nullptr;
    }
    if (method == "focus") {
      gtk_window_present(need());
      return nullptr;
    }
    if (method == "destroy") {
      GtkWindow* w = need();
      // Disconnects while the window is still alive; w is fetched first because unhook() clears
      // hooked.
      unhook();
      gtk_widget_destroy(GTK_WIDGET(w));
      return nullptr;
    }
    // A gboolean is an int and would become a JSON number, on which the caller's get<bool>()
    // throws.
    if (method == "isVisible") return bool(gtk_widget_get_visible(GTK_WIDGET(need())));
    if (method == "isFocused") return bool(gtk_window_is_active(need()));
    if (method == "isMinimized") {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(need()));
      // An unrealised window has no GdkWindow and counts as not minimised.
      return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    throw PluginError("window control has no method " + method);
  }
};

}  // namespace

void registerWindowControlPlugin(Registrar& registrar) {
  auto state = std::make_shared<NativeWindow>();
  state->view = &registrar.view();
  state->channel = &registrar.channel(kWindowChannel);
  state->window();
  registrar.keep(state);
  // The handler can hold a bare pointer: View declares plugins_ before channels_, so on
  // destruction the channels go first and the kept state outlives them.
  NativeWindow* raw = state.get();
  registrar.channel(kWindowChannel).setHandler(
      [raw](const std::string& method, const nlohmann::json& args) { return raw->call(method, args); });
}

}  // namespace kovra
