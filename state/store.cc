/*
 * Holds the account, server list and connection state, and changes them from two sides: replies of
 * the service and reports of the engine. start() subscribes onState() to the engine, shows the
 * cached servers, then has refresh() fetch the account and, through the link in it, the servers.
 * onState() copies a report into the fields before applySince() turns the timers on or off, and
 * logout() takes all this down so that start() can run again. Coroutines that touch the Store
 * after a wait take `alive` beforehand and test it afterwards, since the Store may be gone by
 * then.
 */
#include "state/store.h"

#include <glib.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <set>

#include "platform/prefs.h"
#include "platform/process_wide.h"
#include "service/api.h"
#include "service/net.h"
#include "state/news.h"

namespace kovra {

namespace {

constexpr const char* kSelectedKey = "selected_server";

// Built on first use, and held by pointer so that resetForTest() can put a new Store in its place;
// a reference from i() kept across that reset goes stale.
std::unique_ptr<Store>& instance() {
  static std::unique_ptr<Store> s;
  return s;
}

std::int64_t nowMs() { return Clock::get().epochMs(); }

Task<void> refreshNewsQuietly() { co_await News::refresh(false); }

// The service refused the session itself: a 401, or its "unauthorized" code.
bool sessionEnded(const ApiError& e) { return e.status == 401 || e.code == "unauthorized"; }

}  // namespace

Store& Store::i() {
  auto& s = instance();
  if (!s) s = std::make_unique<Store>();
  return *s;
}

void Store::resetForTest() {
  auto& s = instance();
  if (s && s->running() > 0)
    g_warning("store replaced while %zu tasks still run; the old one is kept alive", s->running());
  if (s && s->running() > 0) {
    // The old Store must stop hearing the engine, or it would go on reacting to reports beside its
    // replacement.
    s->stateSubscription.cancel();
    s.release();  // its tasks still point at it
  }
  s = std::make_unique<Store>();
}

Store::Store() = default;

Store::~Store() {
  // The engine's listener holds a bare `this`, so it has to go before the members do.
  stateSubscription.cancel();
  session_.cancel();
}

Subscription Store::listen(std::function<void()> fn) {
  return changes_.listen([fn = std::move(fn)](const std::uint64_t&) { fn(); });
}

// The number means nothing to listeners; adding one makes each value differ from the one before.
void Store::notify() { changes_.set(changes_.value() + 1); }

void Store::toast(const std::string& text) const {
  if (ui_) ui_->toast(text);
}

void Store::spawn(Task<void> task, std::string what) { scope_.spawn(std::move(task), std::move(what)); }

void Store::saveSelected(const std::string& name) {
  try {
    Prefs::i().setString(kSelectedKey, name);
  } catch (const std::exception& e) {
    // The choice still applies to this run.
    g_debug("selected server not saved: %s", e.what());
  }
}

// ---------------------------------------------------------------- getters

std::optional<Store::Json> Store::sub() const {
  // Hands out a copy, which stays valid when a refresh replaces `me`.
  if (!me || !me->is_object()) return std::nullopt;
  auto it = me->find("subscription");
  if (it == me->end() || !it->is_object()) return std::nullopt;
  return *it;
}

std::string Store::kind() const {
  auto s = sub();
  if (!s) return "base";
  auto it = s->find("kind");
  if (it == s->end() || it->is_null()) return "base";
  // A kind that is not a string is shown as its JSON text, so the number 5 gives "5".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

bool Store::active() const {
  auto s = sub();
  if (!s) return false;
  auto it = s->find("active");
  // Just a JSON true counts; 1 or "true" reads as inactive.
  return it != s->end() && it->is_boolean() && it->get<bool>();
}

std::int64_t Store::balanceCents() const {
  if (!me || !me->is_object()) return 0;
  auto it = me->find("balance_cents");
  if (it == me->end() || !it->is_number()) return 0;
  // The fraction is cut off, not rounded: 199.9 gives 199.
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return it->get<std::int64_t>();
}

std::optional<Server> Store::current() const {
  if (servers.empty()) return std::nullopt;
  // An empty or vanished choice falls through to the first server without changing `selected`, so
  // the choice holds again once the name is back in the list. The result is a copy, which callers
  // may keep across a co_await.
  for (const auto& s : servers)
    if (s.name == selected) return s;
  return servers.front();
}

std::string Store::elapsedText(std::int64_t ms) {
  // The wall clock can be set back, which would make the difference negative.
  if (ms < 0) ms = 0;
  const std::int64_t total = ms / 1000;
  char buf[64];
  // 3725000 ms is 3725 s: 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, giving "01:02:05". A
  // hundred hours simply widen the first field.
  std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, total / 3600,
                total / 60 % 60, total % 60);
  return buf;
}

std::string Store::elapsed() const { return elapsedText(nowMs() - since); }

// ---------------------------------------------------------------- session

Task<void> Store::start() {
  if (started) co_return;
  // Set before the first wait, so a second call meanwhile returns instead of subscribing twice.
  started = true;
  tab.set(0);
  stateSubscription = vpn().states().listen([this](const VpnStatus& status) { onState(status); });
  refreshTimer.start(kRefreshEvery, [this] { spawn(refresh(true), "hourly refresh"); });
  try {
    selected = Prefs::i().getString(kSelectedKey).value_or("");
  } catch (const std::exception& e) {
    g_debug("selected server not read: %s", e.what());
  }
  const VpnStatus status = vpn().state();

  auto alive = scope_.alive();
  Cancel cancel = session_.token();
  try {
    servers = co_await Api::cachedServers(cancel);
  } catch (const Cancelled&) {
    // Sign-out during the read ends start-up here; the general handler below would let it carry on
    // to the refresh.
    throw;
  } catch (const std::exception& e) {
    g_debug("cached servers not read: %s", e.what());
  }
  if (!alive) co_return;

  state = status.state;
  Net::setVpnUp(state == VpnState::Connected);
  applySince(status);
  notify();

  co_await refresh(false);
  // refresh() may have ended in logout() because the service refused the session. That clears
  // `started`, and without this test the news feed would start for nobody.
  if (!alive || !started) co_return;
  spawn(News::start(), "news feed");
}

void Store::onState(const VpnStatus& status) {
  // Taken before `state` is overwritten, to tell a new connection from a repeated report of the
  // same one.
  const bool wasOn = state == VpnState::Connected;
  state = status.state;
  error = status.error;
  Net::setVpnUp(state == VpnState::Connected);
  // Comes after the assignment of `state`, because followServer() does nothing unless that reads
  // Connected. The engine may name a fall-back server here rather than the chosen one.
  spawn(followServer(status.server), "follow server");
  if (state == VpnState::Connected && !wasOn && !me) {
    // Started while the service was out of reach: through the VPN it may
    // answer now.
    lateRefresh_.start(kLateRefresh, [this] { spawn(refresh(true), "refresh after connect"); });
  }
  applySince(status);
  if (state != VpnState::Connected) checkText.reset();
  notify();
  if (state == VpnState::Error && !error.empty()) toast("Не удалось подключиться: " + error);
}

Task<void> Store::refresh(bool silent) {
  // A caller that finds a refresh under way returns at once and does not wait for its result.
  if (loading) co_return;
  loading = true;
  notify();
  auto alive = scope_.alive();
  Cancel cancel = session_.token();

  std::exception_ptr failure;
  // Only the account call carries the session token; a refusal of the
  // server-list address (which is the account's own link, sent without the
  // token) says nothing about the session.
  bool withToken = true;
  try {
    Json account = co_await Api::me(cancel);
    if (!alive) co_return;
    me = account;
    // Screens get the account now, without waiting for the server list.
    notify();
    withToken = false;
    std::string link;
    if (auto s = sub()) {
      auto it = s->find("vpn_link");
      if (it != s->end() && it->is_string()) link = it->get<std::string>();
    }
    if (!link.empty()) {
      auto fresh = co_await Api::servers(link, cancel);
      if (!alive) co_return;
      // Measurements belong to the server, which is known by its name.
      for (auto& n : fresh) {
        // A server whose name was not in the old list stays unmeasured, which rank() counts as
        // 5000.
        n.ping.reset();
        for (const auto& old : servers) {
          if (old.name == n.name) {
            n.ping = old.ping;
            break;
          }
        }
      }
      servers = std::move(fresh);
    }
    // Reached when no call above threw. After a failure the old time stays, so resumed() still
    // sees the data as due.
    refreshedAt = nowMs();
  } catch (...) {
    // Kept for later because C++ allows no co_await inside a handler, and a refused session leads
    // to an awaited logout().
    failure = std::current_exception();
  }
  if (!alive) co_return;

  if (failure) {
    bool signOut = false;
    try {
      std::rethrow_exception(failure);
    } catch (const Cancelled&) {
      // Sign-out cancelled it: the spinner still has to go.
      loading = false;
      notify();
      throw;
    } catch (const ApiError& e) {
      // A 401 from the account call signs the user out; the same 401 from the server list ends as
      // a toast or a log line.
      signOut = withToken && sessionEnded(e);
    } catch (...) {
    }
    if (signOut) {
      co_await logout();
      if (!alive) co_return;
    } else if (!silent) {
      toast(Api::humanError(failure));
    } else {
      g_debug("silent refresh failed: %s", describe(failure).c_str());
    }
  }
  loading = false;
  notify();
}

Task<void> Store::refreshServers() {
  std::set<std::string> before;
  // Names are compared, so going from A, B to A, C counts one new server, and the loss of B is not
  // mentioned.
  for (const auto& s : servers) before.insert(s.name);
  auto alive = scope_.alive();
  co_await refresh(false);
  if (!alive) co_return;
  // refresh() keeps its failures to itself, so the age of the last success decides whether there
  // is news to tell.
  if (nowMs() - refreshedAt > 30000) co_return;
  int added = 0;
  for (const auto& s : servers)
    if (!before.count(s.name)) ++added;
  toast(added == 0 ? std::string("Серверы обновлены")
                   : "Серверы обновлены · новых: " + std::to_string(added));
}

Task<bool> Store::startServer(Server s) {
  // `s` is taken by value and lives in this coroutine's frame until the engine answers. The
  // fall-back list is empty unless `s` is an automatic entry.
  co_return co_await vpn().start(s.json(), s.name, fallbackConfigs(s));
}

Task<void> Store::choose(Server server) {
  // The user's choice overrides a health restart: from here a report other than Connected clears
  // the fail-over count again.
  healthRestart_ = false;
  saveSelected(server.name);
  selected = server.name;
  checkText.reset();
  notify();
  // Without a live connection the choice is just remembered for the next start.
  if (state != VpnState::Connected) co_return;
  auto alive = scope_.alive();
  const bool ok = co_await startServer(server);
  if (alive && ok) checkAfterConnect();
}

Task<void> Store::toggle() {
  healthRestart_ = false;
  // Connecting counts as on, so a press during a slow attempt gives it up.
  if (state == VpnState::Connected || state == VpnState::Connecting) {
    co_await vpn().stop();
    co_return;
  }
  auto cur = current();
  if (!cur) {
    toast("Нет серверов — сначала активируйте подписку");
    co_return;
  }
  // Set without waiting for the engine's report, so that the screens react at once and a second
  // press stops this attempt instead of starting another.
  state = VpnState::Connecting;
  Net::setVpnUp(false);
  notify();
  auto alive = scope_.alive();
  const bool ok = co_await startServer(*cur);
  if (!alive) co_return;
  if (ok) {
    checkAfterConnect();
  } else {
    // Takes back the Connecting set above, which would otherwise leave the button busy after a
    // refusal.
    state = VpnState::Stopped;
    Net::setVpnUp(false);
    notify();
  }
}

Task<void> Store::reconnect() {
  if (state != VpnState::Connected) co_return;
  auto cur = current();
  if (!cur) co_return;
  co_await startServer(*cur);
}

Task<void> Store::activate(std::string kind) {
  auto alive = scope_.alive();
  Cancel cancel = session_.token();
  std::exception_ptr failure;
  try {
    co_await Api::activate(kind, cancel);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const Cancelled&) {
      // Sign-out is not a failed activation and gets no toast.
      throw;
    } catch (...) {
    }
    toast(Api::humanError(failure));
    co_return;
  }
  toast("Подписка активирована");
  // The new subscription, and the server link that comes with it, reach the Store through this
  // fetch.
  co_await refresh(false);
}

