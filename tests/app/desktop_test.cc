// Desktop on a real display and session bus: close prevention and the close
// dialog, the tray item as a panel sees it (through a stand-in watcher),
// its tooltip following the engine, its menu, and quitting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/desktop.h"
#include "async/loop.h"
#include "fake_vpn.h"
#include "platform/prefs.h"
#include "test_support.h"
#include "ui/toolkit/modal.h"
#include "ui/toolkit/plugin_registry.h"
#include "ui/toolkit/plugins/plugins.h"
#include "ui/toolkit/view.h"
#include "watcher.h"

namespace kovra {
namespace {

using test::waitFor;

// The engine as far as Desktop uses it; the calls are logged in order.
struct FakeEngine : test::FakeVpn {
  // SetUp's exit hook appends to the same list, so one comparison checks both what was called and
  // that the disconnect comes before the exit.
  std::vector<std::string> log;
  Task<void> stop() override {
    log.push_back("stop");
    co_return;
  }
  Task<void> recoverProxy() override {
    log.push_back("recover");
    co_return;
  }
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset replaces the Desktop object, so the fake engine and the exit hook are installed
    // after it.
    test::resetProcessState();
    Desktop::i().setEngineForTest(&engine);
    Desktop::i().setExitForTest([this](int code) { engine.log.push_back("exit " + std::to_string(code)); });
    // A raw pointer, because quitting destroys the window from inside Desktop. A test that quits
    // sets the pointer to null, which turns the delete in TearDown into a no-op.
    window = new Gtk::Window();
    // The window owns the managed view. The project's entry coroutine returns at once, so nothing
    // of the application starts by itself and each test calls init() when it is ready.
    view = Gtk::manage(new View(Project([]() -> Task<void> { co_return; })));
    window->add(*view);
    view->show();
    // Realizing a child realizes its parents too, so the window has its native surface before the
    // window plugin is registered and before it is mapped.
    gtk_widget_realize(GTK_WIDGET(view->gobj()));
    auto reg = view->plugins().registrarForPlugin(kWindowControlPlugin);
    registerWindowControlPlugin(*reg);
    window->show();
    waitFor([&] { return window->get_mapped(); });
  }
  void TearDown() override {
    // The process state is reset while the engine, the navigator and the window still exist.
    // Desktop holds a pointer to the engine, which dies with the fixture.
    test::resetProcessState();
    // The hook from SetUp captures the fixture; an empty one takes its place before the fixture
    // goes away.
    Desktop::i().setExitForTest([](int) {});
    // The navigator sits inside the view but belongs to the fixture, so it goes before the window
    // that contains it.
    frame.reset();
    delete window;
  }

  // Runs init to its end.
  void init() { runSync(Desktop::i().init()); }

  // A root navigator with one screen on it, as the root view provides.
  void mountScreen() {
    // Constructing the navigator with this key is what lets waitForDialog() reach it through
    // navigatorKey.current().
    frame = std::make_unique<Navigator>(&Desktop::navigatorKey);
    frame->push(std::make_unique<Page>("HomeScreen"));
    view->mount(std::unique_ptr<Gtk::Widget>());
    view->add(*frame);
    frame->show_all();
  }

  // Polls the top modal of the root navigator. The result is null when the wait runs out with no
  // navigator, no modal, or a top modal that is not a Dialog, so callers check it before use.
  Dialog* waitForDialog() {
    Dialog* d = nullptr;
    waitFor([&] {
      auto* nav = Desktop::navigatorKey.current();
      d = nav ? dynamic_cast<Dialog*>(nav->topModal()) : nullptr;
      return d != nullptr;
    });
    return d;
  }

