// Test entry point for groups that build widgets (listed among a group's
// SOURCES as ${KOVRA_GTK_MAIN}). Before GTK starts: a home of the run's own,
// since GLib reads once where the configuration lives; GSettings in a key
// file there, so no test reads or writes the desktop's settings; one fixed
// time zone, so dates and times come out the same on every machine.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtkmm/main.h>

#include "test_support.h"

int main(int argc, char** argv) {
  static kovra::test::TempHome home;
  g_setenv("GSETTINGS_BACKEND", "keyfile", TRUE);
  g_setenv("TZ", "Europe/Moscow", TRUE);
  Gtk::Main kit(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
