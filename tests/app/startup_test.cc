// The start-up sequence inside a real view: the steps run in order, the
// window is set up, notifications are prepared, and the first screen
// depends on the stored session.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <functional>

#include "app/desktop.h"
#include "app/main.h"
#include "app/orvik_app.h"
#include "app/settings_error_page.h"
#include "closed_service.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "service/api.h"
#include "state/news.h"
#include "state/store.h"
#include "test_support.h"
#include "ui/toolkit/plugin_registry.h"
#include "ui/toolkit/plugins/plugins.h"
#include "ui/toolkit/toast.h"
#include "ui/toolkit/view.h"

namespace kovra {
namespace {

using test::waitFor;

class StartupTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::resetProcessState();
    test::useClosedService();  // the Store's first refresh fails at once
    Desktop::i().setExitForTest([](int) {});
  }
  void TearDown() override {
    test::resetProcessState();
    Desktop::i().setExitForTest([](int) {});
  }
  test::TempHome home;
};

TEST_P(StartupTest, ShowsTheFirstScreenAfterSettingUpTheWindow) {
  bool signedIn = GetParam();
  if (signedIn) Prefs::i().setString("session_token", "t-123");

  Gtk::Window window;
  auto* view = Gtk::manage(new View(Project(&appMain)));
  window.add(*view);
  view->show();
  bool firstFrame = false;
  std::string failure;
  view->signalFirstFrame().connect([&] {
    firstFrame = true;
    window.show();
  });
  view->signalEntryFailed().connect([&](const std::string& why) { failure = why; });
  gtk_widget_realize(GTK_WIDGET(view->gobj()));
  for (auto* name : {kScreenInfoPlugin, kUrlOpenerPlugin, kWindowControlPlugin}) {
    auto reg = view->plugins().registrarForPlugin(name);
    if (name == kScreenInfoPlugin) registerScreenInfoPlugin(*reg);
    if (name == kUrlOpenerPlugin) registerUrlOpenerPlugin(*reg);
    if (name == kWindowControlPlugin) registerWindowControlPlugin(*reg);
  }

  ASSERT_TRUE(waitFor([&] { return firstFrame || !failure.empty(); }, std::chrono::seconds(20)))
      << "start-up never finished";
  ASSERT_EQ(failure, "");
  EXPECT_EQ(Api::token().has_value(), signedIn);
  EXPECT_TRUE(News::initialised());
  EXPECT_TRUE(runSync(WindowControl::isPreventClose())) << "Desktop::init ran before the screen";

  auto* app = dynamic_cast<OrvikApp*>(view->root());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->title(), "KOVRA VPN");
  ASSERT_NE(Desktop::navigatorKey.current(), nullptr);
  EXPECT_EQ(Desktop::navigatorKey.current()->current()->name(),
            signedIn ? "HomeScreen" : "LoginScreen");
  EXPECT_EQ(messengerKey.current(), &app->messenger());
  ASSERT_TRUE(waitFor([&] { return window.get_mapped(); }));
  EXPECT_EQ(window.get_title(), "KOVRA VPN");

  // The application state reaches the window through the root view: the
  // home screen's first refresh fails (the service is a closed port) and says
  // so in a toast ...
  if (signedIn) {
    ASSERT_TRUE(waitFor([&] { return app->messenger().currentText() == "Нет соединения с сервером"; }));
  }
  toast("Готово");
  EXPECT_TRUE(waitFor([&] { return app->messenger().currentText() == "Готово"; }));

  // ... and signing out lands on the login screen.
  if (signedIn) {
    runSync(Store::i().logout());
    ASSERT_TRUE(waitFor([] {
      auto* page = Desktop::navigatorKey.current()->current();
      return page && page->name() == "LoginScreen";
    }));
    EXPECT_FALSE(Api::token().has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Session, StartupTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Stored" : "None"; });

// A deployment settings file that cannot be used: the window says which
// file and which member, and nothing that needs the settings starts.
TEST(BadSettingsStartup, TheWindowNamesTheFileAndTheMemberAndOffersNothingElse) {
  test::resetProcessState();
  test::TempHome home;
  const std::string file = home.config() + "/settings.json";
  test::writeFile(file, R"({"api_port": 99999999999999999999, "support_link": "https://t.me/x"})");
  test::ScopedEnv env{{"KOVRA_SETTINGS", file}};
  Settings::resetForTest();
  Desktop::i().setExitForTest([](int) {});
  Prefs::i().setString("session_token", "t-123");

  Gtk::Window window;
  auto* view = Gtk::manage(new View(Project(&appMain)));
  window.add(*view);
  view->show();
  bool firstFrame = false;
  std::string failure;
  view->signalFirstFrame().connect([&] {
    firstFrame = true;
    window.show();
  });
  view->signalEntryFailed().connect([&](const std::string& why) { failure = why; });
  gtk_widget_realize(GTK_WIDGET(view->gobj()));
  for (auto* name : {kScreenInfoPlugin, kUrlOpenerPlugin, kWindowControlPlugin}) {
    auto reg = view->plugins().registrarForPlugin(name);
    if (name == kScreenInfoPlugin) registerScreenInfoPlugin(*reg);
    if (name == kUrlOpenerPlugin) registerUrlOpenerPlugin(*reg);
    if (name == kWindowControlPlugin) registerWindowControlPlugin(*reg);
  }
  ASSERT_TRUE(waitFor([&] { return firstFrame || !failure.empty(); }, std::chrono::seconds(20)));
  ASSERT_EQ(failure, "");

  auto* page = dynamic_cast<SettingsErrorPage*>(Desktop::navigatorKey.current()->current());
  ASSERT_NE(page, nullptr) << Desktop::navigatorKey.current()->current()->name();
  EXPECT_EQ(page->name(), SettingsErrorPage::kName);
  // Every label of the page, in order.
  std::vector<std::string> texts;
  std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
    if (auto* l = dynamic_cast<Gtk::Label*>(w)) texts.push_back(l->get_text());
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (Gtk::Widget* child : c->get_children()) walk(child);
  };
  walk(page);
  auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has(SettingsErrorPage::kTitle));
  EXPECT_TRUE(has(file + ": api_port: port out of range: 99999999999999999999"));
  EXPECT_TRUE(has(SettingsErrorPage::kHint));
  // No button anywhere: nothing that would need the settings is offered.
  std::function<int(Gtk::Widget*)> buttons = [&](Gtk::Widget* w) {
    int n = dynamic_cast<Gtk::Button*>(w) ? 1 : 0;
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
      for (Gtk::Widget* child : c->get_children()) n += buttons(child);
    return n;
  };
  EXPECT_EQ(buttons(page), 0);
  // The session was not even read: nothing talks to a service it cannot name.
  EXPECT_FALSE(Api::token().has_value());
  EXPECT_TRUE(runSync(WindowControl::isPreventClose())) << "the window is still set up";
  // Resetting the service state reads the settings: not this file's.
  Settings::setForTest(Settings::defaults());
  test::resetProcessState();
  Desktop::i().setExitForTest([](int) {});
}

}  // namespace
}  // namespace kovra
