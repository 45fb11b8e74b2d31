/*
 * Checks the launcher's start-up choices against a GSettings store, an X11 screen and a View:
 * background colour, title style and plug-in registration. The tests share no objects, but the
 * colour test writes the desktop interface settings and leaves its last value there.
 */
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include "launcher/my_application.h"
#include "test_support.h"
#include "ui/toolkit/plugins/plugins.h"
#include "ui/toolkit/project.h"
#include "ui/toolkit/view.h"

namespace kovra {
namespace {

TEST(Launcher, BackgroundFollowsTheColourScheme) {
  GSettings* s = g_settings_new("org.gnome.desktop.interface");
  struct Case {
    const char* scheme;
    const char* colour;
  };
  // Only prefer-dark gives black; default shares the light colour #F2F2F7.
  for (auto c : {Case{"prefer-dark", "#000000"}, Case{"default", "#F2F2F7"},
                 Case{"prefer-light", "#F2F2F7"}}) {
    g_settings_set_string(s, "color-scheme", c.scheme);
    // Waits until the write has reached the backend before the colour is read.
    g_settings_sync();
    EXPECT_EQ(launcherBackground(), c.colour) << c.scheme;
  }
  g_object_unref(s);
}

TEST(Launcher, PlainTitleUnderX11WithoutGnomeShell) {
  // Xvfb runs no window manager at all: "not GNOME Shell".
  EXPECT_TRUE(usePlainTitle(gdk_screen_get_default()));
}

TEST(Launcher, RegistersThePlugInsInOrder) {
  View view(Project([]() -> Task<void> { co_return; }));
  register_plugins(view.plugins());
  EXPECT_THAT(view.plugins().registered(),
              ::testing::ElementsAre("ScreenInfoPlugin", "UrlOpenerPlugin", "WindowControlPlugin"));
  EXPECT_TRUE(view.channels().channel(kWindowChannel).hasHandler());
  EXPECT_TRUE(view.channels().channel(kUrlChannel).hasHandler());
  EXPECT_TRUE(view.channels().channel(kScreenChannel).hasHandler());
}

}  // namespace
}  // namespace kovra
