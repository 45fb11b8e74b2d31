// The home screen of a signed-in user: three tabs (VPN, servers, profile),
// each with its own stack of pages, made when the tab is first shown and
// kept alive while another is shown, and a
// floating glass tab bar at the bottom. It starts the Store when it is first
// shown and asks for an update check then and whenever the program comes
// back to the foreground.
#pragma once

#include <array>
#include <memory>

#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>

#include "async/broadcast.h"
#include "ui/toolkit/binding.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/page.h"

namespace kovra {

class TabBar;

class HomeScreen : public Page, private PlatformObserver {
 public:
  static constexpr int kTabs = 3;
  static constexpr int kBarLift = 22;

  HomeScreen();
  ~HomeScreen() override;

  // The tab bar's action: the selected tab's item returns that tab to its
  // first page; any item selects its tab.
  void select(int index);
  // A back request that reached the home screen: pops the selected tab's
  // page, else goes to the VPN tab. False at the VPN tab's root, where the
  // request is left to the desktop (a window is closed with its own button).
  bool back();

  int selected() const;
  // The tab's stack of pages; its first page is made on first use.
  Navigator& tab(int index);
  TabBar& tabBar() { return *bar_; }

 protected:
  void onShown() override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_button_press_event(GdkEventButton* event) override;

 private:
  void didChangeAppLifecycleState(AppLifecycle state) override;
  void showTab(int index);
  static std::unique_ptr<Page> makeRoot(int index);
  Task<void> startStore();
  void checkForUpdate();

  Gtk::Overlay overlay_;
  Gtk::Stack stack_;
  std::array<std::unique_ptr<Navigator>, kTabs> navigators_;
  std::unique_ptr<TabBar> bar_;
  Subscription tabWatch_;
  bool started_ = false;
  bool observing_ = false;
};

}  // namespace kovra
