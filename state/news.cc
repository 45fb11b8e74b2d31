#include "state/news.h"

#include <glib.h>

#include <optional>

#include "async/cancel.h"
#include "async/scope.h"
#include "platform/notifications.h"
#include "platform/prefs.h"
#include "platform/process_wide.h"
#include "service/api.h"

namespace kovra {

namespace {

struct State {
  bool initialised = false;
  PeriodicTimer poll;
  // Replaced at stop(), so that a poll of the last session cannot bring the
  // badge back after sign-out.
  CancelSource session;
  Scope scope;
};

State& state() {
  static State* s = new State;  // lives as long as the process
  return *s;
}

std::optional<std::int64_t> integer(const nlohmann::ordered_json& j) {
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) return static_cast<std::int64_t>(j.get<double>());
  return std::nullopt;
}

std::int64_t member(const nlohmann::ordered_json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  return integer(*it).value_or(0);
}

std::string textMember(const nlohmann::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

Task<void> pollOnce() { co_await News::refresh(true); }

}  // namespace

Notifier<int>& News::unread() {
  static Notifier<int> n(0);
  return n;
}

Task<void> News::init() {
  auto& s = state();
  if (s.initialised) co_return;
  s.initialised = true;
  try {
    Notifications::init(kAppName, kOpenLabel);
  } catch (const std::exception& e) {
    g_debug("news init: %s", e.what());
  }
  co_return;
}

bool News::initialised() { return state().initialised; }

Task<void> News::start() {
  co_await init();
  // stop() (sign-out) may come while the first poll is on its way; the feed
  // of that session must then stay stopped.
  Cancel session = state().session.token();
  co_await refresh(true);
  if (session.cancelled()) co_return;
  auto& s = state();
  if (!s.poll.active())
    s.poll.start(kPollEvery, [] { state().scope.spawn(pollOnce(), "news poll"); });
}

void News::stop() {
  auto& s = state();
  s.poll.stop();
  s.session.cancel();
  s.session = CancelSource();
  unread().set(0);
}

bool News::polling() { return state().poll.active(); }

std::size_t News::running() { return state().scope.running(); }

Task<News::Items> News::refresh(bool notifyNew) {
  // The token of this session: stop() cancels it, and a fresh one serves the
  // next.
  Cancel cancel = state().session.token();
  Items items;
  std::int64_t unreadNow = 0;
  std::int64_t lastRead = 0;
  try {
    auto reply = co_await Api::news(cancel);
    if (!reply.is_object()) throw std::runtime_error("news reply is not an object");
    if (auto it = reply.find("items"); it != reply.end() && !it->is_null()) {
      if (!it->is_array()) throw std::runtime_error("news items are not a list");
      for (const auto& item : *it)
        if (item.is_object()) items.push_back(item);
    }
    unreadNow = member(reply, "unread");
    lastRead = member(reply, "last_read_id");
    // Ids decide what is new; a reply whose ids cannot be read changes
    // nothing rather than notify the wrong items.
    for (const auto& item : items) {
      auto it = item.find("id");
      if (it == item.end() || !integer(*it)) throw std::runtime_error("news item without an id");
    }
  } catch (const std::exception& e) {
    g_debug("news poll failed: %s", e.what());
    co_return Items{};
  }
  if (cancel.cancelled()) co_return Items{};

  unread().set(static_cast<int>(unreadNow));
  if (notifyNew && !items.empty()) {
    std::int64_t last = -1;
    try {
      last = Prefs::i().getInt(kLastShownKey).value_or(-1);
    } catch (const std::exception& e) {
      g_debug("news: %s not read: %s", kLastShownKey, e.what());
    }
    const std::int64_t newest = *integer(items.front()["id"]);
    // The first poll after installation only learns where the feed stands.
    if (last >= 0) {
      for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const std::int64_t id = *integer((*it)["id"]);
        if (id > last && id > lastRead) show(id, textMember(*it, "title"), textMember(*it, "body"));
      }
    }
    if (last < newest) {
      try {
        Prefs::i().setInt(kLastShownKey, newest);
      } catch (const std::exception& e) {
        g_debug("news: %s not saved: %s", kLastShownKey, e.what());
      }
    }
  }
  co_return items;
}

Task<void> News::markRead(std::int64_t id) {
  unread().set(0);
  try {
    Notifications::withdrawAll();
  } catch (const std::exception& e) {
    g_debug("news notifications not withdrawn: %s", e.what());
  }
  Cancel cancel = state().session.token();
  try {
    auto reply = co_await Api::newsRead(id, cancel);
    unread().set(static_cast<int>(member(reply, "unread")));
  } catch (const std::exception& e) {
    g_debug("news not marked read: %s", e.what());
  }
}

void News::show(std::int64_t itemId, const std::string& title, const std::string& body) {
  try {
    // The item's own id: a poll that brings several items shows each one,
    // instead of every bubble replacing the one before it.
    Notifications::show(itemId, title, body);
  } catch (const std::exception& e) {
    g_debug("news notification not shown: %s", e.what());
  }
}

void News::show(const std::string& title, const std::string& body) {
  // Not an item of the feed: an id no item has (item ids are positive).
  static std::int64_t next = 0;
  show(--next, title, body);
}

void News::resetForTest() {
  auto& s = state();
  s.poll.stop();
  s.session.cancel();
  s.session = CancelSource();
  s.scope.cancelAll();
  s.initialised = false;
  unread().set(0);
  Notifications::resetForTest();
}

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::State, "News", &News::resetForTest);
}  // namespace

}  // namespace kovra
