// The first screens in the smallest window the program allows (380 × 600):
// the window must be able to get that small, and at that size nothing may
// stick out of the window or out of the widget it sits in.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "gtk_widgets.h"
#include "service/server.h"
#include "state/store.h"
#include "test_support.h"
#include "ui/kit/assets.h"
#include "ui/kit/theme.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/login_screen.h"
#include "ui/screens/servers_tab.h"
#include "ui/screens/tab_bar.h"
#include "ui/screens/vpn_tab.h"

namespace kovra {
namespace {

using test::childrenOf;
using test::drainLoop;
using test::waitFor;

constexpr int kMinWidth = 380;
constexpr int kMinHeight = 600;

std::string describe(Gtk::Widget& w) {
  std::string s = G_OBJECT_TYPE_NAME(w.gobj());
  if (auto* l = dynamic_cast<Gtk::Label*>(&w)) s += " \"" + l->get_text() + "\"";
  else if (auto acc = w.get_accessible(); acc && !acc->get_name().empty()) s += " [" + acc->get_name() + "]";
  return s;
}

// The visible widgets whose minimum width is more than `limit`, as a tree:
// with a limit somewhat under the window's, the deepest lines show what holds
// the window wide.
void wide(Gtk::Widget& w, int limit, int depth, std::ostringstream& out) {
  if (!w.get_visible()) return;
  int min = 0, nat = 0;
  w.get_preferred_width(min, nat);
  if (min <= limit) return;
  out << std::string(depth * 2, ' ') << describe(w) << " min " << min << " nat " << nat << "\n";
  for (auto* c : childrenOf(w)) wide(*c, limit, depth + 1, out);
}

// Visible, drawn widgets that reach horizontally outside the window.
void outside(Gtk::Widget& w, Gtk::Window& win, std::ostringstream& out) {
  if (!w.get_visible() || !w.get_child_visible() || !w.get_mapped()) return;
  int x = 0, y = 0;
  const int width = w.get_allocated_width();
  if (width > 1 && w.translate_coordinates(win, 0, 0, x, y) && (x < 0 || x + width > win.get_allocated_width()))
    out << describe(w) << " at x " << x << " width " << width << "\n";
  for (auto* c : childrenOf(w)) outside(*c, win, out);
}

Server server(const std::string& name, const std::string& protocol, int ping) {
  Server s;
  s.name = name;
  s.config = nlohmann::ordered_json::parse(
      R"({"outbounds":[{"protocol":")" + protocol +
      R"(","streamSettings":{"network":"xhttp","security":"reality"}},{"protocol":"freedom"}]})");
  s.ping = ping;
  return s;
}

// A signed-in account with a subscription and a catalogue whose names are as
// long as the service's get: the widest content the tabs show.
void fillStore(VpnState state) {
  Store::resetForTest();
  auto& s = Store::i();
  s.me = nlohmann::ordered_json::parse(
      R"({"balance_cents": 123456789, "subscription": {"kind": "plus", "active": true, "paid_until": "2030-01-01T00:00:00Z"}})");
  s.servers = {server("⚡ Авто — самый быстрый", "vless", 12), server("🇳🇱 Нидерланды — Амстердам, резерв", "vless", 1234),
               server("🇬🇧 Великобритания", "shadowsocks", 8), server("🇷🇺 Живой · Москва (мобильные сети)", "vmess", 10000),
               server("🇩🇪 Германия", "trojan", 42)};
  s.selected = s.servers[1].name;
  s.state = state;
  if (state == VpnState::Connected) {
    s.since = 1;
    s.checkText = "Интернет работает · Нидерланды · 3 мс";
    s.checkOk = true;
    s.stats.set(nlohmann::ordered_json::parse(
        R"({"down": 123456789, "up": 98765432, "downTotal": 9876543210, "upTotal": 1234567890})"));
  }
  if (state == VpnState::Error) s.error = "Не удалось подключиться к серверу: истекло время ожидания ответа";
}

