// The connection mode rows and the bypass list screen driving the real
// engine: the stand-in core as the main core and as the VPN server, the
// desktop proxy in a private keyfile gsettings store, real programs running
// for the list, and real pointer and key events (XTest, through xdotool).
// Screenshots, light and dark, go to <build>/artifacts/account.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/desktop_vpn.h"
#include "engine_test_support.h"
#include "gtk_widgets.h"
#include "platform/core_paths.h"
#include "standin/loopback_origin.h"
#include "standin/standin_core.h"
#include "store_fixture.h"
#include "ui/kit/theme.h"
#include "ui/screens/desktop_apps_screen.h"
#include "ui/screens/profile_tab.h"
#include "ui/toolkit/messenger.h"
#include "ui/toolkit/modal.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/toast.h"

namespace kovra::test {
namespace {

using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A real program, running under a name of its own: a copy of tail(1) that
// waits on /dev/null until it is ended.
class RunningProgram {
 public:
  RunningProgram(const TempDir& dir, const std::string& name) {
    const std::string exe = dir / name;
    EXPECT_EQ(runCommand({"cp", "/usr/bin/tail", exe}), 0);
    chmod(exe.c_str(), 0755);
    gchar* argv[] = {const_cast<gchar*>(exe.c_str()), const_cast<gchar*>("-f"), const_cast<gchar*>("/dev/null"),
                     nullptr};
    GError* error = nullptr;
    EXPECT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &error))
        << (error ? error->message : "");
    if (error) g_error_free(error);
  }
  ~RunningProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
  }

 private:
  GPid pid_ = 0;
};

class ProfileEngine : public ::testing::Test {
 protected:
  ProfileEngine()
      : env_({{"GSETTINGS_BACKEND", "keyfile"}}),
        server_(J{{"log", {{"loglevel", "warning"}}},
                  {"inbounds", J::array({{{"tag", "in"}, {"listen", "127.0.0.1"}, {"port", serverPort_},
                                          {"protocol", "http"}}})},
                  {"outbounds", J::array({{{"tag", "direct"}, {"protocol", "freedom"}}})}},
                serverDir_.path()) {
    EXPECT_TRUE(server_.waitStarted());
    CorePaths::setCoreDirForTest(coreDir_.path());
    installStandinCore(coreDir_.path());
    DesktopVpn::i().writeMode(true);
    LoopbackOrigin::Reply empty;
    empty.status = 204;
    origin_.setReply("/generate_204", empty);
    LoopbackOrigin::Reply trace;
    trace.body = "fl=1\nip=203.0.113.7\nloc=NL\n";
    origin_.setReply("/cdn-cgi/trace", trace);
    Settings st = Settings::get();
    st.probeUrls = {origin_.url("/generate_204"), origin_.url("/generate_204")};
    st.traceUrl = origin_.url("/cdn-cgi/trace");
    Settings::setForTest(st);

    Theme::i().install();
    Theme::i().setDark(false);
    overlay_.add(nav);
    overlay_.add_overlay(toasts);
    overlay_.set_overlay_pass_through(toasts, true);
    win_.add(overlay_);
    win_.set_default_size(390, 720);
    messengerKey.attach(&toasts);
    win_.show_all();
    win_.present();
    EXPECT_TRUE(waitFor([&] { return win_.get_mapped() && win_.has_toplevel_focus(); }, 5s));

    w.scriptAccount(w.link());
    w.fake->setReply("GET", "/sub/abc", FakeReply::text(200, J::array({serverEntry("🇳🇱 Нидерланды", serverPort_)}).dump()));
    w.scriptNews();
    runSync(s().start());
    auto profile = std::make_unique<ProfileTab>();
    tab_ = profile.get();
    nav.push(std::move(profile));
    waitSlide();
  }

  ~ProfileEngine() override {
    messengerKey.detach(&toasts);
    while (nav.modalCount() > 0) nav.topModal()->dismiss(), settle();
    win_.hide();
    nav.replaceAll(std::make_unique<Page>("Empty"));
    settle();
    if (DesktopVpn::i().state().state != VpnState::Stopped) {
      bool done = false;
      auto stop = [](bool& flag) -> Task<void> {
        co_await DesktopVpn::i().stop(true);
        flag = true;
      };
      detach(stop(done));
      pump([&] { return done; }, 40s);
    }
    w.settle();
    Theme::i().setDark(false);
  }

