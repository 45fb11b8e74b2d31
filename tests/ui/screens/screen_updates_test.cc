// What the screens redo when something changes while they are shown: the
// servers tab keeps its rows while the search is typed and cleared (only
// showing, hiding and reordering them), and the VPN tab's clock ticks without
// laying the window out again. Real key events through xdotool.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "async/clock.h"
#include "gtk_widgets.h"
#include "service/server.h"
#include "state/store.h"
#include "test_support.h"
#include "ui/kit/theme.h"
#include "ui/kit/ticker_text.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/servers_tab.h"
#include "ui/screens/vpn_tab.h"
#include "ui/screens/vpn_tab_view.h"

namespace kovra {
namespace {

using namespace std::chrono_literals;
using test::drainLoop;
using test::waitFor;

Server server(const std::string& name) {
  Server s;
  s.name = name;
  s.config = nlohmann::ordered_json::parse(R"({"outbounds":[{"protocol":"vless"}]})");
  return s;
}

std::vector<Server> catalogue(const std::vector<std::string>& names) {
  std::vector<Server> out;
  for (const auto& n : names) out.push_back(server(n));
  return out;
}

void settle() {
  for (int i = 0; i < 4; ++i) drainLoop();
}

class ScreenUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    Theme::i().install();
    Theme::i().setDark(false);
    Store::resetForTest();
    Store::i().me = nlohmann::ordered_json::parse(R"({"balance_cents": 50000, "subscription": {"kind": "plus", "active": true}})");
    win_.set_default_size(390, 680);
  }
  void TearDown() override {
    win_.hide();
    if (page_) win_.remove();
    page_.reset();
    Store::resetForTest();
  }

  template <class P>
  P& show(std::unique_ptr<P> page) {
    P& p = *page;
    page_ = std::move(page);
    win_.add(*page_);
    page_->show();
    win_.show();
    win_.present();
    EXPECT_TRUE(waitFor([&] { return win_.get_mapped() && win_.has_toplevel_focus(); }, 5s));
    settle();
    return p;
  }

  // Waits until `n` more frames of the window are painted: a new layout, if
  // one was queued, has happened by then.
  void frames(int n = 2) { EXPECT_TRUE(test::paintFrames(win_, n, 5s)); }

  static void xdo(std::vector<std::string> args) { test::xdo(std::move(args)); }
  void clickOn(Gtk::Widget& w) {
    int ox = 0, oy = 0, x = 0, y = 0;
    win_.get_window()->get_origin(ox, oy);
    w.translate_coordinates(win_, w.get_allocated_width() / 2, w.get_allocated_height() / 2, x, y);
    xdo({"mousemove", std::to_string(ox + x), std::to_string(oy + y), "click", "1"});
  }

  Gtk::Window win_;
  std::unique_ptr<Gtk::Widget> page_;
};

Gtk::Entry* findEntry(Gtk::Widget& w) {
  if (auto* e = dynamic_cast<Gtk::Entry*>(&w)) return e;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : c->get_children())
      if (auto* e = findEntry(*child)) return e;
  return nullptr;
}

// The allocated width of the widget that shows the clock.
int clock_width(Gtk::Widget& w) {
  if (auto* t = dynamic_cast<TickerText*>(&w); t && t->text().find(':') != Glib::ustring::npos)
    return t->get_allocated_width();
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : c->get_children())
      if (int width = clock_width(*child)) return width;
  return 0;
}

