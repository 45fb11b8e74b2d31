// The tray with the real engine and the stand-in core: the tooltip follows
// the connection as it really goes, and "Закрыть" disconnects before the
// program ends.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/desktop.h"
#include "engine/desktop_vpn.h"
#include "engine/sys_proxy.h"
#include "engine_test_support.h"
#include "platform/core_paths.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "standin/loopback_origin.h"
#include "standin/standin_core.h"
#include "ui/toolkit/plugin_registry.h"
#include "ui/toolkit/plugins/plugins.h"
#include "ui/toolkit/view.h"
#include "watcher.h"

namespace kovra {
namespace {

using J = nlohmann::ordered_json;

// Builds a minimal core configuration with one direct outbound. A non-null xtest is added as the
// x_test member: server(J{{"exit", 23}}) carries an x_test object with exit set to 23, while
// server() leaves the member out.
std::string server(J xtest = nullptr) {
  J c = J::object();
  c["outbounds"] = J::parse(R"([{"tag": "direct", "protocol": "freedom"}])");
  if (!xtest.is_null()) c["x_test"] = xtest;
  return c.dump();
}

TEST(TrayWithEngine, TooltipFollowsTheConnectionAndQuitDisconnects) {
  test::TempHome home;
  // The keyfile backend makes GSettings write to a file instead of the desktop's own settings
  // database, so proxy changes made by the real engine stay out of the user's session.
  test::ScopedEnv env{{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CURRENT_DESKTOP", "GNOME"}};
  test::TempDir coreParent;
  const std::string coreDir = coreParent / "core";
  test::installStandinCore(coreDir);
  // The reset comes before the core directory and the settings are overridden, because it would
  // put both back.
  test::resetProcessState();
  auto& engine = DesktopVpn::i();
  CorePaths::setCoreDirForTest(coreDir);
  engine.setResolverFilesForTest({});
  test::LoopbackOrigin origin;
  test::LoopbackOrigin::Reply ok;
  ok.status = 204;
  origin.setReply("/generate_204", ok);
  Settings s = Settings::defaults();
  // Both probes go to the local origin, which answers 204, so the connection check needs no
  // outside host.
  s.probeUrls = {origin.url("/generate_204"), origin.url("/generate_204")};
  Settings::setForTest(s);
  ManualClockScope clock;

  // Starts at a value other than 0, so that seeing 0 later proves the exit hook ran.
  int exitCode = -1;
  Desktop::i().setExitForTest([&](int code) { exitCode = code; });
  // Not deleted here: quitting through the tray menu at the end destroys it.
  auto* window = new Gtk::Window();
  auto* view = Gtk::manage(new View(Project([]() -> Task<void> { co_return; })));
  window->add(*view);
  view->show();
  gtk_widget_realize(GTK_WIDGET(view->gobj()));
  auto reg = view->plugins().registrarForPlugin(kWindowControlPlugin);
  registerWindowControlPlugin(*reg);
  window->show();

  test::Watcher watcher;
  test::Running<bool> initDone;
  // Desktop::init() yields no value, while the wait below needs a Running<bool> to fill, hence the
  // wrapper.
  auto init = []() -> Task<bool> {
    co_await Desktop::i().init();
    co_return true;
  };
  test::runInto(init(), initDone);
  ASSERT_TRUE(test::pump([&] { return initDone.done; }));
  ASSERT_TRUE(test::waitFor([&] { return watcher.items().size() == 1; }));
  const std::string item = watcher.items()[0];
  EXPECT_EQ(watcher.tooltip(item), "KOVRA VPN — отключено");

  // Desktop listens first, so by the time we hear a state its tooltip is set.
  std::vector<std::pair<std::string, std::string>> seen;
  // Subscribed after init() has finished, which is what puts Desktop ahead in the listener order.
  // Each entry pairs the state with the tooltip at that very moment.
  Subscription sub = engine.states().listen([&](const VpnStatus& m) {
    seen.emplace_back(toText(m.state), Desktop::i().tray()->tooltip());
  });

  test::Running<bool> started;
  test::runInto(engine.start(server(), "NL-1"), started);
  ASSERT_TRUE(test::pump([&] { return started.done; }));
  // A start that ended without a value counts as a failure too.
  ASSERT_TRUE(started.value.value_or(false)) << engine.state().toJson().dump();
  test::drainLoop();
  // Just the first and last entries are compared, so further reports in between are allowed.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"connecting", "KOVRA VPN — подключение…"}));
  EXPECT_EQ(seen.back(), (std::pair<std::string, std::string>{"connected", "KOVRA VPN — подключено"}));
  EXPECT_TRUE(test::waitFor([&] { return watcher.tooltip(item) == "KOVRA VPN — подключено"; }));

  // A core that dies at once: the engine reports an error.
  test::Running<bool> failed;
  // Cleared so that the last entry must come from the failing start and not from the connection
  // before it.
  seen.clear();
  test::runInto(engine.start(server(J{{"exit", 23}}), "NL-2", false), failed);
  ASSERT_TRUE(test::pump([&] { return failed.done; }));
  test::drainLoop();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, "error") << engine.state().toJson().dump();
  EXPECT_EQ(seen.back().second, "KOVRA VPN — отключено");

  // Connected again, then "Закрыть" from the tray menu.
  test::Running<bool> again;
  test::runInto(engine.start(server(), "NL-1"), again);
  ASSERT_TRUE(test::pump([&] { return again.done; }));
  // Without a running core the check after quitting would pass without proving anything.
  ASSERT_TRUE(engine.coreRunning());
  auto menu = watcher.menuWith(item, 4);
  ASSERT_EQ(menu.size(), 4u);
  watcher.click(item, menu[3].id);
  ASSERT_TRUE(test::pump([&] { return exitCode == 0; }));
  EXPECT_FALSE(engine.coreRunning()) << "the VPN is stopped before the program ends";
  EXPECT_EQ(engine.state().state, VpnState::Stopped);
  EXPECT_TRUE(test::waitFor([&] { return !watcher.hasOwner(item); }));

  // The listener writes to a local vector and reads Desktop's tray, so it is cancelled before the
  // reset replaces these objects.
  sub.cancel();
  test::resetProcessState();
  // The earlier hook holds a reference to the local exitCode.
  Desktop::i().setExitForTest([](int) {});
}

}  // namespace
}  // namespace kovra
