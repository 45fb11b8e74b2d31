// The home screen's tabs through the tab bar, clicked with the real pointer
// (xdotool): a tab's pages are made when the tab is first shown, and from
// then on each tab keeps its own stack of pages while another is shown.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "closed_service.h"
#include "platform/settings.h"
#include "state/store.h"
#include "test_support.h"
#include "ui/kit/theme.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/profile_tab.h"
#include "ui/screens/servers_tab.h"
#include "ui/screens/tab_bar.h"
#include "ui/screens/vpn_tab.h"
#include "ui/toolkit/navigator.h"

namespace kovra {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

template <class T>
T* find(Gtk::Widget& w) {
  if (auto* t = dynamic_cast<T*>(&w)) return t;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : c->get_children())
      if (auto* t = find<T>(*child)) return t;
  return nullptr;
}

class HomeTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetProcessState();
    test::useClosedService();  // the Store's first refresh fails at once
    Theme::i().install();
    Theme::i().setDark(false);
    win_.set_default_size(390, 680);
  }
  void TearDown() override {
    win_.hide();
    if (nav_) win_.remove();
    nav_.reset();
    test::resetProcessState();
  }

  // The home screen as the program shows it: the first page of a navigator.
  HomeScreen& show() {
    nav_ = std::make_unique<Navigator>();
    auto home = std::make_unique<HomeScreen>();
    HomeScreen& h = *home;
    nav_->push(std::move(home));
    win_.add(*nav_);
    nav_->show();
    win_.show();
    win_.present();
    EXPECT_TRUE(waitFor([&] { return win_.get_mapped() && win_.has_toplevel_focus(); }, 5s));
    return h;
  }

  void clickOn(Gtk::Widget& w) {
    int ox = 0, oy = 0, x = 0, y = 0;
    win_.get_window()->get_origin(ox, oy);
    w.translate_coordinates(win_, w.get_allocated_width() / 2, w.get_allocated_height() / 2, x, y);
    std::string err;
    ASSERT_EQ(test::runCommand({"xdotool", "mousemove", std::to_string(ox + x), std::to_string(oy + y), "click", "1"},
                               nullptr, &err),
              0)
        << err;
  }

  // The page a tab shows, once it is on screen.
  template <class T>
  T* shown(HomeScreen& home) {
    T* page = find<T>(home);
    return page && page->get_mapped() ? page : nullptr;
  }

  Gtk::Window win_;
  std::unique_ptr<Navigator> nav_;
};

TEST_F(HomeTabs, TabsAreMadeWhenFirstShownAndKeepTheirPages) {
  Store::i().tab.set(0);
  HomeScreen& home = show();
  ASSERT_TRUE(waitFor([&] { return shown<VpnTab>(home) != nullptr; }));
  EXPECT_EQ(find<ServersTab>(home), nullptr) << "the servers tab is made when first shown";
  EXPECT_EQ(find<ProfileTab>(home), nullptr) << "the profile tab is made when first shown";

  clickOn(home.tabBar().item(1));
  ASSERT_TRUE(waitFor([&] { return shown<ServersTab>(home) != nullptr; }));
  EXPECT_EQ(home.selected(), 1);
  EXPECT_EQ(Store::i().tab(), 1);
  EXPECT_EQ(find<ProfileTab>(home), nullptr);

  // A page opened on the servers tab is still there after a visit to the
  // profile tab.
  home.tab(1).push(std::make_unique<Page>("Detail"));
  clickOn(home.tabBar().item(2));
  ASSERT_TRUE(waitFor([&] { return shown<ProfileTab>(home) != nullptr; }));
  EXPECT_EQ(home.selected(), 2);
  clickOn(home.tabBar().item(1));
  ASSERT_TRUE(waitFor([&] { return home.selected() == 1; }));
  EXPECT_EQ(home.tab(1).pageNames(), (std::vector<std::string>{"ServersTab", "Detail"}));

  // The selected tab's item takes it back to its first page; a back request
  // at a tab's first page goes to the VPN tab.
  clickOn(home.tabBar().item(1));
  ASSERT_TRUE(waitFor([&] { return home.tab(1).pageNames() == std::vector<std::string>{"ServersTab"}; }));
  EXPECT_TRUE(home.back());
  ASSERT_TRUE(waitFor([&] { return shown<VpnTab>(home) != nullptr && home.selected() == 0; }));
  EXPECT_EQ(home.tab(0).pageNames(), std::vector<std::string>{"VpnTab"});
}

}  // namespace
}  // namespace kovra