// Typing narrows the list and clearing brings back the very same rows; a new
// catalogue from the service keeps the rows of the servers that stay, in the
// new order.
TEST_F(ScreenUpdates, ServersSearchKeepsTheRows) {
  const std::vector<std::string> names = {"⚡ Авто", "🇺🇸 USA West", "🇩🇪 Germany", "🇺🇸 USA East", "🇫🇷 France"};
  Store::i().servers = catalogue(names);
  auto& tab = show(std::make_unique<ServersTab>());
  const auto rows = tab.rows(1);
  ASSERT_EQ(rows.size(), 4u);
  Gtk::Entry* search = findEntry(tab);
  ASSERT_NE(search, nullptr);
  clickOn(*search);
  ASSERT_TRUE(waitFor([&] { return search->has_focus(); }, 5s));

  xdo({"type", "--delay", "20", "usa"});
  ASSERT_TRUE(waitFor([&] { return search->get_text() == "usa"; }, 5s)) << search->get_text();
  settle();
  EXPECT_EQ(tab.rowNames(1), (std::vector<std::string>{"🇺🇸 USA West", "🇺🇸 USA East"}));
  EXPECT_TRUE(tab.rowNames(0).empty());
  EXPECT_EQ(tab.rows(1), (std::vector<const ServerRow*>{rows[0], rows[2]}));

  xdo({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
  ASSERT_TRUE(waitFor([&] { return search->get_text().empty(); }, 5s));
  settle();
  EXPECT_EQ(tab.rows(1), rows) << "the same rows, in the same order";
  EXPECT_EQ(tab.rowNames(0), std::vector<std::string>{"⚡ Авто"});

  // The service's next list: one server gone, one new, the order changed.
  Store::i().servers = catalogue({"⚡ Авто", "🇫🇷 France", "🇩🇪 Germany", "🇳🇱 Netherlands", "🇺🇸 USA West"});
  Store::i().notify();
  frames();
  EXPECT_EQ(tab.rowNames(1),
            (std::vector<std::string>{"🇫🇷 France", "🇩🇪 Germany", "🇳🇱 Netherlands", "🇺🇸 USA West"}));
  const auto now = tab.rows(1);
  EXPECT_EQ(now[0], rows[3]);
  EXPECT_EQ(now[1], rows[1]);
  EXPECT_EQ(now[3], rows[0]);
  // The box shows them in that order, too.
  int lastY = -1;
  for (const auto* r : now) {
    int x = 0, y = 0;
    ASSERT_TRUE(const_cast<ServerRow*>(r)->translate_coordinates(tab, 0, 0, x, y));
    EXPECT_GT(y, lastY) << r->serverName();
    lastY = y;
  }
}

// A long list lays out only the rows near the part of the page in view. The
// keyboard walks past that part row by row and the page follows the focus;
// the wheel brings the first rows back; a search leaves only the matching
// rows to assistive technology, and clearing it brings the others back.
TEST_F(ScreenUpdates, LongServerListFollowsTheKeyboard) {
  std::vector<std::string> names;
  for (int i = 1; i <= 80; ++i) names.push_back("🇩🇪 Node " + std::to_string(i));
  Store::i().servers = catalogue(names);
  auto& tab = show(std::make_unique<ServersTab>());
  frames();
  const auto rows = tab.rows(1);
  ASSERT_EQ(rows.size(), 80u);
  auto* list = const_cast<Gtk::Container*>(rows[0]->get_parent());
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(list->get_ancestor(Gtk::ScrolledWindow::get_type()));
  ASSERT_NE(scroller, nullptr);
  EXPECT_TRUE(rows.front()->get_mapped());
  EXPECT_FALSE(rows.back()->get_mapped()) << "a row far below the page is not laid out";
  // Where a row is on the page: inside the scrolled window's visible part.
  auto inView = [&](const ServerRow* r) {
    int x = 0, y = 0;
    if (!r->get_mapped() || !const_cast<ServerRow*>(r)->translate_coordinates(*scroller, 0, 0, x, y)) return false;
    return y >= 0 && y + r->get_allocated_height() <= scroller->get_allocated_height();
  };

  Gtk::Entry* search = findEntry(tab);
  ASSERT_NE(search, nullptr);
  clickOn(*search);
  ASSERT_TRUE(waitFor([&] { return search->has_focus(); }, 5s));
  auto focused = [&] { return static_cast<const Gtk::Widget*>(win_.get_focus()); };
  xdo({"key", "Tab"});
  ASSERT_TRUE(waitFor([&] { return focused() == rows[0]; }, 5s)) << "Tab leads from the search into the list";
  for (int i = 1; i < 45; ++i) {
    xdo({"key", "Tab"});
    ASSERT_TRUE(waitFor([&] { return focused() == rows[i]; }, 5s)) << "row " << i;
  }
  // The page scrolls after the focus moved, and the list follows the scroll
  // in the frame after that.
  EXPECT_TRUE(waitFor([&] {
    frames(1);
    return inView(rows[44]) && !rows[0]->get_mapped();
  }, 5s)) << "the page follows the focus; the first rows, far above now, are put away";
  xdo({"key", "shift+Tab"});
  ASSERT_TRUE(waitFor([&] { return focused() == rows[43]; }, 5s));

  // The wheel over the list brings the first row back into view.
  int ox = 0, oy = 0, x = 0, y = 0;
  win_.get_window()->get_origin(ox, oy);
  scroller->translate_coordinates(win_, scroller->get_allocated_width() / 2, scroller->get_allocated_height() / 2, x, y);
  xdo({"mousemove", std::to_string(ox + x), std::to_string(oy + y)});
  ASSERT_TRUE(waitFor([&] {
    if (inView(rows[0])) return true;
    xdo({"click", "4"});
    frames(1);
    return inView(rows[0]);
  }, 20s));

  // The search: the rows it leaves out are not offered to a screen reader.
  AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(list->gobj()));
  EXPECT_EQ(atk_object_get_n_accessible_children(acc), 80);
  clickOn(*search);
  ASSERT_TRUE(waitFor([&] { return search->has_focus(); }, 5s));
  xdo({"type", "--delay", "20", "node 7"});
  ASSERT_TRUE(waitFor([&] { return search->get_text() == "node 7"; }, 5s));
  settle();
  const std::vector<std::string> matching = {"🇩🇪 Node 7",  "🇩🇪 Node 70", "🇩🇪 Node 71", "🇩🇪 Node 72",
                                             "🇩🇪 Node 73", "🇩🇪 Node 74", "🇩🇪 Node 75", "🇩🇪 Node 76",
                                             "🇩🇪 Node 77", "🇩🇪 Node 78", "🇩🇪 Node 79"};
  EXPECT_EQ(tab.rowNames(1), matching);
  ASSERT_EQ(atk_object_get_n_accessible_children(acc), int(matching.size()));
  const auto shown = tab.rows(1);
  for (int i = 0; i < int(shown.size()); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(acc, i);
    EXPECT_EQ(child, gtk_widget_get_accessible(GTK_WIDGET(const_cast<ServerRow*>(shown[i])->gobj()))) << i;
    if (child) g_object_unref(child);
  }
  frames();
  EXPECT_TRUE(tab.rows(1).back()->get_mapped()) << "the matching rows are all near the page's top";
  xdo({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
  ASSERT_TRUE(waitFor([&] { return search->get_text().empty(); }, 5s));
  settle();
  EXPECT_EQ(tab.rows(1), rows);
  EXPECT_EQ(atk_object_get_n_accessible_children(acc), 80);
}

// Counts the size requests its child causes: a container above the clock
// (the VPN tab's MaxWidth) is asked again only when the clock queued a new
// layout.
class RequestProbe : public Gtk::Bin {
 public:
  int requests = 0;

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    ++const_cast<RequestProbe*>(this)->requests;
    Gtk::Bin::get_preferred_width_vfunc(minimum, natural);
  }
};

// A new second is drawn without a new size for anything above the clock; a
// wider text (a hundredth hour) does get the room it needs.
TEST_F(ScreenUpdates, ClockTicksWithoutANewLayout) {
  auto probe = std::make_unique<RequestProbe>();
  TickerText clock("00:00:05", 17, 400);
  clock.setTabularDigits(true);
  clock.set_halign(Gtk::ALIGN_CENTER);
  probe->add(clock);
  clock.show();
  auto& p = show(std::move(probe));
  frames();
  const int narrow = clock.get_allocated_width();
  EXPECT_GE(narrow, clock.textWidth());
  const int before = p.requests;
  for (const char* text : {"00:00:06", "00:00:07", "00:01:00", "99:59:59"}) {
    clock.setText(text);
    frames();
    EXPECT_EQ(clock.text(), text);
  }
  EXPECT_EQ(p.requests, before) << "no new size asked for while the width stays";

  clock.setText("100:00:00");
  frames();
  EXPECT_GT(p.requests, before);
  EXPECT_GT(clock.get_allocated_width(), narrow);
  EXPECT_GE(clock.get_allocated_width(), clock.textWidth());
  p.remove();
}

// The speeds change every second under traffic, and their texts change
// width: within the room the pill gives them nothing above is asked for a new
// size and the pill keeps its width; a speed too wide for it still gets room.
TEST_F(ScreenUpdates, SpeedsOfAnotherWidthAreOnlyRedrawn) {
  auto probe = std::make_unique<RequestProbe>();
  SpeedPill pill("Загрузка", "arrow-down", tint::green, "down", "downTotal");
  pill.set_halign(Gtk::ALIGN_CENTER);
  probe->add(pill);
  auto& p = show(std::move(probe));
  frames();
  EXPECT_EQ(pill.get_allocated_width(), SpeedPill::kWidth);
  const int before = p.requests;
  const std::int64_t samples[][2] = {{0, 0}, {512, 900}, {20480, 3 << 20}, {1536000, 250LL << 20}, {7, 7}};
  for (const auto& [speed, total] : samples) {
    pill.set(nlohmann::ordered_json{{"down", speed}, {"downTotal", total}});
    frames();
    EXPECT_EQ(pill.speed(), vpnview::speedText(nlohmann::ordered_json{{"down", speed}}, "down"));
    EXPECT_EQ(pill.get_allocated_width(), SpeedPill::kWidth) << pill.speed() << " " << pill.total();
  }
  EXPECT_EQ(p.requests, before) << "no new size asked for while the speeds fit";

  pill.set(nlohmann::ordered_json{{"down", 1LL << 50}, {"downTotal", 1LL << 50}});
  frames();
  EXPECT_GT(p.requests, before);
  EXPECT_GT(pill.get_allocated_width(), SpeedPill::kWidth) << pill.speed();
  p.remove();
}

// The VPN tab's clock follows the Store's connection time.
TEST_F(ScreenUpdates, VpnTabClockFollowsTheConnection) {
  ManualClockScope clock;
  auto& s = Store::i();
  s.servers = catalogue({"🇩🇪 Germany"});
  s.state = VpnState::Connected;
  s.since = clock.clock.epochMs() - (100LL * 3600 - 2) * 1000;
  auto& tab = show(std::make_unique<VpnTab>());
  EXPECT_EQ(tab.clockText(), "99:59:58");
  const int narrow = clock_width(tab);
  for (int i = 0; i < 2; ++i) {
    clock.clock.advance(1000ms);
    s.tick.set(s.tick.value() + 1);
    frames();
  }
  EXPECT_EQ(tab.clockText(), "100:00:00");
  EXPECT_GT(clock_width(tab), narrow) << "the wider clock is given its room";
}

TEST_F(ScreenUpdates, HiddenVpnTabIsNotUpdated) {
  ManualClockScope clock;
  auto& s = Store::i();
  s.servers = catalogue({"🇩🇪 Germany"});
  s.state = VpnState::Connected;
  s.since = clock.clock.epochMs() - 5000;
  // Tabs are pages of a stack, as on the home screen.
  auto stack = std::make_unique<Gtk::Stack>();
  auto vpn = std::make_unique<VpnTab>();
  Gtk::Label other("другая вкладка");
  stack->add(*vpn, "vpn");
  stack->add(other, "other");
  vpn->show();
  other.show();
  auto& tabs = show(std::move(stack));
  EXPECT_EQ(vpn->clockText(), "00:00:05");

  tabs.set_visible_child(other);
  ASSERT_TRUE(waitFor([&] { return !vpn->get_mapped(); }, 5s));
  clock.clock.advance(1000ms);
  s.tick.set(s.tick.value() + 1);
  frames();
  EXPECT_EQ(vpn->clockText(), "00:00:05") << "not drawn while hidden";

  tabs.set_visible_child(*vpn);
  ASSERT_TRUE(waitFor([&] { return vpn->get_mapped(); }, 5s));
  EXPECT_EQ(vpn->clockText(), "00:00:06") << "up to date as soon as it is shown";
  tabs.remove(*vpn);
}

}  // namespace
}  // namespace kovra