  Store& s() { return w.store(); }

  void settle() {
    for (int i = 0; i < 5; ++i) drainLoop();
  }
  bool until(const std::function<bool()>& done) { return pump(done, 40s); }

  void connect() {
    s().spawn(s().toggle(), "toggle");
    ASSERT_TRUE(until([&] { return s().state == VpnState::Connected || s().state == VpnState::Error; }));
    ASSERT_EQ(s().state, VpnState::Connected) << s().error;
    ASSERT_TRUE(DesktopVpn::i().coreRunning());
  }

  ProfileTab& tab() { return *tab_; }

  void waitSlide() {
    auto* stack = dynamic_cast<Gtk::Stack*>(nav.get_child());
    waitFor([&] { return stack && !stack->get_transition_running(); }, 3s);
    settle();
  }

  // Real input through the X server.
  void keys(std::initializer_list<const char*> names) { xdoKeys(names); }
  void type(const std::string& text) { xdoType(text); }
  // Scrolls `w` into the window when its page scrolls, then clicks its middle.
  void clickOn(Gtk::Widget& widget) {
    if (auto* sw = dynamic_cast<Gtk::ScrolledWindow*>(widget.get_ancestor(GTK_TYPE_SCROLLED_WINDOW))) {
      int x = 0, y = 0;
      auto adj = sw->get_vadjustment();
      if (widget.translate_coordinates(*sw, 0, 0, x, y) &&
          (y < 0 || y + widget.get_allocated_height() > sw->get_allocated_height())) {
        adj->set_value(std::max(0.0, adj->get_value() + y - sw->get_allocated_height() / 3.0));
        ASSERT_TRUE(test::paintFrames(win_, 2));  // drawn where it now is
        settle();
      }
    }
    int ox = 0, oy = 0, x = 0, y = 0;
    win_.get_window()->get_origin(ox, oy);
    ASSERT_TRUE(widget.translate_coordinates(win_, widget.get_allocated_width() / 2,
                                             widget.get_allocated_height() / 2, x, y));
    xdo({"mousemove", std::to_string(ox + x), std::to_string(oy + y), "click", "1"});
  }
  std::string toastShown() { return toasts.currentText().value_or(""); }

  Dialog* waitDialog() {
    waitFor([&] { return dynamic_cast<Dialog*>(nav.topModal()) && nav.topModal()->get_mapped(); }, 5s);
    settle();
    return dynamic_cast<Dialog*>(nav.topModal());
  }

  // The window as drawn now, light and dark.
  void shoot(const std::string& name) {
    for (bool dark : {false, true}) {
      Theme::i().setDark(dark);
      saveWindow(win_, buildDir() + "/artifacts/account/" + name + (dark ? "-dark" : "-light") + ".png");
    }
    Theme::i().setDark(false);
  }

  std::string runJson() { return readFile(DesktopVpn::dataDir() + "/run.json"); }

  ScopedEnv env_;
  int serverPort_ = freeTcpPort();
  TempDir serverDir_, coreDir_, programs_;
  StandinCore server_;
  LoopbackOrigin origin_;
  StoreWorld w;
  Gtk::Window win_;
  Gtk::Overlay overlay_;
  Navigator nav;
  Messenger toasts{Messenger::Mode::Replace};
  ProfileTab* tab_ = nullptr;
};

// The file's text, or "(none)" when there is no file.
std::string fileText(const std::string& path) { return fileExists(path) ? readFile(path) : "(none)"; }

// ---------------------------------------------------------------- mode