Task<void> Store::logout() {
  // Done before the first wait, so that replies still under way cannot refill the fields cleared
  // below. Tokens already handed out stay cancelled, while the new source serves the next sign-in.
  session_.cancel();
  session_ = CancelSource();
  healthRestart_ = false;
  auto alive = scope_.alive();
  if (state == VpnState::Connected || state == VpnState::Connecting) {
    co_await vpn().stop();
    if (!alive) co_return;
  }
  News::stop();
  // Lets start() run again, as it returns at once while this is set.
  started = false;
  refreshTimer.stop();
  clockTimer.stop();
  healthTimer.stop();
  lateRefresh_.stop();
  afterConnect_.stop();
  stateSubscription.cancel();
  // The engine's "stopped" report is delivered after the listener is gone:
  // take the engine's state as it is now, or the Store would stay
  // "connected" and the next sign-in would route through a VPN that is not
  // there.
  const VpnStatus now = vpn().state();
  state = now.state;
  error = now.error;
  Net::setVpnUp(state == VpnState::Connected);
  since = now.since;
  me.reset();
  servers.clear();
  checkText.reset();
  healthFails = 0;
  failovers = 0;
  stats.set(Json::object());
  notify();
  try {
    // Uses a token of its own, apart from the session's, so that cancelling a session does not
    // stop the removal.
    co_await Api::saveToken(std::nullopt, Cancel());
  } catch (const std::exception& e) {
    g_warning("sign-out could not remove the session: %s", e.what());
  }
  if (!alive) co_return;
  if (ui_) ui_->showLogin();
}

void Store::resumed() {
  if (!started) return;
  spawn(refreshNewsQuietly(), "news refresh on resume");
  // `refreshedAt` is 0 until a refresh has succeeded, so in that case one is due right away.
  if (nowMs() - refreshedAt >= kRefreshEvery.count()) spawn(refresh(true), "refresh on resume");
}

// ---------------------------------------------------------------- statistics

Task<void> Store::pollStats() {
  // The clock timer spawns this every second; a slower answer would otherwise let calls pile up.
  if (statsBusy || state != VpnState::Connected) co_return;
  statsBusy = true;
  auto alive = scope_.alive();
  Json result;
  try {
    result = co_await vpn().stats();
  } catch (const std::exception& e) {
    g_debug("stats poll failed: %s", e.what());
  }
  if (!alive) co_return;
  // The connection may have dropped during the wait, and applySince() has then emptied the
  // figures; a late answer must not bring them back. After a failed poll `result` is null and the
  // last figures stay.
  if (state == VpnState::Connected && result.is_object() && !result.empty()) stats.set(result);
  statsBusy = false;
}

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::State, "Store", &Store::resetForTest);
}  // namespace

}  // namespace kovra