  // Declared first and therefore destroyed last, after the engine and the navigator.
  test::TempHome home;
  FakeEngine engine;
  Gtk::Window* window = nullptr;
  View* view = nullptr;
  std::unique_ptr<Navigator> frame;
};

TEST(TooltipRule, FollowsTheStateEntry) {
  struct Case {
    std::optional<VpnState> state;
    const char* tip;
  };
  std::vector<Case> cases = {
      {VpnState::Connected, "KOVRA VPN — подключено"},
      {VpnState::Connecting, "KOVRA VPN — подключение…"},
      {VpnState::Stopped, "KOVRA VPN — отключено"},
      {VpnState::Error, "KOVRA VPN — отключено"},
      {std::nullopt, "KOVRA VPN — отключено"},
  };
  // Error and a missing state give the same text as Stopped, so the state is printed on failure to
  // tell the cases apart.
  for (auto& c : cases) EXPECT_EQ(Desktop::tooltipFor(c.state), c.tip) << (c.state ? toText(*c.state) : "none");
}

TEST_F(DesktopTest, InitPreventsCloseRecoversTheProxyAndPutsUpTheTray) {
  // The watcher has to be on the bus before init(): without one, Desktop ends up with no tray at
  // all, as WithoutATrayEverythingElseWorks shows.
  test::Watcher watcher;
  init();
  EXPECT_TRUE(runSync(WindowControl::isPreventClose()));
  EXPECT_EQ(engine.log, std::vector<std::string>{"recover"});
  ASSERT_NE(Desktop::i().tray(), nullptr);
  // The registration travels over the bus and arrives while the loop runs, so it is awaited. The
  // stored name then serves as the address for reading the item.
  ASSERT_TRUE(waitFor([&] { return watcher.items().size() == 1; }));
  std::string item = watcher.items()[0];
  EXPECT_EQ(watcher.status(item), "Active");
  EXPECT_EQ(watcher.tooltip(item), "KOVRA VPN — отключено");

  // Each state changes the text left by the one before (отключено, подключение…, подключено,
  // отключено), so a tooltip that did not follow cannot pass.
  for (auto [state, tip] : {std::pair{VpnState::Connecting, "KOVRA VPN — подключение…"},
                            std::pair{VpnState::Connected, "KOVRA VPN — подключено"},
                            std::pair{VpnState::Error, "KOVRA VPN — отключено"}}) {
    engine.report(state);
    EXPECT_TRUE(waitFor([&] { return watcher.tooltip(item) == tip; })) << state;
  }

  auto menu = watcher.menuWith(item, 4);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].label, "Открыть KOVRA VPN");
  EXPECT_EQ(menu[1].label, "Отключить VPN");
  EXPECT_EQ(menu[2].type, "separator");
  EXPECT_EQ(menu[3].label, "Закрыть");

  // Minimum size: the window refuses to get smaller than 380 × 600.
  window->resize(100, 100);
  // Kept outside the lambda so that a failure prints the last size read.
  int w = 0, h = 0;
  EXPECT_TRUE(waitFor([&] {
    window->get_size(w, h);
    return w >= 380 && h >= 600;
  })) << w << "x" << h;
}

TEST_F(DesktopTest, TrayMenuShowsDisconnectsAndQuits) {
  test::Watcher watcher;
  init();
  ASSERT_TRUE(waitFor([&] { return watcher.items().size() == 1; }));
  std::string item = watcher.items()[0];
  auto menu = watcher.menuWith(item, 4);
  ASSERT_EQ(menu.size(), 4u);

  // Hidden first, so that becoming visible can be put down to the click.
  window->hide();
  watcher.click(item, menu[0].id);
  EXPECT_TRUE(waitFor([&] { return window->get_visible(); })) << "Открыть shows the window";

  window->hide();
  watcher.activate(item);
  EXPECT_TRUE(waitFor([&] { return window->get_visible(); })) << "a click on the icon shows it";

  // Drops the "recover" entry written by init(), so the comparison below sees just what the menu
  // click caused.
  engine.log.clear();
  watcher.click(item, menu[1].id);
  ASSERT_TRUE(waitFor([&] { return !engine.log.empty(); }));
  EXPECT_EQ(engine.log, std::vector<std::string>{"stop"});

  engine.log.clear();
  bool destroyed = false;
  // The window pointer dangles once quitting has destroyed the window, so the flag is set from its
  // hide signal and the test reads the flag instead of the window.
  window->signal_hide().connect([&] { destroyed = true; });
  watcher.click(item, menu[3].id);
  ASSERT_TRUE(waitFor([&] { return engine.log.size() == 2; }));
  EXPECT_EQ(engine.log, (std::vector<std::string>{"stop", "exit 0"})) << "disconnect, then exit";
  EXPECT_EQ(Desktop::i().tray(), nullptr);
  EXPECT_TRUE(destroyed);
  // Seen from the other side of the bus: the name the item registered under no longer has an
  // owner.
  EXPECT_TRUE(waitFor([&] { return !watcher.hasOwner(item); })) << "the tray item is gone";
  window = nullptr;  // destroyed by quitting
}

