// The Store's automatic server choice: latency measurement, ranking, the
// fall-back list, the connection checks, the health timer and fail-over.
#include <glib.h>

#include <algorithm>
#include <map>

#include "platform/prefs.h"
#include "state/store.h"

namespace kovra {

namespace {

constexpr std::size_t kGroupSize = 3;
// The engine gets up to 12 fall-backs with a start, while failoverWin() itself starts no more than
// the best three.
constexpr std::size_t kMaxFallbacks = 12;
constexpr std::size_t kFailoverTries = 3;

std::int64_t nowMs() { return Clock::get().epochMs(); }

}  // namespace

// Lower is better. A measured 80 ms beats an unmeasured server at 5000, and that beats one without
// an answer: kNoAnswer is 10000, above 9999, so it becomes 20000.
int Store::rank(const Server& s) {
  if (!s.ping) return 5000;
  if (*s.ping > 9999) return 20000;
  return *s.ping;
}

std::vector<Store::Fallback> Store::fallbacks(const Server& server) const {
  // A server the user picked by hand never falls back.
  if (!server.isAuto()) return {};
  // Pointers into `servers` hold here because nothing suspends before they are used.
  std::vector<const Server*> others;
  for (const auto& s : servers)
    if (!s.isAuto() && s.name != server.name) others.push_back(&s);
  // Stable, so equal ranks keep the list's order; before any measurement that is simply the order
  // of `servers`.
  std::stable_sort(others.begin(), others.end(),
                   [](const Server* a, const Server* b) { return rank(*a) < rank(*b); });
  if (others.size() > kMaxFallbacks) others.resize(kMaxFallbacks);
  std::vector<Fallback> out;
  out.reserve(others.size());
  for (const auto* s : others) out.push_back({s->name, s->json()});
  return out;
}

std::vector<std::string> Store::fallbackConfigs(const Server& server) const {
  std::vector<std::string> out;
  for (auto& f : fallbacks(server)) out.push_back(std::move(f.config));
  return out;
}

// ---------------------------------------------------------------- latency

Task<void> Store::pingAll() {
  if (state != VpnState::Stopped && state != VpnState::Error) {
    // The probe runs cores of its own, which only measure the truth with the
    // VPN off.
    toast("Пинг проверяется при выключенном VPN");
    co_return;
  }
  if (pinging) co_return;

  // Servers are known by name; the k-th server of a name stays the k-th
  // even when a refresh replaces the list while the pass runs.
  std::vector<std::pair<std::string, int>> who;
  std::vector<std::string> configs;
  std::map<std::string, int> seen;
  for (auto& s : servers) {
    if (s.isAuto()) continue;
    s.pinging = true;
    s.ping.reset();
    // Numbers servers of the same name: A, B, A become (A,0), (B,0), (A,1). `who` and `configs`
    // grow together, so one index fits both.
    who.emplace_back(s.name, seen[s.name]++);
    configs.push_back(s.json());
  }
  pinging = true;
  notify();

  auto alive = scope_.alive();
  CancelSource group = scope_.child();
  std::vector<Task<void>> groups;
  for (std::size_t at = 0; at < who.size(); at += kGroupSize) {
    const std::size_t end = std::min(who.size(), at + kGroupSize);
    // Each task gets its own copy of a slice: seven servers give 0-2, 3-5 and 6.
    groups.push_back(measureGroup({who.begin() + at, who.begin() + end},
                                  {configs.begin() + at, configs.begin() + end}));
  }
  try {
    co_await whenAll(std::move(groups), group);
  } catch (const std::exception& e) {
    // measureGroup keeps its own failures; only cancellation comes here.
    g_debug("ping pass ended early: %s", e.what());
  }
  if (!alive) co_return;
  pinging = false;
  notify();
}

Task<void> Store::measureGroup(std::vector<std::pair<std::string, int>> who,
                               std::vector<std::string> configs) {
  auto alive = scope_.alive();
  std::vector<int> result;
  try {
    result = co_await vpn().ping(std::move(configs));
  } catch (const std::exception& e) {
    g_debug("ping of a group failed: %s", e.what());
  }
  if (!alive) co_return;
  for (std::size_t i = 0; i < who.size(); ++i) {
    // After a failed call `result` is empty, so the whole group is marked as not answering; a
    // short reply does the same to its tail.
    const int ms = i < result.size() ? result[i] : kNoAnswer;
    int k = 0;
    for (auto& s : servers) {
      if (s.isAuto() || s.name != who[i].first) continue;
      // For (A,1) the first A has k = 0 and is passed over, the second matches. If a refresh has
      // removed the server, its measurement is dropped.
      if (k++ != who[i].second) continue;
      s.ping = ms;
      s.pinging = false;
      break;
    }
  }
  notify();
}

// ---------------------------------------------------------------- checks

Task<void> Store::checkConnection() {
  // A second check alongside would only race the first for the same text.
  if (checking) co_return;
  checking = true;
  checkText.reset();
  notify();
  auto alive = scope_.alive();
  std::optional<Json> result;
  try {
    result = co_await vpn().checkConnection();
  } catch (const Cancelled&) {
    // Left set, the flag would turn away later checks.
    if (alive) checking = false;
    throw;
  } catch (const std::exception& e) {
    g_debug("connection check failed: %s", e.what());
  }
  if (!alive) co_return;
  if (result) {
    std::string country;
    if (auto it = result->find("country"); it != result->end() && it->is_string())
      country = it->get<std::string>();
    std::int64_t ms = 0;
    if (auto it = result->find("ms"); it != result->end() && it->is_number())
      ms = it->is_number_float() ? static_cast<std::int64_t>(it->get<double>())
                                 : it->get<std::int64_t>();
    checkOk = true;
    // With country "DE" and ms 85 this reads "Интернет работает · DE · 85 мс"; a reply without a
    // time shows 0.
    checkText = (country.empty() ? std::string("Интернет работает")
                                 : "Интернет работает · " + country) +
                " · " + std::to_string(ms) + " мс";
  } else {
    checkOk = false;
    checkText = "Нет ответа — выберите другой сервер";
  }
  checking = false;
  notify();
}

void Store::checkAfterConnect() {
  afterConnect_.start(kAfterConnect, [this] {
    // Tested when the timer fires, as the connection may have gone in those two seconds or another
    // check may have begun.
    if (state == VpnState::Connected && !checking) spawn(checkConnection(), "check after connect");
  });
}

void Store::applySince(const VpnStatus& status) {
  // Reads the member `state`, not `status.state`, so callers must assign that first.
  since = status.since;
  // The engine may give no start time; counting from 0 would show the hours since 1970 and void
  // the grace period of the health check.
  if (state == VpnState::Connected && since == 0) since = nowMs();

  if (state == VpnState::Connected) {
    healthRestart_ = false;
    // Connected can be reported repeatedly; timers that already run keep their rhythm.
    if (!clockTimer.active()) {
      clockTimer.start(kClockEvery, [this] {
        tick.set(tick.value() + 1);
        spawn(pollStats(), "stats poll");
      });
    }
    if (!healthTimer.active())
      healthTimer.start(kHealthEvery, [this] { spawn(checkHealth(), "health check"); });
  } else {
    clockTimer.stop();
    healthTimer.stop();
    healthFails = 0;
    // During a health restart the count survives, so the next round knows that restarting was
    // already tried.
    if (!healthRestart_) failovers = 0;
    stats.set(Json::object());
  }
}

// ---------------------------------------------------------------- health

Task<void> Store::checkHealth() {
  if (healthBusy || state != VpnState::Connected) co_return;
  // With both counted from the connection, the 45 s tick falls within the 60 s grace and is
  // skipped; the first real check comes at 90 s.
  if (nowMs() - since < kHealthGraceMs) co_return;
  healthBusy = true;
  auto alive = scope_.alive();
  std::exception_ptr failure;
  try {
    co_await healthStep();
  } catch (...) {
    // Held back until the busy flag is cleared, or one exception would end health checks for good.
    failure = std::current_exception();
  }
  if (!alive) co_return;
  healthBusy = false;
  if (failure) std::rethrow_exception(failure);
}

Task<void> Store::healthStep() {
  auto alive = scope_.alive();
  bool ok = false;
  try {
    // The reply itself is not needed: returning without an exception means the internet answered.
    co_await vpn().checkConnection();
    ok = true;
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    g_debug("health check failed: %s", e.what());
  }
  if (!alive) co_return;
  if (ok) {
    healthFails = 0;
    failovers = 0;
    co_return;
  }
  ++healthFails;
  auto cur = current();
  // One failure is tolerated.
  if (healthFails < 2 || !cur) co_return;
  // The user may have disconnected while the check was waiting, and a restart would bring the VPN
  // back against their wish.
  if (state != VpnState::Connected) co_return;

  healthFails = 0;
  // The first round sees 0 and restarts the same server. If two more checks fail with no success
  // between, the next sees 1 and goes straight to fail-over.
  const int before = failovers++;
  healthRestart_ = true;
  bool up = false;
  if (before == 0) {
    up = co_await startServer(*cur);
    if (!alive) co_return;
  }
  if (!up) {
    // The user may have chosen another server or disconnected meanwhile.
    auto now = current();
    // Connecting and Error pass as well, since a failed restart can leave either; Stopped is taken
    // as the user's wish.
    if (now && now->name == cur->name && state != VpnState::Stopped) {
      up = co_await failoverWin(*now);
      if (!alive) co_return;
      if (!up) {
        // Last resort when no fall-back came up. A server picked by hand has no fall-backs, so
        // from the second round on this is what restarts it.
        up = co_await startServer(*now);
        if (!alive) co_return;
      }
    }
  }
  // Without a new connection its "connected" report will never come to end
  // the restart; what the engine reports from here on is the user's business.
  if (!up) healthRestart_ = false;
}

Task<bool> Store::failoverWin(Server server) {
  auto alive = scope_.alive();
  // Ordered by rank, best first, and copied, so a refresh during the waits below cannot disturb
  // the loop.
  auto list = fallbacks(server);
  if (list.size() > kFailoverTries) list.resize(kFailoverTries);
  const auto others = fallbackConfigs(server);
  for (const auto& entry : list) {
    const bool ok = co_await vpn().start(entry.config, entry.name, others);
    if (!alive) co_return false;
    if (ok) {
      // The new server starts afresh and gets a restart of its own before it is left.
      failovers = 0;
      // Does nothing if the Connected report has not arrived yet; onState() then moves the choice
      // when it does.
      co_await followServer(entry.name);
      co_return true;
    }
  }
  co_return false;
}

Task<void> Store::followServer(std::string name) {
  if (state != VpnState::Connected || name.empty()) co_return;
  auto cur = current();
  // Both onState() and failoverWin() come here for one switch; whichever is second stops at this
  // test, so the toast appears once.
  if (cur && cur->name == name) co_return;
  const Server* target = nullptr;
  for (const auto& s : servers) {
    if (s.name == name) {
      target = &s;
      break;
    }
  }
  // A name missing from the list leaves the choice as it was.
  if (!target) co_return;
  selected = name;
  saveSelected(name);
  toast("Сервер не отвечал — переключились на " + ServerView::title(*target));
  notify();
}

}  // namespace kovra