// Connected in proxy mode: the tunnel switch clicked asks first; "Отмена"
// leaves the connection and puts the switch back; the proxy row pressed and
// Enter on the question stops the VPN, stores tunnel mode, and nothing
// connects again.
TEST_F(ProfileEngine, SwitchWhileConnectedAsksThenDisconnectsAndStaysOff) {
  connect();
  auto& modes = tab().modes();
  settle();
  EXPECT_TRUE(modes.proxyRow().toggle().get_active());
  EXPECT_FALSE(modes.tunnelRow().toggle().get_active());
  ASSERT_TRUE(modes.appsRow().get_visible());

  clickOn(modes.tunnelRow().toggle());
  Dialog* ask = waitDialog();
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->titleLabel().get_text(), "Включить режим туннеля?");
  EXPECT_EQ(ask->textLabel().get_text(), "VPN снова будет работать для всего компьютера.\n\nVPN отключится.");
  ASSERT_EQ(ask->buttons().size(), 2u);
  shoot("mode-confirm");
  clickOn(*ask->buttons()[0]);  // "Отмена"
  ASSERT_TRUE(waitFor([&] { return nav.modalCount() == 0; }, 5s));
  settle();
  EXPECT_FALSE(modes.tunnelRow().toggle().get_active()) << "the switch shows the mode in force";
  EXPECT_FALSE(modes.tunnelRow().toggle().get_state());
  EXPECT_TRUE(modes.proxyRow().toggle().get_active());
  EXPECT_EQ(s().state, VpnState::Connected);
  EXPECT_TRUE(DesktopVpn::i().proxyMode());

  // The row of the mode in force: away from it, to tunnel mode.
  clickOn(const_cast<StyledLabel&>(modes.proxyRow().titleLabel()));
  ask = waitDialog();
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->titleLabel().get_text(), "Включить режим туннеля?");
  // Meanwhile the rows and their switches wait. The switch can be over
  // before a poll looks, so the sensitivity changes are watched as they come.
  bool sawDisabled = false, sawEnabled = false;
  auto watchRows = [&] {
    if (!modes.proxyRow().is_sensitive() && !modes.tunnelRow().toggle().is_sensitive()) sawDisabled = true;
  };
  sigc::connection rowWatch = modes.proxyRow().property_sensitive().signal_changed().connect(watchRows);
  sigc::connection toggleWatch = modes.tunnelRow().toggle().property_sensitive().signal_changed().connect(watchRows);
  keys({"Return"});  // "Включить" is the default
  ASSERT_TRUE(until([&] {
    if (ModeRow::switching()) {
      settle();
      if (!ModeRow::switching()) return false;
      const bool off = !modes.proxyRow().is_sensitive() && !modes.tunnelRow().toggle().is_sensitive();
      (off ? sawDisabled : sawEnabled) = true;
    }
    return !ModeRow::switching() && !DesktopVpn::i().proxyMode();
  }));
  rowWatch.disconnect();
  toggleWatch.disconnect();
  EXPECT_TRUE(sawDisabled);
  EXPECT_FALSE(sawEnabled);
  ASSERT_TRUE(until([&] { return s().state == VpnState::Stopped; }));
  settle();
  EXPECT_FALSE(DesktopVpn::i().coreRunning());
  EXPECT_FALSE(g_file_test((DesktopVpn::dataDir() + "/mode").c_str(), G_FILE_TEST_EXISTS)) << "tunnel is stored";
  EXPECT_TRUE(modes.tunnelRow().toggle().get_active());
  EXPECT_FALSE(modes.proxyRow().toggle().get_active());
  EXPECT_FALSE(modes.appsRow().get_visible());
  EXPECT_TRUE(modes.tunnelRow().get_sensitive());

  // Nothing connects by itself afterwards.
  w.pass(Ms(120000));
  EXPECT_EQ(s().state, VpnState::Stopped);
  EXPECT_FALSE(DesktopVpn::i().coreRunning());
  shoot("mode-tunnel");
}