class ScreenFit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real logo in the pictures.
    setAssetRoot(test::sourceDir() + "/data");
    Theme::i().install();
    Theme::i().setDark(false);
    win_.set_default_size(390, 680);
  }
  void TearDown() override {
    drop();
    Store::resetForTest();
  }

  // The page straight in the window: on a navigator it would be "shown",
  // and the home screen would start the Store's work with the service.
  void show(std::unique_ptr<Page> page) {
    drop();
    page_ = std::move(page);
    win_.add(*page_);
    win_.set_default_size(390, 680);
    // As a navigator shows a page: what the page hid itself stays hidden.
    page_->show();
    win_.show();
    ASSERT_TRUE(waitFor([&] { return win_.get_mapped(); }));
  }

  void drop() {
    if (!page_) return;
    win_.hide();
    win_.remove();
    page_.reset();
    for (int i = 0; i < 5; ++i) drainLoop();
  }

  // The window's own requests, and what sticks out once it is 380 × 600.
  void expectFits(const std::string& what) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 5; ++i) drainLoop();
    int minW = 0, natW = 0;
    win_.get_preferred_width(minW, natW);
    std::ostringstream holders;
    wide(win_, kMinWidth - 80, 0, holders);
    EXPECT_LE(minW, kMinWidth) << "what holds the window wide:\n" << holders.str();
    int minH = 0, natH = 0;
    win_.get_preferred_height_for_width(kMinWidth, minH, natH);
    EXPECT_LE(minH, kMinHeight);

    win_.resize(kMinWidth, kMinHeight);
    EXPECT_TRUE(waitFor([&] { return win_.get_allocated_width() == kMinWidth; }, std::chrono::seconds(3)))
        << win_.get_allocated_width();
    for (int i = 0; i < 5; ++i) drainLoop();
    std::ostringstream out;
    outside(win_, win_, out);
    EXPECT_EQ(out.str(), "") << "cut off at " << kMinWidth << " wide";
    save(what);
  }

  // The window as drawn now, for a look: <build>/artifacts/fit/<what>.png.
  void save(std::string what) {
    const char* build = g_getenv("KOVRA_BUILD_DIR");
    if (!build) return;
    for (char& c : what)
      if (c == ' ') c = '-';
    test::saveWindow(win_, std::string(build) + "/artifacts/fit/" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + what + ".png");
  }

  // Scrolled to its end, the shown tab's page ends above the floating bar.
  void expectClearOfTheBar(HomeScreen& home) {
    Gtk::Widget* bar = &home.tabBar();
    ASSERT_NE(bar, nullptr);
    auto* scroller = visibleScroller(home);
    ASSERT_NE(scroller, nullptr);
    auto adj = scroller->get_vadjustment();
    adj->set_value(adj->get_upper() - adj->get_page_size());
    for (int i = 0; i < 3; ++i) drainLoop();
    ASSERT_NE(scroller->get_child(), nullptr);
    Gtk::Widget* content = lastDrawn(*scroller->get_child());
    ASSERT_NE(content, nullptr);
    int x = 0, contentBottom = 0, barTop = 0;
    content->translate_coordinates(win_, 0, content->get_allocated_height(), x, contentBottom);
    bar->translate_coordinates(win_, 0, 0, x, barTop);
    EXPECT_LE(contentBottom, barTop) << describe(*content) << " ends under the tab bar";
  }

  static Gtk::ScrolledWindow* visibleScroller(Gtk::Widget& w) {
    if (!w.get_visible() || !w.get_child_visible() || !w.get_mapped()) return nullptr;
    if (auto* s = dynamic_cast<Gtk::ScrolledWindow*>(&w)) return s;
    for (auto* c : childrenOf(w))
      if (auto* s = visibleScroller(*c)) return s;
    return nullptr;
  }

  // The lowest drawn leaf under `w` that shows something (not a spacer box).
  static Gtk::Widget* lastDrawn(Gtk::Widget& w) {
    Gtk::Widget* best = nullptr;
    int bestBottom = -1;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& c) {
      if (!c.get_visible() || !c.get_child_visible()) return;
      auto kids = childrenOf(c);
      const bool leaf = kids.empty();
      if (leaf && !GTK_IS_BOX(c.gobj()) && c.get_allocated_height() > 1) {
        int x = 0, y = 0;
        c.translate_coordinates(w, 0, c.get_allocated_height(), x, y);
        if (y > bestBottom) {
          bestBottom = y;
          best = &c;
        }
      }
      for (auto* k : kids) walk(*k);
    };
    walk(w);
    return best;
  }

  Gtk::Window win_;
  std::unique_ptr<Page> page_;
};

TEST_F(ScreenFit, LoginScreenInEveryForm) {
  fillStore(VpnState::Stopped);
  auto page = std::make_unique<LoginScreen>();
  auto& login = *page;
  show(std::move(page));
  expectFits("phone");

  auto click = [&](const Glib::ustring& name) {
    Gtk::Button* b = test::button(login, name);
    ASSERT_NE(b, nullptr) << name;
    b->clicked();
    for (int i = 0; i < 3; ++i) drainLoop();
  };
  click("Есть код приглашения");
  expectFits("phone with the invite field");
  click("Почта");
  ASSERT_EQ(login.mode(), LoginScreen::Mode::Email);
  expectFits("e-mail login");
  click("Нет аккаунта? Регистрация по почте");
  expectFits("e-mail sign-up");
  click("Телефон");
  click("Войти через Telegram");
  ASSERT_EQ(login.mode(), LoginScreen::Mode::Telegram);
  expectFits("Telegram");
}

