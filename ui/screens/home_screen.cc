/*
 * Holds the app's tabs, each with a navigator of its own, beneath a floating tab bar, and starts
 * the store and the update check when first shown. The selected tab lives in the Store: select()
 * writes it, and the listener set in onShown() passes it to showTab(), which switches the stack
 * and the bar. Back input from keyboard and mouse meets in back().
 */
#include "ui/screens/home_screen.h"

#include <gdk/gdkkeysyms.h>

#include "state/store.h"
#include "ui/kit/draw.h"
#include "ui/kit/kit.h"
#include "ui/screens/profile_tab.h"
#include "ui/screens/servers_tab.h"
#include "ui/screens/tab_bar.h"
#include "ui/screens/update_context.h"
#include "ui/screens/vpn_tab.h"
#include "update/updater.h"

namespace kovra {

HomeScreen::HomeScreen() : Page("HomeScreen") {
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  stack_.set_transition_duration(150);
  stack_.set_hexpand(true);
  stack_.set_vexpand(true);
  // Each tab's pages are made when the tab is first shown: the window's
  // first frame needs only the selected one.
  for (int i = 0; i < kTabs; ++i) {
    navigators_[i] = std::make_unique<Navigator>();
    stack_.add(*navigators_[i], "tab" + std::to_string(i));
    navigators_[i]->show();
  }
  overlay_.add(stack_);
  stack_.show();

  bar_ = std::make_unique<TabBar>([this](int i) { select(i); });
  bar_->set_halign(Gtk::ALIGN_CENTER);
  bar_->set_valign(Gtk::ALIGN_END);
  bar_->set_margin_bottom(kBarLift);
  overlay_.add_overlay(*bar_);
  bar_->show();
  overlay_.show();
  setContent(overlay_);

  // The listener is set only in onShown(), so the stored tab is applied directly here, which also
  // makes its root page.
  showTab(Store::i().tab());
}

HomeScreen::~HomeScreen() {
  // Only an added observer is removed, and the Binding may no longer exist by now.
  if (observing_)
    if (auto* b = Binding::instance()) b->removeObserver(this);
}

int HomeScreen::selected() const { return bar_->selected(); }

Navigator& HomeScreen::tab(int index) {
  Navigator& nav = *navigators_.at(index);
  // An empty navigator means the tab has not been opened yet. Its root is made once and then kept
  // with its history.
  if (!nav.current()) nav.push(makeRoot(index));
  return nav;
}

std::unique_ptr<Page> HomeScreen::makeRoot(int index) {
  switch (index) {
    case 1:
      return std::make_unique<ServersTab>();
    case 2:
      return std::make_unique<ProfileTab>();
    default:
      return std::make_unique<VpnTab>();
  }
}

void HomeScreen::onShown() {
  // Showing the page again must not add the observer twice or start the store anew.
  if (started_) return;
  started_ = true;
  if (auto* b = Binding::instance()) {
    b->addObserver(this);
    observing_ = true;
  }
  tabWatch_ = Store::i().tab.listen([this](const int& i) { showTab(i); });
  scope().spawn(startStore(), "store start");
}

Task<void> HomeScreen::startStore() {
  auto alive = scope().alive();
  // Store::start never throws; whatever happened, the update check follows.
  co_await Store::i().start();
  // The page may have been destroyed during the wait, and checkForUpdate() uses it.
  if (!alive) co_return;
  checkForUpdate();
}

void HomeScreen::checkForUpdate() { scope().spawn(Updater::check(PageUpdateContext::of(*this)), "update check"); }

void HomeScreen::didChangeAppLifecycleState(AppLifecycle state) {
  if (state != AppLifecycle::Resumed) return;
  Store::i().resumed();
  checkForUpdate();
}

void HomeScreen::select(int index) {
  if (index < 0 || index >= kTabs) return;
  // Choosing the current tab again returns it to its first page. The comparison must come before
  // set(), after which the two would be equal.
  if (index == Store::i().tab()) tab(index).popToRoot();
  Store::i().tab.set(index);
}

bool HomeScreen::back() {
  Navigator& nav = tab(selected());
  if (nav.canPop()) {
    // The navigator and `alive` are parameters rather than captures: a coroutine keeps its
    // parameters in its frame, while captures would end with the temporary lambda.
    scope().spawn(
        [](Navigator* n, Scope::Alive alive) -> Task<void> {
          if (alive) co_await n->maybePop();
        }(&nav, scope().alive()),
        "back");
    // The event counts as used as soon as the pop is started, without waiting for its outcome.
    return true;
  }
  if (selected() != 0) {
    select(0);
    return true;
  }
  return false;
}

void HomeScreen::showTab(int index) {
  // An index out of range, such as one held by the Store, falls back to the first tab.
  if (index < 0 || index >= kTabs) index = 0;
  stack_.set_visible_child(tab(index));
  bar_->setSelected(index);
}

bool HomeScreen::on_key_press_event(GdkEventKey* event) {
  const bool alt = (event->state & GDK_MOD1_MASK) != 0;
  if ((alt && event->keyval == GDK_KEY_Left) || event->keyval == GDK_KEY_Back) {
    // With nothing to go back to, the key goes on to the base class.
    if (back()) return true;
  }
  return Page::on_key_press_event(event);
}

// The type test makes a quick second press count once, as GDK also sends a separate double-press
// event for it.
bool HomeScreen::on_button_press_event(GdkEventButton* event) {
  // The mouse's "back" side button.
  if (event->type == GDK_BUTTON_PRESS && event->button == 8 && back()) return true;
  return Page::on_button_press_event(event);
}

}  // namespace kovra