// A switch that cannot be stored says so and leaves both the engine and the
// switches in the mode that is really in force.
TEST_F(ProfileEngine, SwitchThatCannotBeStoredKeepsTheModeShown) {
  auto& vpn = DesktopVpn::i();
  vpn.writeMode(false);
  ModeRow::changed().set(ModeRow::changed()() + 1);
  // Where the mode file goes, a directory stands in the way.
  ASSERT_EQ(g_mkdir_with_parents((DesktopVpn::dataDir() + "/mode/x").c_str(), 0755), 0);
  auto& modes = tab().modes();
  settle();
  ASSERT_TRUE(modes.tunnelRow().toggle().get_active());

  clickOn(modes.proxyRow().toggle());
  ASSERT_TRUE(waitFor([&] { return toastShown() == "Не удалось сменить режим"; }, 10s)) << toastShown();
  ASSERT_TRUE(waitFor([&] { return !ModeRow::switching(); }, 5s));
  settle();
  EXPECT_FALSE(vpn.proxyMode()) << "the engine keeps the mode it could keep";
  EXPECT_TRUE(modes.tunnelRow().toggle().get_active());
  EXPECT_FALSE(modes.proxyRow().toggle().get_active());
  EXPECT_FALSE(modes.proxyRow().toggle().get_state());
  EXPECT_FALSE(modes.appsRow().get_visible());
}

// ---------------------------------------------------------------- bypass list

DesktopAppsScreen* openApps(Navigator& nav, ProfileTab& tab) {
  tab.modes().appsRow().press();
  waitFor([&] { return dynamic_cast<DesktopAppsScreen*>(nav.current()) != nullptr; }, 5s);
  auto* apps = dynamic_cast<DesktopAppsScreen*>(nav.current());
  if (apps) waitFor([&] { return !apps->loading(); }, 10s);
  return apps;
}

// Connected, with one program set to go direct that is not running: the
// list shows it first under its name; a running program found by searching
// is switched off with the pointer, the stopped one switched back on, and
// leaving saves, says so, and reconnects with the new list in the core's
// configuration.
TEST_F(ProfileEngine, LeavingWithAChangedListSavesAndReconnects) {
  RunningProgram notes(programs_, "notes-keeper"), player(programs_, "photo-viewer");
  DesktopVpn::i().setDirectApps({"old-game"});
  connect();
  ASSERT_EQ(runJson().find("notes-keeper"), std::string::npos);
  settle();
  EXPECT_EQ(tab().modes().appsRow().get_accessible()->get_description(), "Напрямую: 1");

  auto* apps = openApps(nav, tab());
  ASSERT_NE(apps, nullptr);
  waitSlide();
  auto names = apps->rowNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "old-game") << "direct and not running: first, by its name";
  for (const char* n : {"notes-keeper", "photo-viewer"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n << " is running";
  for (const char* n : {"xray", "kovra-vpn", "bash", "sh", "sleep"})
    EXPECT_EQ(std::find(names.begin(), names.end(), n), names.end()) << n << " is never listed";
  EXPECT_TRUE(apps->enableAllShown());
  EXPECT_EQ(apps->scaffold().subtitleLabel().get_text(), "Напрямую: 1");
  shoot("apps");

  // The search, typed.
  clickOn(apps->searchField());
  type("NOTES");
  ASSERT_TRUE(waitFor([&] { return apps->rowNames() == std::vector<std::string>{"notes-keeper"}; }, 5s))
      << ::testing::PrintToString(apps->rowNames());
  AppRow* row = apps->row("notes-keeper");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->toggle().get_active());
  clickOn(row->toggle());
  ASSERT_TRUE(waitFor([&] { return row->direct(); }, 5s));
  settle();
  EXPECT_FALSE(row->toggle().get_active());
  EXPECT_EQ(apps->scaffold().subtitleLabel().get_text(), "Напрямую: 2");
  shoot("apps-search");
  keys({"ctrl+a", "BackSpace"});
  type("nothing-like-this");
  ASSERT_TRUE(waitFor([&] { return apps->nothingShown(); }, 5s));
  EXPECT_TRUE(apps->enableAllShown()) << "above the search, whatever it finds";
  shoot("apps-nothing");
  keys({"ctrl+a", "BackSpace"});
  ASSERT_TRUE(waitFor([&] { return apps->rowNames().size() > 2; }, 5s));
  // Direct programs first, in the list's order.
  names = apps->rowNames();
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
            (std::vector<std::string>{"old-game", "notes-keeper"}));

  // The stopped program back through the VPN, by its row.
  apps->row("old-game")->press();
  settle();
  EXPECT_EQ(apps->scaffold().subtitleLabel().get_text(), "Напрямую: 1");
  EXPECT_TRUE(DesktopVpn::i().directApps() == std::vector<std::string>{"old-game"}) << "nothing saved while open";

  // Back: saved, said, reconnected.
  keys({"alt+Left"});
  ASSERT_TRUE(waitFor([&] { return dynamic_cast<ProfileTab*>(nav.current()) != nullptr; }, 5s));
  EXPECT_EQ(DesktopVpn::i().directApps(), std::vector<std::string>{"notes-keeper"});
  ASSERT_TRUE(waitFor([&] { return toastShown() == "Список сохранён — VPN переподключается"; }, 5s)) << toastShown();
  ASSERT_TRUE(until([&] {
    return s().state == VpnState::Connected && runJson().find("notes-keeper") != std::string::npos;
  })) << s().state;
  const auto cfg = J::parse(runJson());
  const auto& rule = cfg["routing"]["rules"][0];
  EXPECT_EQ(rule["outboundTag"], "app-direct");
  EXPECT_EQ(rule["process"], J::array({"notes-keeper"}));
  settle();
  EXPECT_EQ(tab().modes().appsRow().get_accessible()->get_description(), "Напрямую: 1");
}

