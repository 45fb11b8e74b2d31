/*
 * Helpers for widget tests: they look up widgets, send input and save a window as a picture. Keys
 * go in two ways: keyEvent() hands a made-up event straight to GTK in this process, while the xdo
 * functions have the external xdotool command produce the input. The functions that take a window
 * use its GDK window, so it must be realized first.
 */
#include "gtk_widgets.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kovra::test {

// forall also visits a container's internal children, which foreach would skip. A widget that is
// no container gives an empty list.
std::vector<Gtk::Widget*> childrenOf(Gtk::Widget& w) {
  std::vector<Gtk::Widget*> out;
  if (!GTK_IS_CONTAINER(w.gobj())) return out;
  gtk_container_forall(
      GTK_CONTAINER(w.gobj()),
      [](GtkWidget* c, gpointer data) { static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(c)); },
      &out);
  return out;
}

// The accessible name is tried too, so a button showing only an icon can be found.
Gtk::Button* button(Gtk::Widget& root, const Glib::ustring& name) {
  return findShown<Gtk::Button>(root, [&](Gtk::Button& b) {
    auto acc = b.get_accessible();
    return b.get_label() == name || (acc && acc->get_name() == name);
  });
}

void keyEvent(Gtk::Window& window, GdkEventType type, guint keyval, GdkModifierType state) {
  GdkDisplay* display = gdk_display_get_default();
  GdkEvent* ev = gdk_event_new(type);
  // gdk_event_free() drops a reference to the window, so the event needs one of its own.
  ev->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  ev->key.send_event = TRUE;
  ev->key.time = GDK_CURRENT_TIME;
  ev->key.keyval = keyval;
  ev->key.state = state;
  GdkKeymapKey* found = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &found, &n) && n > 0)
    ev->key.hardware_keycode = guint16(found[0].keycode);
  g_free(found);
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

// Runs asynchronously because the finish callback arrives through the main loop, which a blocking
// call would hold up. A failed ASSERT leaves only this function; the calling test goes on.
void xdo(std::vector<std::string> args) {
  std::vector<const char*> argv{"xdotool"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* p = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDERR_PIPE, &error);
  ASSERT_NE(p, nullptr) << error->message;
  struct Out {
    bool done = false, ok = false;
    std::string err;
  } out;
  g_subprocess_communicate_utf8_async(
      p, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        char* err = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, nullptr, &err, nullptr))
          o->ok = g_subprocess_get_successful(G_SUBPROCESS(src));
        if (err) o->err = err;
        g_free(err);
        o->done = true;
      },
      &out);
  waitFor([&] { return out.done; }, std::chrono::seconds(30));
  g_object_unref(p);
  ASSERT_TRUE(out.ok) << out.err;
}

// {"ctrl+a", "Delete"} becomes "xdotool key --clearmodifiers ctrl+a Delete", pressed in that
// order.
void xdoKeys(std::initializer_list<const char*> names) {
  std::vector<std::string> args{"key", "--clearmodifiers"};
  for (auto* n : names) args.emplace_back(n);
  xdo(args);
}

void xdoType(const std::string& text) { xdo({"type", "--delay", "20", text}); }

bool paintFrames(Gtk::Window& window, int n, std::chrono::milliseconds timeout) {
  int painted = 0;
  GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
  const gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* p) { ++*p; }), &painted);
  const bool done = waitFor([&] {
    // An idle window paints no frames, so each check asks for another redraw until `n` are
    // counted.
    if (painted < n) window.queue_draw();
    return painted >= n;
  }, timeout);
  // The handler writes to the local `painted`, so it must be gone before returning.
  g_signal_handler_disconnect(clock, id);
  return done;
}

bool saveWindow(Gtk::Window& window, const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0755);
  g_free(dir);
  paintFrames(window, 3);
  // Waits until the display server has handled the drawing requests, so the pixels read next are
  // up to date.
  gdk_display_sync(gdk_display_get_default());
  auto pic = Gdk::Pixbuf::create(window.get_window(), 0, 0, window.get_allocated_width(), window.get_allocated_height());
  if (!pic) return false;
  pic->save(path, "png");
  return true;
}

}  // namespace kovra::test
