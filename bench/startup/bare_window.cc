// The baseline of the start-up benchmark: the least a gtkmm program does to
// put a window on the screen — an application on the session bus, one window
// of the program's default size with a header bar, shown at once. Prints the
// same line as kovra-vpn once its first frame is painted.
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/headerbar.h>

#include <cstdio>

int main(int argc, char** argv) {
  auto app = Gtk::Application::create("org.kovra.bench.BareWindow", Gio::APPLICATION_NON_UNIQUE);
  Gtk::ApplicationWindow* window = nullptr;
  Gtk::HeaderBar* bar = nullptr;
  app->signal_activate().connect([&] {
    window = new Gtk::ApplicationWindow();
    bar = new Gtk::HeaderBar();
    bar->set_title("KOVRA VPN");
    bar->set_show_close_button(true);
    bar->show();
    window->set_titlebar(*bar);
    window->set_default_size(390, 680);
    app->add_window(*window);
    gtk_widget_realize(GTK_WIDGET(window->gobj()));
    GdkFrameClock* clock = gdk_window_get_frame_clock(window->get_window()->gobj());
    static gulong painted = 0;
    painted = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer) {
      g_signal_handler_disconnect(c, painted);
      std::printf("view: first frame painted\n");
      std::fflush(stdout);
    }), nullptr);
    window->show();
  });
  return app->run(argc, argv);
}