TEST_F(DesktopTest, WithoutATrayEverythingElseWorks) {
  init();
  EXPECT_EQ(Desktop::i().tray(), nullptr);
  engine.report(VpnState::Connected);  // nobody to tell; must not matter
  // Lets whatever the report queued run before quitting starts.
  test::drainLoop();
  runSync(Desktop::i().quit());
  EXPECT_EQ(engine.log, (std::vector<std::string>{"recover", "stop", "exit 0"}));
  window = nullptr;
}

// No mountScreen() here, so there is no navigator to put a dialog on. Closing goes straight to
// quitting: "recover" comes from init(), then "stop" and "exit 0".
TEST_F(DesktopTest, CloseBeforeAnyScreenQuits) {
  init();
  window->close();
  ASSERT_TRUE(waitFor([&] { return engine.log.size() == 3; }));
  EXPECT_EQ(engine.log, (std::vector<std::string>{"recover", "stop", "exit 0"}));
  window = nullptr;
}

// The three closes share one window and one preference store, so their order matters: dismissing
// must leave close_action unset for the second dialog to appear, and the second answer decides the
// third close.
TEST_F(DesktopTest, CloseDialogOutcomes) {
  init();
  mountScreen();

  // Dismissed: nothing happens, the question comes again next time.
  window->close();
  Dialog* d = waitForDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->titleLabel().get_text(), "Закрыть приложение?");
  EXPECT_EQ(d->textLabel().get_text(),
            "Можно свернуть KOVRA VPN в трей — VPN продолжит работать, а закрыть полностью можно "
            "правой кнопкой по значку в трее.");
  auto buttons = d->buttons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]->get_label(), "Закрыть");
  EXPECT_EQ(buttons[1]->get_label(), "Свернуть в трей");
  // The keyboard starts on the choice that loses nothing: a stray Space or
  // Enter hides the window instead of ending the VPN.
  EXPECT_TRUE(buttons[1]->is_focus());
  EXPECT_FALSE(buttons[0]->is_focus());
  d->dismiss();
  ASSERT_TRUE(waitFor([&] { return Desktop::navigatorKey.current()->modalCount() == 0; }));
  // The checks below expect that nothing happened, so pending work gets its chance to run first.
  test::drainLoop();
  EXPECT_TRUE(window->get_visible());
  EXPECT_FALSE(Prefs::i().contains("close_action"));

  // "Свернуть в трей": remembered, and the window hides.
  window->close();
  d = waitForDialog();
  d->buttons()[1]->clicked();
  ASSERT_TRUE(waitFor([&] { return !window->get_visible(); }));
  EXPECT_EQ(Prefs::i().getString("close_action"), "tray");
  EXPECT_EQ(engine.log, std::vector<std::string>{"recover"}) << "the VPN keeps running";

  // From now on closing hides without asking.
  window->show();
  window->close();
  ASSERT_TRUE(waitFor([&] { return !window->get_visible(); }));
  // An empty modal stack shows that the stored "tray" answer was used and the question was
  // skipped.
  EXPECT_EQ(Desktop::navigatorKey.current()->modalCount(), 0u);
}

TEST_F(DesktopTest, CloseDialogQuit) {
  init();
  mountScreen();
  window->close();
  Dialog* d = waitForDialog();
  ASSERT_NE(d, nullptr);
  d->buttons()[0]->clicked();
  ASSERT_TRUE(waitFor([&] { return engine.log.size() == 3; }));
  EXPECT_EQ(engine.log, (std::vector<std::string>{"recover", "stop", "exit 0"}));
  // Unlike hiding to the tray, quitting is not remembered as an answer.
  EXPECT_FALSE(Prefs::i().contains("close_action"));
  // Quitting destroyed the window, but the navigator still belongs to the fixture; it is released
  // before TearDown resets the process state.
  frame.reset();
  window = nullptr;
}

}  // namespace
}  // namespace kovra