// While disconnected, or with the list as it was, leaving does as little as
// it must.
TEST_F(ProfileEngine, LeavingSavesOnlyAChangeAndConnectsNothing) {
  RunningProgram notes(programs_, "notes-keeper");
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::function<void(DesktopAppsScreen&)> act;
    std::optional<std::vector<std::string>> saved;  // none: the file stays as it was
    std::string toast;
  };
  const std::vector<Case> cases = {
      {"opened and left", {}, [](DesktopAppsScreen&) {}, std::nullopt, ""},
      {"off and on again", {"old-game"},
       [](DesktopAppsScreen& a) {
         a.row("notes-keeper")->press();
         a.row("notes-keeper")->press();
       },
       std::nullopt, ""},
      {"one off", {}, [](DesktopAppsScreen& a) { a.row("notes-keeper")->press(); },
       std::vector<std::string>{"notes-keeper"}, "Список сохранён"},
      {"everything back", {"old-game", "notes-keeper"},
       [](DesktopAppsScreen& a) {
         ASSERT_TRUE(a.enableAllShown());
         a.enableAll();
         EXPECT_EQ(a.scaffold().subtitleLabel().get_text(), "Все идут через VPN");
         EXPECT_FALSE(a.enableAllShown());
       },
       std::vector<std::string>{}, "Список сохранён"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    toasts.clear();
    ::unlink(DesktopVpn::appsFile().c_str());
    if (!c.before.empty()) DesktopVpn::i().setDirectApps(c.before);
    const std::string file = fileText(DesktopVpn::appsFile());
    auto* apps = openApps(nav, tab());
    ASSERT_NE(apps, nullptr);
    ASSERT_NE(apps->row("notes-keeper"), nullptr);
    c.act(*apps);
    ASSERT_TRUE(nav.pop());
    settle();
    w.settle();
    if (c.saved) {
      EXPECT_EQ(DesktopVpn::i().directApps(), *c.saved);
    } else {
      EXPECT_EQ(fileText(DesktopVpn::appsFile()), file) << "nothing written";
    }
    EXPECT_EQ(toastShown(), c.toast);
    EXPECT_EQ(s().state, VpnState::Stopped) << "never connects";
    EXPECT_FALSE(DesktopVpn::i().coreRunning());
  }
}

}  // namespace
}  // namespace kovra::test

int main(int argc, char** argv) {
  // As root the test runs in a network namespace of its own (the engine opens
  // fixed local ports); the display's socket is a file, reachable from it.
  if (geteuid() == 0 && !std::getenv("KOVRA_TEST_NETNS")) {
    setenv("KOVRA_TEST_NETNS", "1", 1);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = 0;
      std::vector<std::string> args = {"unshare", "-n", "--", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"",
                                       self};
      for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
      std::vector<char*> raw;
      for (auto& a : args) raw.push_back(a.data());
      raw.push_back(nullptr);
      execvp("unshare", raw.data());
      std::perror("unshare");
    }
    setenv("KOVRA_TEST_NETNS", "0", 1);
  }
  static kovra::test::TempHome home;
  Gtk::Main kit(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
