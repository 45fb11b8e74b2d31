/*
 * Builds the main window around the toolkit's view and keeps a failed start for main to read. The
 * command-line handler stores the arguments, registers the application id and activates; in a
 * second process that activation goes to the first one, which brings its window back. The first
 * activation creates the window, hands the stored arguments to the view and leaves the window
 * hidden until the view signals a first frame. If the view signals a failed entry, the status is
 * stored in the object and the main loop quits.
 */
#include "launcher/my_application.h"

#include <gio/gio.h>

#include <memory>

#include "ui/toolkit/plugin_registry.h"
#include "ui/toolkit/plugins/plugins.h"
#include "ui/toolkit/project.h"
#include "ui/toolkit/view.h"

// Xlib's macros clash with gtkmm's names: after every gtkmm header.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

struct _MyApplication {
  GtkApplication parent_instance;
  // Owned, null-terminated copy without the program name; null until the command line has been
  // handled.
  char** entrypoint_arguments;
  int failure_status;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace kovra {

std::string launcherBackground() {
  // The schema and the key are both looked up first because GSettings aborts the process when
  // asked for one that is not installed. The source is borrowed; the schema is a reference that
  // must be dropped.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return "#F2F2F7";
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return "#F2F2F7";
  std::string colour = "#F2F2F7";
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* scheme = g_settings_get_string(settings, "color-scheme");
    if (g_strcmp0(scheme, "prefer-dark") == 0) colour = "#000000";
    g_free(scheme);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return colour;
}

bool usePlainTitle(GdkScreen* screen) {
#ifdef GDK_WINDOWING_X11
  // A build with X11 support can still run on Wayland, so the screen's type is tested at run time.
  // Wayland screens fall through to false and get the header bar.
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm = gdk_x11_screen_get_window_manager_name(screen);
    return g_strcmp0(wm, "GNOME Shell") != 0;
  }
#endif
  (void)screen;
  return false;
}

void register_plugins(PluginRegistry& registry) {
  struct Entry {
    const char* name;
    void (*reg)(Registrar&);
  };
  const Entry plugins[] = {{kScreenInfoPlugin, &registerScreenInfoPlugin},
                           {kUrlOpenerPlugin, &registerUrlOpenerPlugin},
                           {kWindowControlPlugin, &registerWindowControlPlugin}};
  for (const auto& p : plugins) {
    // The registrar is destroyed at the end of the pass, so a registration function must not keep
    // the reference it is given.
    std::unique_ptr<Registrar> registrar = registry.registrarForPlugin(p.name);
    p.reg(*registrar);
  }
}

}  // namespace kovra

namespace {

void first_frame_cb(MyApplication* /*self*/, kovra::View* view) {
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view->gobj())));
}

}  // namespace

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);

  // The list belongs to GTK and must not be freed; it is null until the first activation has made
  // a window.
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  if (windows) {
    // A second start, or a click on the launcher icon while we sit in the
    // tray: bring the one window back.
    GtkWindow* window = GTK_WINDOW(windows->data);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    gtk_window_present(window);
    return;
  }

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  // The title bar is chosen before the view is realized further down, since that realizes the
  // window too and GTK expects a custom title bar earlier.
  if (kovra::usePlainTitle(gtk_window_get_screen(window))) {
    gtk_window_set_title(window, "KOVRA VPN");
  } else {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    // The window is later shown with gtk_widget_show, which does not show its children, so the
    // header bar and the view are made visible one by one.
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "KOVRA VPN");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  }

  gtk_window_set_default_size(window, 390, 680);
  gtk_window_set_icon_name(window, "kovra-vpn");

  auto project = std::make_unique<kovra::Project>();
  project->setEntrypointArguments(self->entrypoint_arguments);

  // The window owns the view (gtkmm's manage): it goes with the window.
  auto* view = Gtk::manage(new kovra::View(*project));

  GdkRGBA background;
  // Both possible strings parse: "#F2F2F7" gives red 242/255, about 0.95, with full opacity.
  gdk_rgba_parse(&background, kovra::launcherBackground().c_str());
  // The true makes the wrapper copy the colour, which lives on this stack frame.
  view->setBackgroundColour(Gdk::RGBA(&background, true));

  gtk_widget_show(GTK_WIDGET(view->gobj()));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->gobj()));

  // Both handlers are connected before the view is realized, so a signal that follows from
  // realizing it finds them in place.
  view->signalFirstFrame().connect([self, view] { first_frame_cb(self, view); });
  view->signalEntryFailed().connect([self](const std::string& why) {
    // Without its start-up the program has nothing to show; a hidden window
    // with no way to reach it would only keep the process around.
    g_critical("KOVRA VPN could not start: %s", why.c_str());
    // g_application_run returns 0 after a quit, so main learns of the failure through this field.
    self->failure_status = 1;
    g_application_quit(G_APPLICATION(self));
  });

  // The view already sits in the window, so realizing it also creates the window's native
  // resources while the window stays hidden.
  gtk_widget_realize(GTK_WIDGET(view->gobj()));
  kovra::register_plugins(view->plugins());
  gtk_widget_grab_focus(GTK_WIDGET(view->gobj()));
  // The view keeps its own copy of the project.
  project.reset();
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  g_strfreev(self->entrypoint_arguments);
  // Skips the program name: "kovra-vpn a b" is stored as "a", "b".
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  // TRUE tells GApplication that the command line is dealt with, so it does no option parsing of
  // its own.
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  // GtkApplication initializes GTK here; without the parent call no window could be made.
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  // Dispose may run more than once; clearing the pointer makes a repeat harmless.
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {
  self->entrypoint_arguments = nullptr;
  self->failure_status = 0;
}

MyApplication* my_application_new() {
  // Set before GTK starts, because GDK derives the X11 window class from the program name.
  g_set_prgname(kApplicationId);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", kApplicationId,
                                     "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
}

int my_application_failure_status(MyApplication* self) { return self->failure_status; }
