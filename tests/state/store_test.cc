// The Store against the fake service and a scripted engine: session and
// refresh rules, connection control, automatic choice, health checks and
// fail-over, on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "scripted_engine.h"
#include "store_fixture.h"

namespace kovra::test {
namespace {

using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() { w.store().setEngine(&engine); }
  // Runs before the members are destroyed. The world's destructor waits up to ten seconds for the
  // Store's work to end, and a ping or check held at the gate would keep it waiting.
  ~StoreTest() override { engine.openGate(); }

  Store& s() { return w.store(); }
  // Returns once the Store and the news feed count no work as running. With the gate closed that
  // waits for its timeouts, so tests that hold a ping or check spawn it directly.
  void run(Task<void> t) {
    s().spawn(std::move(t), "test");
    w.settle();
  }
  // Connected through the scripted engine, with its report delivered.
  void connect() {
    // toggle() also disconnects, so this is for a Store that is not connected or connecting.
    run(s().toggle());
    ASSERT_EQ(s().state, VpnState::Connected);
  }
  std::optional<std::string> pref(const std::string& key) { return Prefs::i().getString(key); }

  // The engine outlives the world, whose Store may still be calling it.
  ScriptedEngine engine;
  StoreWorld w;
};

// ---------------------------------------------------------------- getters

TEST_F(StoreTest, AccountGetters) {
  struct Case {
    std::optional<J> me;
    std::string kind;
    bool active;
    std::int64_t balance;
  } cases[] = {
      {std::nullopt, "base", false, 0},
      {J::object(), "base", false, 0},
      {J{{"balance_cents", 12345.9}, {"subscription", {{"kind", "base+lte"}, {"active", true}}}},
       "base+lte", true, 12345},
      {J{{"balance_cents", "12"}, {"subscription", {{"active", "yes"}}}}, "base", false, 0},
      {J{{"subscription", nullptr}}, "base", false, 0},
  };
  // Values of the wrong type count as missing: the text "12" gives a balance of 0 and "yes" is not
  // active. A fraction is cut off, so 12345.9 becomes 12345.
  for (const auto& c : cases) {
    s().me = c.me;
    SCOPED_TRACE(c.me ? c.me->dump() : "none");
    EXPECT_EQ(s().kind(), c.kind);
    EXPECT_EQ(s().active(), c.active);
    EXPECT_EQ(s().balanceCents(), c.balance);
  }
}

TEST_F(StoreTest, ElapsedAndCurrent) {
  // 3725 s is 1 h (3600), 2 min (120) and 5 s. The next case drops its 999 ms instead of rounding
  // up, and 100 hours neither wrap into days nor lose a digit.
  EXPECT_EQ(Store::elapsedText(3725 * 1000), "01:02:05");
  EXPECT_EQ(Store::elapsedText(425 * 1000 + 999), "00:07:05");
  EXPECT_EQ(Store::elapsedText(100LL * 3600 * 1000), "100:00:00");
  s().since = w.clock.clock.epochMs() - 3725 * 1000;
  EXPECT_EQ(s().elapsed(), "01:02:05");

  EXPECT_FALSE(s().current());
  s().servers = {makeServer("A"), makeServer("B")};
  s().selected = "B";
  EXPECT_EQ(s().current()->name, "B");
  // A remembered name that is not in the list falls back to the first entry; only an empty list,
  // as above, gives no current server.
  s().selected = "gone";
  EXPECT_EQ(s().current()->name, "A");
}

// ---------------------------------------------------------------- start and refresh

TEST_F(StoreTest, StartRestoresThenRefreshesOnce) {
  // A cached list and a remembered choice are there before the service answers.
  Prefs::i().setString("servers_cache", J::array({serverEntry("Cached")}).dump());
  // B is not in the cached list, so the choice has to survive until the refresh brings B.
  Prefs::i().setString("selected_server", "B");
  // The engine is already connected before the Store starts, so the Store must take over that
  // connection: state, start time and timers, without a start of its own.
  engine.setServer("B");
  engine.report(VpnState::Connected);
  w.scriptAccount(w.link());
  w.scriptServers({"A", "B"});
  w.scriptNews();
  int changes = 0;
  auto sub = s().listen([&] { ++changes; });
  s().tab.set(3);

  run(s().start());
  run(s().start());  // a second start does nothing

  EXPECT_TRUE(s().started);
  EXPECT_EQ(s().tab.value(), 0);
  EXPECT_EQ(s().selected, "B");
  EXPECT_EQ(s().state, VpnState::Connected);
  EXPECT_TRUE(Net::vpnUp());
  EXPECT_GT(s().since, 0);
  EXPECT_TRUE(s().clockTimer.active());
  EXPECT_TRUE(s().healthTimer.active());
  EXPECT_EQ(w.names(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(s().me->at("name"), "Ира");
  // One request for two calls of start() shows that the second did not refresh.
  EXPECT_EQ(w.fake->count("/api/web/me"), 1u);
  EXPECT_GT(changes, 0);
  EXPECT_TRUE(waitFor([&] { return w.fake->count("/api/web/news") >= 1; }));
  EXPECT_TRUE(w.ui.toasts.empty());
}

TEST_F(StoreTest, Refresh401SignsOutEvenWhenSilent) {
  w.startWith({"A", "B"});
  s().selected = "B";
  Prefs::i().setString("selected_server", "B");
  connect();
  w.fake->setReply("GET", "/api/web/me", FakeReply::json(401, R"({"error": "unauthorized"})"));

  // `true` keeps failures quiet, but a refused token must still end the session, without a toast.
  run(s().refresh(true));

  EXPECT_EQ(w.ui.logins, 1);
  EXPECT_TRUE(w.ui.toasts.empty());
  EXPECT_EQ(engine.stops, 1);
  // The Store shows the stopped engine, and service calls go direct again.
  EXPECT_EQ(s().state, VpnState::Stopped);
  EXPECT_FALSE(Net::vpnUp());
  EXPECT_EQ(s().since, 0);
  EXPECT_FALSE(s().started);
  EXPECT_FALSE(s().me);
  EXPECT_TRUE(s().servers.empty());
  EXPECT_FALSE(s().refreshTimer.active());
  EXPECT_FALSE(s().clockTimer.active());
  EXPECT_FALSE(s().healthTimer.active());
  EXPECT_FALSE(s().loading);
  EXPECT_FALSE(Api::token());
  EXPECT_FALSE(pref("servers_cache"));
  // The choice is kept for the next sign-in.
  EXPECT_EQ(s().selected, "B");
  EXPECT_EQ(pref("selected_server"), "B");
  EXPECT_FALSE(News::polling());

  // Signed out, the hourly refresh never comes back.
  const auto before = w.fake->count("/api/web/me");
  // A whole refresh period passes, so a timer left running would have sent its request by now.
  w.clock.clock.advance(Store::kRefreshEvery);
  w.settle();
  EXPECT_EQ(w.fake->count("/api/web/me"), before);
}

// Each case sends one refresh through a reply for the account and, where given, one for the server
// list, then compares the login screens shown, the token and the last toast.
TEST_F(StoreTest, OnlyARefusalOfTheTokenEndsTheSession) {
  struct Case {
    const char* name;
    FakeReply me;
    std::optional<FakeReply> list;  // none: the list answers
    bool signsOut;
    const char* toast;  // "" for none
  };
  const std::vector<Case> cases = {
      {"401 from the account", FakeReply::json(401, R"({"error": "unauthorized"})"), {}, true, ""},
      {"401 without a code", FakeReply::text(401, "Unauthorized"), {}, true, ""},
      {"the code inside a 200", FakeReply::json(200, R"({"ok": false, "error": "unauthorized"})"), {},
       true, ""},
      {"403 from the account", FakeReply::json(403, R"({"error": "forbidden"})"), {}, false,
       "Ошибка: forbidden"},
      // The list's address carries no token: its 401 is the list's own
      // refusal.
      {"401 from the server list", FakeReply::json(200, R"({"name": "Ира", "subscription": {"vpn_link": "LINK"}})"),
       FakeReply::text(401, "Unauthorized"), false, "Ошибка: sub_401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // True for the first case and after each case that signed out. The token has to be saved again
    // before the start because signing out removed it. The other cases go on with the session they
    // found.
    if (!s().started) {
      runSync(Api::saveToken(std::string("token-1"), w.cancel));
      w.startWith({"A"});
    }
    w.ui.toasts.clear();
    // The recorder's count grows over all cases, so each one compares the difference.
    const int logins = w.ui.logins;
    FakeReply me = c.me;
    // The link holds the fake service's port, known only once it runs, so the placeholder is
    // replaced in this case's copy. The 4 is the length of "LINK".
    if (auto at = me.body.find("LINK"); at != std::string::npos) me.body.replace(at, 4, w.link());
    w.fake->setReply("GET", "/api/web/me", me);
    if (c.list) w.fake->setReply("GET", "/sub/abc", *c.list);
    run(s().refresh());
    EXPECT_EQ(w.ui.logins - logins, c.signsOut ? 1 : 0);
    EXPECT_EQ(bool(Api::token()), !c.signsOut);
    EXPECT_EQ(w.ui.toasts.empty() ? std::string() : w.ui.toasts.back(), c.toast);
    // Puts the working list back, so that a case's 401 does not reach the next one.
    w.scriptServers({"A"});
  }
}

TEST_F(StoreTest, CancelledRefreshTellsItsListeners) {
  w.startWith({"A"});
  FakeReply slow = FakeReply::json(200, R"({"name":"Late"})");
  slow.delay = Ms(300);
  w.fake->setReply("GET", "/api/web/me", slow);
  std::vector<bool> seen;
  // Records the flag as a listener reads it at each change. If `loading` were cleared after the
  // last notification, its final value would be right but the last entry here would still be true.
  auto sub = s().listen([&] { seen.push_back(s().loading); });
  s().spawn(s().refresh(true), "refresh");
  // Checked before the loop turns: the flag is set as soon as the refresh is spawned, so the
  // logout below falls in the middle of it.
  ASSERT_TRUE(s().loading);
  run(s().logout());
  ASSERT_TRUE(waitFor([&] { return s().running() == 0; }));
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(s().loading);
  EXPECT_FALSE(seen.back()) << "the last change the screens heard of still had the spinner on";
}

TEST_F(StoreTest, RefreshFailuresToastUnlessSilent) {
  w.startWith({"A"});
  const auto at = s().refreshedAt;
  // Moves the time on, so that a failed refresh which wrongly stamped refreshedAt would show a
  // value other than `at`.
  w.clock.clock.advance(Ms(5000));
  w.fake->setReply("GET", "/api/web/me", FakeReply::json(200, R"({"ok": false, "error": "sub_inactive"})"));
  run(s().refresh(true));
  EXPECT_TRUE(w.ui.toasts.empty());
  run(s().refresh());
  EXPECT_EQ(w.ui.toasts, std::vector<std::string>{"Подписка не активна"});
  EXPECT_EQ(s().refreshedAt, at);
  EXPECT_EQ(w.ui.logins, 0);

  // The account arrives but the list does not: the account stays.
  w.scriptAccount(w.link(), {{"name", "Новое имя"}});
  w.fake->setReply("GET", "/sub/abc", FakeReply::text(403, "no"));
  // The account is applied before the list is fetched. When the list then fails, the new name
  // stays, the old servers stay, and the refresh still does not count as done.
  run(s().refresh());
  EXPECT_EQ(s().me->at("name"), "Новое имя");
  EXPECT_EQ(w.names(), std::vector<std::string>{"A"});
  EXPECT_EQ(w.ui.toasts.back(), "Ошибка: sub_403");
  EXPECT_EQ(s().refreshedAt, at);
}

TEST_F(StoreTest, RefreshWithoutLinkKeepsCachedServers) {
  Prefs::i().setString("servers_cache", J::array({serverEntry("Cached")}).dump());
  // The empty link leaves "vpn_link" out of the account. With no address to fetch from, the list
  // is not requested and the cached one must not be cleared.
  w.scriptAccount("");
  w.scriptNews();
  run(s().start());
  EXPECT_EQ(w.names(), std::vector<std::string>{"Cached"});
  EXPECT_TRUE(s().me);
  EXPECT_EQ(w.fake->count("/sub/abc"), 0u);
}

TEST_F(StoreTest, PingsSurviveRefreshByName) {
  w.startWith({"A", "B"});
  s().servers[0].ping = 120;
  s().servers[1].ping = 10000;
  // The order is turned round with a new entry in front, so carrying pings over by position would
  // give New the 120 that belongs to A.
  w.scriptServers({"New", "B", "A"});
  run(s().refresh());
  ASSERT_EQ(w.names(), (std::vector<std::string>{"New", "B", "A"}));
  EXPECT_FALSE(s().servers[0].ping);
  EXPECT_EQ(s().servers[1].ping, 10000);
  EXPECT_EQ(s().servers[2].ping, 120);
}

TEST_F(StoreTest, RefreshServersCountsNewNames) {
  w.startWith({"A", "B"});
  w.clock.clock.advance(Ms(60000));
  run(s().refreshServers());
  EXPECT_EQ(w.ui.toasts.back(), "Серверы обновлены");
  w.scriptServers({"A", "B", "C", "D"});
  // Compared by name with the list before: A and B are known, C and D are the two new ones.
  run(s().refreshServers());
  EXPECT_EQ(w.ui.toasts.back(), "Серверы обновлены · новых: 2");

  // A failed refresh shows its own message and nothing more.
  w.clock.clock.advance(Ms(60000));
  // Cleared so that the exact comparison below also rules out a second toast after the error.
  w.ui.toasts.clear();
  w.fake->setReply("GET", "/api/web/me", FakeReply::json(500, R"({"error": "internal"})"));
  run(s().refreshServers());
  EXPECT_EQ(w.ui.toasts, std::vector<std::string>{"Ошибка: internal"});
}

TEST_F(StoreTest, NoSecondRefreshAlongside) {
  w.startWith({"A"});
  const auto before = w.fake->count("/api/web/me");
  FakeReply slow = FakeReply::json(200, R"({"subscription": {}})");
  slow.delay = 300ms;
  w.fake->setReply("GET", "/api/web/me", slow);
  s().spawn(s().refresh(), "user refresh");
  EXPECT_TRUE(s().loading);
  // The hourly refresh that falls due meanwhile is dropped.
  s().spawn(s().refresh(true), "second");
  w.settle();
  // One request for two refreshes: the second ended without sending its own, and it did not clear
  // the first one's work either.
  EXPECT_EQ(w.fake->count("/api/web/me"), before + 1);
  EXPECT_FALSE(s().loading);
}

TEST_F(StoreTest, ResumedRefreshesOnlyWhenStale) {
  s().resumed();  // not started: nothing
  w.settle();
  EXPECT_EQ(w.fake->count("/api/web/news"), 0u);

  w.startWith({"A"});
  const auto me = w.fake->count("/api/web/me");
  const auto news = w.fake->count("/api/web/news");
  // The data is fresh, so the account is left alone, but the news is polled once all the same.
  s().resumed();
  w.settle();
  EXPECT_EQ(w.fake->count("/api/web/me"), me);
  EXPECT_TRUE(waitFor([&] { return w.fake->count("/api/web/news") == news + 1; }));

  // Exactly one refresh period after the last success already counts as stale.
  w.clock.clock.setEpochMs(s().refreshedAt + Store::kRefreshEvery.count());
  s().resumed();
  w.settle();
  EXPECT_EQ(w.fake->count("/api/web/me"), me + 1);
}

TEST_F(StoreTest, ActivateThenRefresh) {
  w.startWith({"A"});
  const auto me = w.fake->count("/api/web/me");
  w.fake->setReply("POST", "/api/web/activate-subscription", FakeReply::json(200, R"({"ok": true})"));
  run(s().activate("base+lte"));
  EXPECT_EQ(w.ui.toasts, std::vector<std::string>{"Подписка активирована"});
  EXPECT_EQ(w.fake->count("/api/web/me"), me + 1);
  auto reqs = w.fake->requests();
  // Searched by path because the refresh after the activation sends its own requests, so the
  // activation is not the last one.
  auto it = std::find_if(reqs.begin(), reqs.end(),
                         [](const FakeRequest& r) { return r.path == "/api/web/activate-subscription"; });
  ASSERT_NE(it, reqs.end());
  EXPECT_EQ(J::parse(it->body), J({{"kind", "base+lte"}}));

  w.fake->setReply("POST", "/api/web/activate-subscription",
                   FakeReply::json(402, R"({"error": "insufficient_balance"})"));
  run(s().activate("base"));
  EXPECT_EQ(w.ui.toasts.back(), "Недостаточно средств на балансе");
  // Still one more than at the start: a refused activation is not followed by a refresh.
  EXPECT_EQ(w.fake->count("/api/web/me"), me + 1);
}

// ---------------------------------------------------------------- connection control

TEST_F(StoreTest, ToggleWithoutServers) {
  w.scriptAccount("");
  w.scriptNews();
  run(s().start());
  // With no link and no cache the list is empty, so the toggle ends in a toast before the engine
  // is called or the state changes.
  run(s().toggle());
  EXPECT_EQ(w.ui.toasts, std::vector<std::string>{"Нет серверов — сначала активируйте подписку"});
  EXPECT_EQ(s().state, VpnState::Stopped);
  EXPECT_TRUE(engine.starts.empty());
}

TEST_F(StoreTest, ToggleConnectsChecksAndDisconnects) {
  w.startWith({"⚡ Авто", "🇩🇪 Германия", "🇫🇮 Финляндия"});
  // Spawned without settling, so the next check sees the state before the loop has turned.
  s().spawn(s().toggle(), "toggle");
  // The button reacts before the engine reports.
  EXPECT_EQ(s().state, VpnState::Connecting);
  w.settle();
  ASSERT_EQ(engine.starts.size(), 1u);
  EXPECT_EQ(engine.starts[0].name, "⚡ Авто");
  EXPECT_EQ(engine.starts[0].config, s().servers[0].json());
  // The automatic entry takes the two others along as fallbacks. A server picked by hand gets
  // none.
  EXPECT_EQ(engine.starts[0].fallbacks.size(), 2u);
  EXPECT_EQ(s().state, VpnState::Connected);
  EXPECT_TRUE(Net::vpnUp());

  // Two seconds later the connection is checked end to end.
  EXPECT_EQ(engine.checks, 0);
  // Time passes in two steps of a second each, which gives the two clock ticks checked below and
  // brings the check due on the second.
  w.pass(Ms(2000));
  EXPECT_EQ(engine.checks, 1);
  EXPECT_EQ(s().checkText, "Интернет работает · Германия · 42 мс");
  EXPECT_TRUE(s().checkOk);
  // The clock has ticked and the counters were polled.
  EXPECT_EQ(s().tick.value(), 2);
  EXPECT_EQ(s().stats.value(), engine.statsAnswer);

  run(s().toggle());
  EXPECT_EQ(engine.stops, 1);
  EXPECT_EQ(s().state, VpnState::Stopped);
  EXPECT_FALSE(Net::vpnUp());
  EXPECT_FALSE(s().checkText);
  EXPECT_TRUE(s().stats.value().empty());
  EXPECT_FALSE(s().clockTimer.active());
  EXPECT_FALSE(s().healthTimer.active());
}

TEST_F(StoreTest, FailedStartShowsEngineErrorAndStops) {
  w.startWith({"A"});
  engine.startResults = {false};
  run(s().toggle());
  EXPECT_EQ(w.ui.toasts, std::vector<std::string>{"Не удалось подключиться: нет связи через A"});
  EXPECT_EQ(s().state, VpnState::Error);  // the engine's own report came last
  // One second past the time of the after-connect check, so a check scheduled despite the failed
  // start would have run.
  w.pass(Ms(3000));
  EXPECT_EQ(engine.checks, 0);
}

TEST_F(StoreTest, ToggleWhileConnectingStops) {
  w.startWith({"A"});
  // The state comes from the engine alone, with no start by the Store, so the empty list of starts
  // below shows that the toggle did not begin one.
  engine.report(VpnState::Connecting);
  w.settle();
  run(s().toggle());
  EXPECT_EQ(engine.stops, 1);
  EXPECT_TRUE(engine.starts.empty());
}

TEST_F(StoreTest, ChooseSwitchesOnlyWhileConnected) {
  w.startWith({"A", "B"});
  // With the VPN off, choosing is remembered and saved but starts nothing.
  run(s().choose(s().servers[1]));
  EXPECT_EQ(s().selected, "B");
  EXPECT_EQ(pref("selected_server"), "B");
  EXPECT_TRUE(engine.starts.empty());

  connect();
  w.pass(Ms(2000));
  ASSERT_TRUE(s().checkText);
  // While connected, the same call restarts the engine with the chosen server: start one was the
  // connect, this is the second. The user asked for it, so no toast speaks of a switch.
  run(s().choose(s().servers[0]));
  ASSERT_EQ(engine.starts.size(), 2u);
  EXPECT_EQ(engine.starts[1].name, "A");
  EXPECT_TRUE(engine.starts[1].fallbacks.empty());
  EXPECT_EQ(s().selected, "A");
  EXPECT_TRUE(w.ui.toasts.empty());

  run(s().reconnect());
  ASSERT_EQ(engine.starts.size(), 3u);
  EXPECT_EQ(engine.starts[2].name, "A");
}

TEST_F(StoreTest, StateMapsMoveTheSelectionOnlyToKnownServers) {
  w.startWith({"⚡ Авто", "🇩🇪  Германия"});
  connect();
  engine.setServer("Nowhere");
  engine.report(VpnState::Connected);
  w.settle();
  // Nothing was chosen, so the first entry was used while `selected` stayed empty. A name outside
  // the list leaves it so.
  EXPECT_EQ(s().selected, "");
  EXPECT_TRUE(w.ui.toasts.empty());

  // The name has two spaces after the flag. Selection and preference keep it exactly, and the
  // toast drops both flag and spaces.
  engine.setServer("🇩🇪  Германия");
  engine.report(VpnState::Connected);
  w.settle();
  EXPECT_EQ(s().selected, "🇩🇪  Германия");
  EXPECT_EQ(pref("selected_server"), "🇩🇪  Германия");
  EXPECT_EQ(w.ui.toasts, std::vector<std::string>{"Сервер не отвечал — переключились на Германия"});
  // The same server again is no move, so there is no second toast.
  engine.report(VpnState::Connected);
  w.settle();
  EXPECT_EQ(w.ui.toasts.size(), 1u);
}

TEST_F(StoreTest, ConnectingWithoutAccountRefreshesLater) {
  w.fake->setReply("GET", "/api/web/me", FakeReply::json(503, R"({"error": "down"})"));
  // The account request fails, so the cached list is what makes connecting possible here.
  Prefs::i().setString("servers_cache", J::array({serverEntry("A")}).dump());
  w.scriptNews();
  run(s().start());
  ASSERT_FALSE(s().me);
  w.scriptAccount("");
  connect();
  const auto before = w.fake->count("/api/web/me");
  // The missing account is fetched two seconds after connecting, so the first second must pass
  // without a request.
  w.pass(Ms(1000));
  EXPECT_EQ(w.fake->count("/api/web/me"), before);
  w.pass(Ms(1000));
  EXPECT_EQ(w.fake->count("/api/web/me"), before + 1);
  EXPECT_TRUE(s().me);
}

TEST_F(StoreTest, StatsPollSkipsWhileOneRuns) {
  w.startWith({"A"});
  connect();
  // Set by hand, this stands for a counter request still on its way. The clock keeps ticking three
  // times while no new request goes out.
  s().statsBusy = true;
  w.pass(Ms(3000));
  EXPECT_EQ(engine.statsCalls, 0);
  EXPECT_EQ(s().tick.value(), 3);
  s().statsBusy = false;
  // An empty answer leaves the counters empty and does not keep later polls from running.
  engine.statsAnswer = J::object();
  w.pass(Ms(1000));
  EXPECT_EQ(engine.statsCalls, 1);
  EXPECT_TRUE(s().stats.value().empty());
}

TEST_F(StoreTest, LogoutStopsEverything) {
  w.startWith({"A"});
  News::unread().set(4);
  connect();
  run(s().logout());
  EXPECT_EQ(engine.stops, 1);
  EXPECT_EQ(s().state, VpnState::Stopped);
  EXPECT_FALSE(Net::vpnUp());
  EXPECT_EQ(News::unread().value(), 0);
  EXPECT_EQ(w.ui.logins, 1);
  // The Store no longer listens, so a late engine report cannot change its state after signing
  // out.
  EXPECT_EQ(engine.states().listenerCount(), 0u);
  const int ticks = s().tick.value();
  w.pass(Ms(5000));
  EXPECT_EQ(s().tick.value(), ticks);
  // A new sign-in starts the machinery again.
  w.startWith({"A"});
  EXPECT_TRUE(s().started);
  EXPECT_TRUE(s().refreshTimer.active());
}

TEST_F(StoreTest, SignOutDropsRepliesStillOnTheirWay) {
  w.startWith({"A"});
  // The account reply takes a while; the user signs out meanwhile.
  FakeReply slow = FakeReply::json(200, R"({"name":"Late","balance_cents":100})");
  slow.delay = Ms(300);
  w.fake->setReply("GET", "/api/web/me", slow);
  // Emptied by hand, so the late reply is the one thing that could fill it again.
  s().me.reset();
  s().spawn(s().refresh(true), "refresh");
  run(s().logout());
  ASSERT_TRUE(waitFor([&] { return s().running() == 0; }));
  EXPECT_FALSE(s().me) << "a reply for the old session filled the Store again";
  EXPECT_TRUE(s().servers.empty());
  EXPECT_FALSE(s().loading);
}

// ---------------------------------------------------------------- automatic choice

TEST_F(StoreTest, FallbacksRankTheOthers) {
  std::vector<Server> list{makeServer("⚡ Авто"), makeServer("Hand", 30)};
  // 20 others: measured fast, unmeasured, slow, failed, in a mixed order.
  const std::vector<std::optional<int>> pings{6000, std::nullopt, 10000, 40, 4999, std::nullopt, 12000,
                                              300, 5000, 40, std::nullopt, 7000, 10000, 1,
                                              std::nullopt, 9999, 200, 10001, 6000, 20};
  // The index becomes the name, so S13 is the entry with 1 ms and S0 the one with 6000.
  for (std::size_t i = 0; i < pings.size(); ++i) list.push_back(makeServer("S" + std::to_string(i), pings[i]));
  s().servers = list;
  // The hand-picked entry gets no fallbacks, yet it stands among those of the automatic entry,
  // third with its 30 ms.
  EXPECT_TRUE(s().fallbacks(list[1]).empty());
  auto f = s().fallbacks(list[0]);
  std::vector<std::string> got;
  for (const auto& e : f) got.push_back(e.name);
  // Lowest rank first, and equal ranks keep list order: S3 before S9 at 40. Unmeasured servers
  // rank like 5000 ms, so S8 with exactly 5000 falls between S5 and S10. The result stops at
  // twelve, which leaves out the unmeasured S14 and all slower ones.
  EXPECT_EQ(got, (std::vector<std::string>{"S13", "S19", "Hand", "S3", "S9", "S16", "S7", "S4", "S1",
                                           "S5", "S8", "S10"}));
  EXPECT_EQ(f[2].config, list[1].json());
  // Failed and slow ones come last, failed after 6000 ms ones.
  EXPECT_EQ(Store::rank(makeServer("x", 6000)), 6000);
  EXPECT_GT(Store::rank(makeServer("x", 6000)), Store::rank(makeServer("x")));
  // A failed ping is stored as 10000 but ranks as 20000, behind measured times just above 10000
  // such as S17's 10001.
  EXPECT_EQ(Store::rank(makeServer("x", 10000)), 20000);
}

TEST_F(StoreTest, PingAllMeasuresInGroupsOfThree) {
  std::vector<std::string> names{"⚡ Авто"};
  for (int i = 1; i <= 7; ++i) names.push_back("S" + std::to_string(i));
  w.startWith(names);
  // Each server answers ten times its number; the group with S4 gets one
  // answer too few.
  engine.pingAnswer = [](const std::vector<std::string>& c) {
    std::vector<int> r;
    bool short4 = false;
    for (const auto& config : c) {
      const std::string name = J::parse(config)["remarks"];
      // "S4" gives 4 and so 40, which ties each result to one server whatever its position.
      r.push_back(std::stoi(name.substr(1)) * 10);
      short4 = short4 || name == "S4";
    }
    // The group S4, S5, S6 gets back {40, 50}. The missing third value must count as a failure of
    // S6 alone.
    if (short4) r.pop_back();
    return r;
  };
  // Holds all three groups unanswered, so the refresh below is certain to happen in the middle of
  // the pass.
  engine.closeGate();
  s().spawn(s().pingAll(), "ping");
  EXPECT_TRUE(s().pinging);
  for (std::size_t i = 1; i < s().servers.size(); ++i) EXPECT_TRUE(s().servers[i].pinging);
  EXPECT_FALSE(s().servers[0].pinging);
  // A second pass is not started alongside; a refresh meanwhile keeps the
  // pass's results going to the right servers.
  s().spawn(s().pingAll(), "second");
  // With the gate closed no group can finish, so three recorded pings mean that the groups run
  // side by side and not one after another.
  waitFor([&] { return engine.pings.size() == 3; });
  // Reversed, S1 moves from index 1 to 6. Results written by position would land on other servers.
  std::vector<std::string> reordered(names.rbegin(), names.rend());
  w.scriptServers(reordered);
  s().spawn(s().refresh(), "refresh");
  // Waits for the refresh alone: settle() would also wait for the pings held at the gate.
  EXPECT_TRUE(waitFor([&] { return !s().loading; }));
  EXPECT_EQ(w.names(), reordered);
  engine.openGate();
  w.settle();

  // Seven servers make groups of 3, 3 and 1. A second pass would have added more.
  ASSERT_EQ(engine.pings.size(), 3u);
  EXPECT_EQ(engine.pings[0].size(), 3u);
  EXPECT_EQ(engine.pings[1].size(), 3u);
  EXPECT_EQ(engine.pings[2].size(), 1u);
  EXPECT_EQ(engine.maxPingsRunning, 3);
  EXPECT_FALSE(s().pinging);
  std::map<std::string, std::optional<int>> got;
  for (const auto& sv : s().servers) {
    got[sv.name] = sv.ping;
    EXPECT_FALSE(sv.pinging);
  }
  EXPECT_FALSE(got["⚡ Авто"]);
  EXPECT_EQ(got["S1"], 10);
  EXPECT_EQ(got["S3"], 30);
  EXPECT_EQ(got["S4"], 40);
  EXPECT_EQ(got["S5"], 50);
  EXPECT_EQ(got["S6"], 10000);
  EXPECT_EQ(got["S7"], 70);
}

TEST_F(StoreTest, PingAllOnlyWithTheVpnOff) {
  w.startWith({"A", "B"});
  connect();
  // A refused pass says so in a toast and leaves the probe alone.
  run(s().pingAll());
  EXPECT_EQ(w.ui.toasts, std::vector<std::string>{"Пинг проверяется при выключенном VPN"});
  EXPECT_TRUE(engine.pings.empty());

  // In the "error" state it measures; a failing probe marks its group.
  engine.pingFails = true;
  engine.report(VpnState::Error, "сбой");
  w.settle();
  run(s().pingAll());
  // Both servers fit in one group, so a single failed call marks both with 10000. The first entry
  // is measured here too: what is skipped is the automatic entry, not the first position.
  ASSERT_EQ(engine.pings.size(), 1u);
  EXPECT_EQ(s().servers[0].ping, 10000);
  EXPECT_EQ(s().servers[1].ping, 10000);
  EXPECT_EQ(Store::rank(s().servers[0]), 20000);
}

TEST_F(StoreTest, CheckConnectionTexts) {
  w.startWith({"A"});
  connect();
  struct Case {
    bool healthy;
    std::string country;
    int ms;
    std::string text;
  } cases[] = {
      {true, "Нидерланды", 87, "Интернет работает · Нидерланды · 87 мс"},
      {true, "", 120, "Интернет работает · 120 мс"},
      {false, "", 0, "Нет ответа — выберите другой сервер"},
  };
  // Without a country its part goes together with its separator, so the second text has a single
  // dot. A failure shows a fixed text without the engine's message.
  for (const auto& c : cases) {
    engine.healthy = c.healthy;
    engine.country = c.country;
    engine.ms = c.ms;
    run(s().checkConnection());
    EXPECT_EQ(s().checkText, c.text);
    EXPECT_EQ(s().checkOk, c.healthy);
    EXPECT_FALSE(s().checking);
  }
  // A failed user check never switches servers by itself.
  EXPECT_EQ(engine.starts.size(), 1u);
}

// ---------------------------------------------------------------- health and fail-over

class HealthTest : public StoreTest {
 protected:
  // The pings are set after the start because the refresh builds the list. They rank the fallbacks
  // as Германия (40), Финляндия (300), Швеция (failed, so last).
  void SetUp() override {
    w.startWith({"⚡ Авто", "🇫🇮 Финляндия", "🇩🇪 Германия", "🇸🇪 Швеция"});
    s().servers[1].ping = 300;
    s().servers[2].ping = 40;
    s().servers[3].ping = 10000;
  }
  // Time moves to the next health tick.
  void nextTick() { w.pass(Store::kHealthEvery); }
};

TEST_F(HealthTest, NoCheckInTheFirstMinute) {
  connect();
  w.pass(Ms(2000));  // the after-connect check
  const int after = engine.checks;
  nextTick();  // 47 s after connecting
  EXPECT_EQ(engine.checks, after);
  // The second tick comes 90 s after connecting, past the first minute, so it checks.
  nextTick();
  EXPECT_EQ(engine.checks, after + 1);
}

TEST_F(HealthTest, TwoFailuresRestartTwoMoreSwitchTheAutomaticEntry) {
  connect();
  nextTick();
  nextTick();
  ASSERT_EQ(engine.checks, 2);  // the after-connect check and the first health check
  engine.healthy = false;

  nextTick();  // one failure is tolerated
  EXPECT_EQ(s().healthFails, 1);
  EXPECT_EQ(engine.starts.size(), 1u);

  nextTick();  // the second restarts the same server
  ASSERT_EQ(engine.starts.size(), 2u);
  EXPECT_EQ(engine.starts[1].name, "⚡ Авто");
  EXPECT_EQ(s().state, VpnState::Connected);
  // The restart is counted, and this count makes the next round of failures switch servers instead
  // of restarting.
  EXPECT_EQ(s().failovers, 1);
  EXPECT_TRUE(w.ui.toasts.empty());

  // The restarted connection gets its minute, then two more failures.
  nextTick();
  nextTick();
  EXPECT_EQ(engine.starts.size(), 2u);
  EXPECT_EQ(s().healthFails, 1);
  nextTick();
  ASSERT_EQ(engine.starts.size(), 3u);
  // Германия has the lowest ping, 40 ms, and so comes first among the fallbacks.
  EXPECT_EQ(engine.starts[2].name, "🇩🇪 Германия");
  EXPECT_EQ(engine.starts[2].config, s().servers[2].json());
  EXPECT_EQ(s().selected, "🇩🇪 Германия");
  EXPECT_EQ(pref("selected_server"), "🇩🇪 Германия");
  EXPECT_EQ(w.ui.toasts, std::vector<std::string>{"Сервер не отвечал — переключились на Германия"});
  // The switch worked, so trouble on the new server begins again with a restart.
  EXPECT_EQ(s().failovers, 0);
  EXPECT_EQ(engine.maxChecksRunning, 1);
}

TEST_F(HealthTest, FailedRestartGoesStraightToTheFallbacks) {
  connect();
  nextTick();
  nextTick();
  engine.healthy = false;
  // The restart fails, so does the best fall-back; the second one carries.
  engine.startResults = {false, false, true};
  nextTick();
  nextTick();
  ASSERT_EQ(engine.starts.size(), 4u);
  EXPECT_EQ(engine.starts[1].name, "⚡ Авто");
  EXPECT_EQ(engine.starts[2].name, "🇩🇪 Германия");
  EXPECT_EQ(engine.starts[3].name, "🇫🇮 Финляндия");
  EXPECT_EQ(s().selected, "🇫🇮 Финляндия");
  EXPECT_EQ(w.ui.toasts.back(), "Сервер не отвечал — переключились на Финляндия");
}

TEST_F(HealthTest, HandPickedServerIsRestartedAgain) {
  // Chosen with the VPN off, so this adds no start. The connect below is the first.
  run(s().choose(s().servers[1]));
  connect();
  nextTick();
  nextTick();
  engine.healthy = false;
  nextTick();
  nextTick();
  ASSERT_EQ(engine.starts.size(), 2u);
  // Of the four ticks the first is in the quiet minute, the next two fail and cause the restart,
  // and the last is in the quiet minute after it. That makes exactly one more start.
  for (int i = 0; i < 4; ++i) nextTick();
  ASSERT_EQ(engine.starts.size(), 3u);
  EXPECT_EQ(engine.starts[2].name, "🇫🇮 Финляндия");
  EXPECT_TRUE(engine.starts[2].fallbacks.empty());
  EXPECT_EQ(s().selected, "🇫🇮 Финляндия");
  EXPECT_TRUE(w.ui.toasts.empty());
}

TEST_F(HealthTest, AGoodCheckForgivesAndOneCheckRunsAtATime) {
  connect();
  nextTick();
  nextTick();
  engine.healthy = false;
  nextTick();
  engine.healthy = true;
  nextTick();
  // Without this reset the failure that follows would be the second and would restart the server.
  EXPECT_EQ(s().healthFails, 0);
  engine.healthy = false;
  nextTick();
  EXPECT_EQ(engine.starts.size(), 1u);

  // A check that hangs past the next tick: the tick is skipped.
  engine.closeGate();
  const int before = engine.checks;
  // The clock is moved directly: nextTick() settles, and that would wait for the check held at the
  // gate.
  w.clock.clock.advance(Store::kHealthEvery);
  drainLoop();
  waitFor([&] { return engine.checksRunning == 1; });
  EXPECT_TRUE(s().healthBusy);
  w.clock.clock.advance(Store::kHealthEvery);
  drainLoop();
  // The second tick found the check still busy and began none of its own.
  EXPECT_EQ(engine.checks, before + 1);
  engine.openGate();
  w.settle();
  EXPECT_FALSE(s().healthBusy);
  EXPECT_EQ(engine.maxChecksRunning, 1);
}

TEST_F(HealthTest, DisconnectDuringTroubleResetsTheCounts) {
  connect();
  nextTick();
  nextTick();
  engine.healthy = false;
  nextTick();
  nextTick();
  // Two failures led to one restart. This is the count that disconnecting must clear.
  ASSERT_EQ(s().failovers, 1);
  run(s().toggle());
  EXPECT_EQ(s().failovers, 0);
  EXPECT_EQ(s().healthFails, 0);
  connect();
  // The first tick is skipped, the next two fail and restart, and the fourth is in the quiet
  // minute again. With the two connects and the earlier restart that makes four starts.
  nextTick();
  nextTick();
  nextTick();
  nextTick();
  // Trouble on the new connection starts with a restart again.
  ASSERT_EQ(engine.starts.size(), 4u);
  // Had the old count of 1 survived the disconnect, this start would have gone to the best
  // fallback, Германия.
  EXPECT_EQ(engine.starts[3].name, "⚡ Авто");
}

}  // namespace
}  // namespace kovra::test
