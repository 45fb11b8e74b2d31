/*
 * Turns each window request into a direct channel call wrapped in a Task, and fans close events
 * out to the registered listeners. The listeners, the subscription and the channel it belongs to
 * sit in one process-wide object. Both ensureInitialized() and addListener() call subscribe(), so
 * either may come first.
 */
#include "ui/toolkit/window_control.h"

#include <algorithm>
#include <optional>

#include "platform/process_wide.h"
#include "ui/toolkit/binding.h"
#include "ui/toolkit/plugins/plugins.h"

namespace kovra {

namespace {

struct Listeners {
  // Not owned: a listener must be removed before it is destroyed.
  std::vector<WindowListener*> list;
  std::optional<Subscription> sub;
  Channel* channel = nullptr;
};

Listeners& listeners() {
  static Listeners l;
  return l;
}

Channel& channel() { return Binding::ensureInitialized().channel(kWindowChannel); }

// The default is an empty object because json::value(), with which handlers read their arguments,
// throws on null.
nlohmann::json call(const char* method, nlohmann::json args = nlohmann::json::object()) {
  return channel().invoke(method, args);
}

void subscribe() {
  auto& l = listeners();
  Channel* ch = &channel();
  // Repeated calls change nothing while the channel is the same; a different channel needs a new
  // subscription.
  if (l.sub && l.channel == ch) return;
  l.channel = ch;
  l.sub = ch->listen([](const std::string& event, const nlohmann::json&) {
    if (event != "close") return;
    // A listener may add or remove listeners while it is called. Looping over a copy keeps the
    // iteration valid, and the lookup in the live list skips those already removed: if A removes
    // B, the copy still holds both but B is not called.
    auto copy = listeners().list;
    for (auto* w : copy) {
      auto& now = listeners().list;
      if (std::find(now.begin(), now.end(), w) != now.end()) w->onWindowClose();
    }
  });
}

}  // namespace

Task<void> WindowControl::ensureInitialized() {
  // Runs first so that a failure here throws before anything is subscribed.
  call("ensureInitialized");
  subscribe();
  co_return;
}
Task<void> WindowControl::setPreventClose(bool value) {
  call("setPreventClose", {{"value", value}});
  co_return;
}
Task<bool> WindowControl::isPreventClose() { co_return call("isPreventClose").get<bool>(); }
Task<void> WindowControl::setMinimumSize(int width, int height) {
  call("setMinimumSize", {{"width", width}, {"height", height}});
  co_return;
}
Task<void> WindowControl::show() {
  call("show");
  co_return;
}
Task<void> WindowControl::hide() {
  call("hide");
  co_return;
}
Task<void> WindowControl::restore() {
  call("restore");
  co_return;
}
Task<void> WindowControl::focus() {
  call("focus");
  co_return;
}
Task<void> WindowControl::destroy() {
  call("destroy");
  co_return;
}
Task<bool> WindowControl::isVisible() { co_return call("isVisible").get<bool>(); }
Task<bool> WindowControl::isMinimized() { co_return call("isMinimized").get<bool>(); }

void WindowControl::addListener(WindowListener* l) {
  auto& ls = listeners().list;
  // Adding the same listener twice still gives one call per close.
  if (std::find(ls.begin(), ls.end(), l) == ls.end()) ls.push_back(l);
  subscribe();
}

void WindowControl::removeListener(WindowListener* l) {
  auto& ls = listeners().list;
  ls.erase(std::remove(ls.begin(), ls.end(), l), ls.end());
}

void WindowControl::resetForTest() {
  auto& l = listeners();
  l.list.clear();
  l.sub.reset();
  l.channel = nullptr;
}

// The URL is taken by value so that the coroutine frame holds its own string.
Task<bool> launchUrl(std::string url) {
  co_return Binding::ensureInitialized().channel(kUrlChannel).invoke("launch", {{"url", url}}).get<bool>();
}

namespace {
// The variable exists for its initialiser, which registers the reset during static initialisation.
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Ui, "WindowControl", &WindowControl::resetForTest);
}  // namespace

}  // namespace kovra