// The forms only a service's answers lead to (the code, the profile, the
// letter sent) all at once: none of their pieces may be wider either.
TEST_F(ScreenFit, LoginScreenWithAllItsFormsShown) {
  fillStore(VpnState::Stopped);
  auto page = std::make_unique<LoginScreen>();
  // The e-mail and Telegram forms are made when first chosen.
  page->show_all();
  for (const char* name : {"Почта", "Войти через Telegram"}) {
    Gtk::Button* b = test::button(*page, name);
    ASSERT_NE(b, nullptr) << name;
    b->clicked();
  }
  ASSERT_EQ(page->mode(), LoginScreen::Mode::Telegram);
  page->show_all();
  show(std::move(page));
  expectFits("every form");
}

TEST_F(ScreenFit, VpnTabInEveryState) {
  for (VpnState state : {VpnState::Stopped, VpnState::Connecting, VpnState::Connected, VpnState::Error}) {
    fillStore(state);
    show(std::make_unique<VpnTab>());
    expectFits(toText(state));
  }
}

TEST_F(ScreenFit, VpnTabOfAnAccountWithoutSubscription) {
  fillStore(VpnState::Stopped);
  Store::i().me = nlohmann::ordered_json::parse(R"({"balance_cents": 0})");
  show(std::make_unique<VpnTab>());
  expectFits("activation card");
}

TEST_F(ScreenFit, ServersTab) {
  for (VpnState state : {VpnState::Stopped, VpnState::Connected}) {
    fillStore(state);
    show(std::make_unique<ServersTab>());
    expectFits(toText(state));
  }
}

// The home screen as the program shows it: the tabs under the floating tab
// bar, which must fit as well.
TEST_F(ScreenFit, HomeScreenWithTabBar) {
  fillStore(VpnState::Connected);
  for (int tab : {0, 1}) {
    Store::i().tab.set(tab);
    show(std::make_unique<HomeScreen>());
    expectFits("tab " + std::to_string(tab));
  }
}

// Every first screen at the smallest window, the default one and a wide one,
// light and dark, saved for people to look at
// (<build>/artifacts/fit/ScreensAtEverySize-<screen>-<w>x<h>-<side>.png).
// On the home screen, scrolled to its end, nothing of the page is left under
// the floating tab bar.
TEST_F(ScreenFit, ScreensAtEverySize) {
  struct Size {
    int w, h;
  } sizes[] = {{380, 600}, {390, 680}, {1000, 800}};
  auto at = [&](const Size& size) {
    win_.resize(size.w, size.h);
    waitFor([&] { return win_.get_allocated_width() == size.w && win_.get_allocated_height() == size.h; },
            std::chrono::seconds(3));
    for (int i = 0; i < 5; ++i) drainLoop();
  };
  auto shoot = [&](const std::string& screen, const Size& size) {
    at(size);
    save(screen + " " + std::to_string(size.w) + "x" + std::to_string(size.h) + " " +
         (Theme::i().dark() ? "dark" : "light"));
  };
  for (bool dark : {false, true}) {
    Theme::i().setDark(dark);
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + (dark ? " dark" : " light"));
      fillStore(VpnState::Stopped);
      auto login = std::make_unique<LoginScreen>();
      auto& l = *login;
      show(std::move(login));
      shoot("login", size);
      if (Gtk::Button* b = test::button(l, "Почта")) b->clicked();
      shoot("login-email", size);
      if (Gtk::Button* b = test::button(l, "Нет аккаунта? Регистрация по почте")) b->clicked();
      shoot("signup", size);

      for (VpnState state : {VpnState::Stopped, VpnState::Connected, VpnState::Error}) {
        for (int tab : {0, 1}) {
          if (tab == 1 && state == VpnState::Error) continue;
          fillStore(state);
          Store::i().tab.set(tab);
          auto home = std::make_unique<HomeScreen>();
          HomeScreen& h = *home;
          show(std::move(home));
          at(size);
          expectClearOfTheBar(h);
          shoot(std::string(tab == 0 ? "vpn-" : "servers-") + toText(state), size);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kovra
