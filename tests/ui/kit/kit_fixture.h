// Shared pieces of the kit's display tests: a themed fixture, rendering a
// widget to an image, and real key and pointer events.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "gtk_widgets.h"
#include "pixels.h"
#include "test_support.h"
#include "ui/kit/theme.h"

namespace kovra::test {

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Theme::i().install();
    Theme::i().setDark(false);
  }
  void TearDown() override { Theme::i().setDark(false); }
};

// A widget laid out in an offscreen window of the given width (natural
// width when -1) and drawn into an image the size of that window.
class Rendered {
 public:
  explicit Rendered(Gtk::Widget& widget, int width = -1) : widget_(widget) {
    win_.get_style_context()->add_class("kovra-page");
    box_.set_border_width(20);  // room for shadows and rings
    box_.pack_start(widget, false, false);
    if (width > 0) box_.set_size_request(width, -1);
    win_.add(box_);
    win_.show_all();
    settle();
  }
  ~Rendered() {
    box_.remove(widget_);
    win_.remove();
  }

  void settle() {
    for (int i = 0; i < 5; ++i) drainLoop();
  }

  // Draws the window as it is now.
  Cairo::RefPtr<Cairo::ImageSurface> draw() {
    settle();
    // A resize queued since the last frame is applied before drawing.
    gtk_container_check_resize(GTK_CONTAINER(win_.gobj()));
    auto s = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, win_.get_allocated_width(),
                                         win_.get_allocated_height());
    auto cr = Cairo::Context::create(s);
    gtk_widget_draw(GTK_WIDGET(win_.gobj()), cr->cobj());
    s->flush();
    return s;
  }

  // Where (x, y) of `w` lies in the image.
  std::pair<int, int> at(Gtk::Widget& w, int x, int y) {
    int wx = 0, wy = 0;
    w.translate_coordinates(win_, x, y, wx, wy);
    return {wx, wy};
  }

  std::uint32_t pixel(const Cairo::RefPtr<Cairo::ImageSurface>& s, Gtk::Widget& w, int x, int y) {
    auto [px, py] = at(w, x, y);
    return pixelAt(s, px, py);
  }

  Gtk::OffscreenWindow& window() { return win_; }

 private:
  Gtk::Widget& widget_;
  Gtk::OffscreenWindow win_;
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL};
};

// A real toplevel with keyboard focus, for focus traversal and typing.
class FocusWindow {
 public:
  FocusWindow() {
    win_.set_default_size(420, 300);
    win_.add(box_);
    box_.set_border_width(20);
    box_.set_spacing(12);
  }
  Gtk::Box& box() { return box_; }
  Gtk::Window& window() { return win_; }

  // Shows the window and waits until it has the keyboard.
  bool showFocused() {
    win_.show_all();
    win_.present();
    return waitFor([this] { return win_.has_toplevel_focus(); }, std::chrono::seconds(5));
  }

  // One key press and release, delivered as the X server would.
  void key(guint keyval, GdkModifierType state = GdkModifierType(0)) {
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      keyEvent(win_, type, keyval, state);
      drainLoop();
    }
  }

  void type(const Glib::ustring& text) {
    for (gunichar c : text) key(gdk_unicode_to_keyval(c));
  }

  // A primary-button click in the middle of a button, through its own input
  // window (the pointer enters, presses and releases).
  void click(Gtk::Button& b) { pointer(b, {GDK_ENTER_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}); }
  void press(Gtk::Button& b) { pointer(b, {GDK_ENTER_NOTIFY, GDK_BUTTON_PRESS}); }
  void release(Gtk::Button& b) { pointer(b, {GDK_BUTTON_RELEASE}); }

  void pointer(Gtk::Button& b, std::initializer_list<GdkEventType> types) {
    GdkWindow* target = gtk_button_get_event_window(b.gobj());
    const double x = b.get_allocated_width() / 2.0, y = b.get_allocated_height() / 2.0;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (GdkEventType type : types) {
      GdkEvent* ev = gdk_event_new(type);
      if (type == GDK_ENTER_NOTIFY) {
        ev->crossing.window = GDK_WINDOW(g_object_ref(target));
        ev->crossing.send_event = TRUE;
        ev->crossing.time = GDK_CURRENT_TIME;
        ev->crossing.x = x;
        ev->crossing.y = y;
        ev->crossing.mode = GDK_CROSSING_NORMAL;
        ev->crossing.detail = GDK_NOTIFY_ANCESTOR;
      } else {
        ev->button.window = GDK_WINDOW(g_object_ref(target));
        ev->button.send_event = TRUE;
        ev->button.time = GDK_CURRENT_TIME;
        ev->button.x = x;
        ev->button.y = y;
        ev->button.button = 1;
        ev->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      }
      gdk_event_set_device(ev, pointer);
      gtk_main_do_event(ev);
      gdk_event_free(ev);
      drainLoop();
    }
  }

 private:
  Gtk::Window win_;
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL};
};

}  // namespace kovra::test
