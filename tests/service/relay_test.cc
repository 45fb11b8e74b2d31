// The bootstrap relay with real stand-in cores: the service's hosts are
// blocked for this process, a stand-in core plays the VPN server (another
// process, so the service lets it in), and the relay core started from the
// core directory leaves through it.
#include <gtest/gtest.h>

#include "platform/core_paths.h"
#include "platform/paths.h"
#include "service_fixture.h"
#include "standin/loopback_client.h"
#include "standin/standin_core.h"

namespace kovra::test {
namespace {

using J = nlohmann::ordered_json;

J serverEntry(const std::string& name, int port, const std::string& protocol = "vless") {
  J out = {{"tag", "proxy"}, {"protocol", protocol}};
  if (protocol == "trojan")
    out["settings"] = {{"servers", J::array({{{"address", "127.0.0.1"}, {"port", port}, {"password", "x"}}})}};
  else
    out["settings"] = {{"vnext", J::array({{{"address", "127.0.0.1"}, {"port", port}, {"users", J::array({{{"id", "u"}}})}}})}};
  return {{"remarks", name},
          {"dns", {{"servers", J::array({"1.1.1.1"})}}},
          {"outbounds", J::array({out, {{"tag", "direct"}, {"protocol", "freedom"}}})}};
}

class Relay : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ASSERT_FALSE(portAccepts(Boot::kPort)) << "something else holds the relay port";
    installStandinCore(coreDir_.path());
    CorePaths::setCoreDirForTest(coreDir_.path());
    J config = {{"log", {{"loglevel", "warning"}}},
                {"inbounds", {{{"tag", "in"}, {"listen", "127.0.0.1"}, {"port", freeTcpPort()}, {"protocol", "http"}}}},
                {"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}}};
    serverPort = config["inbounds"][0]["port"];
    server_ = std::make_unique<StandinCore>(config, serverDir_.path());
    ASSERT_TRUE(server_->waitStarted());
    deadPort = freeTcpPort();
    fake->setRefuseOwnProcess(true);
    fake->setReply("GET", "/api/web/me", FakeReply::json(200, R"({"ok":true,"name":"через сервер"})"));
  }
  void TearDown() override {
    Boot::resetForTest();
    ASSERT_TRUE(waitFor([] { return !portAccepts(Boot::kPort); }));
    server_.reset();
    ServiceFixture::TearDown();
  }
  void cache(const std::vector<J>& servers) {
    Prefs::i().setString("servers_cache", J(servers).dump());
  }

  int serverPort = 0;
  int deadPort = 0;

 private:
  TempDir coreDir_, serverDir_;
  std::unique_ptr<StandinCore> server_;
};

TEST_F(Relay, CarriesTheRequestWhenNoHostAnswersDirectly) {
  cache({serverEntry("⚡ Авто", serverPort), serverEntry("🇩🇪 Германия", serverPort)});
  EXPECT_EQ(runSync(Api::me(cancel))["name"], "через сервер");
  EXPECT_EQ(fake->refused(), 3u);  // A, B and C directly
  Boot& boot = Boot::i();
  EXPECT_EQ(boot.runningFor(), "🇩🇪 Германия");
  EXPECT_EQ(boot.lastGood(), "🇩🇪 Германия");
  EXPECT_TRUE(boot.idleTimerActive());
  EXPECT_EQ(fileMode(Boot::configPath()), 0600);
  EXPECT_EQ(Boot::configPath(), privateTempDir() + "/kovra-boot.json");
  J written = J::parse(readFile(Boot::configPath()));
  EXPECT_EQ(written["inbounds"][0]["port"], Boot::kPort);
  EXPECT_EQ(written["outbounds"][0]["settings"]["vnext"][0]["port"], serverPort);

  // The next call reuses the running core.
  const int pid = boot.corePid();
  EXPECT_EQ(runSync(Api::me(cancel))["name"], "через сервер");
  EXPECT_EQ(boot.corePid(), pid);
}

TEST_F(Relay, LiveServersFirstThenTheOneThatWorked) {
  cache({serverEntry("A", serverPort), serverEntry("B Живой", serverPort), serverEntry("C", serverPort)});
  runSync(Api::me(cancel));
  EXPECT_EQ(Boot::i().lastGood(), "B Живой");

  // The live server dies: the next call falls back to A, which then leads.
  Boot::resetForTest();
  ASSERT_TRUE(waitFor([] { return !portAccepts(Boot::kPort); }));
  cache({serverEntry("A", serverPort), serverEntry("B Живой", deadPort), serverEntry("C", serverPort)});
  runSync(Api::me(cancel));
  EXPECT_EQ(Boot::i().lastGood(), "A");
  EXPECT_EQ(Boot::i().runningFor(), "A");
}

TEST_F(Relay, AServerWithoutAProxyOutboundIsSkipped) {
  J unusable = {{"remarks", "Без прокси"}, {"outbounds", J::array({{{"protocol", "freedom"}}})}};
  cache({unusable, serverEntry("Польша", serverPort, "trojan")});
  runSync(Api::me(cancel));
  EXPECT_EQ(Boot::i().lastGood(), "Польша");
}

TEST_F(Relay, TwoCallsAtOnceShareOneCore) {
  cache({serverEntry("A", serverPort)});
  int done = 0;
  Scope scope;
  for (int i = 0; i < 2; ++i)
    scope.spawn([](int& d, Cancel c) -> Task<void> {
      co_await Api::me(c);
      ++d;
    }(done, scope.token()));
  ASSERT_TRUE(waitFor([&] { return done == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(fake->count("/api/web/me"), 2u);
  EXPECT_EQ(Boot::i().runningFor(), "A");
}

// Virtual time that keeps pace with real time while the loop runs, so the
// relay's short waits (port polls) pass, and jumps when the test says so.
class RelayClock : public Relay {
 protected:
  template <class T>
  std::exception_ptr run(Task<T> task) {
    bool done = false;
    std::exception_ptr error;
    Scope scope;
    scope.spawn([](Task<T> t, bool& d, std::exception_ptr& e) -> Task<void> {
      try {
        co_await t;
      } catch (...) {
        e = std::current_exception();
      }
      d = true;
    }(std::move(task), done, error));
    gint64 last = g_get_monotonic_time();
    EXPECT_TRUE(waitFor([&] {
      gint64 now = g_get_monotonic_time();
      clock.clock.advance(Ms((now - last) / 1000));
      last = now;
      return done;
    }, std::chrono::seconds(60)));
    return error;
  }
  static std::string message(std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      return x.what();
    }
  }
  ManualClockScope clock;
};

// Every host takes the connection and then says nothing, as a censor that
// drops packets does. Reads race the hosts two seconds apart, a write tries
// them one at a time; either way the relay starts once the direct share is
// used up, and the call succeeds through it well inside its limit.
TEST_F(RelayClock, TheRelayWinsWhenEveryHostSwallowsPackets) {
  struct Case {
    const char* name;
    const char* path;
    std::function<Task<void>(Cancel)> call;
    std::vector<Ms> connects;  // when each host gets its connection
  };
  auto discard = [](auto task) -> Task<void> { co_await task; };
  const std::vector<Case> cases = {
      {"a read", "/api/web/me", [=](Cancel c) { return discard(Api::me(c)); },
       {Ms(0), Net::kStagger, 2 * Net::kStagger}},
      {"a sign-in", "/api/web/login",
       [=](Cancel c) { return discard(Api::login("a@b.ru", "secret1", c)); },
       {Ms(0), Net::kWriteConnect}},
  };
  fake->setRefuseOwnProcess(false);
  fake->setSilentToOwnProcess(true);
  fake->setReply("POST", "/api/web/login", FakeReply::json(200, R"({"session_token":"s1"})"));
  cache({serverEntry("A", serverPort)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Boot::resetForTest();
    ASSERT_TRUE(waitFor([] { return !portAccepts(Boot::kPort); }));
    const std::size_t before = fake->accepted();
    bool done = false;
    std::exception_ptr error;
    Scope scope;
    scope.spawn([](Task<void> t, bool& d, std::exception_ptr& e) -> Task<void> {
      try {
        co_await t;
      } catch (...) {
        e = std::current_exception();
      }
      d = true;
    }(c.call(scope.token()), done, error));

    // The direct share, a quarter second at a time: the hosts get their
    // connections when due, and no relay core starts.
    const Ms start = clock.clock.now();
    while (clock.clock.now() - start < Net::kDirectShare) {
      const Ms t = clock.clock.now() - start;
      std::size_t due = 0;
      for (Ms at : c.connects) due += t >= at ? 1 : 0;
      ASSERT_TRUE(waitFor([&] { return fake->accepted() - before >= due; })) << t.count() << " ms";
      ASSERT_FALSE(Boot::i().coreRunning()) << "the relay started at " << t.count() << " ms";
      ASSERT_FALSE(done);
      clock.clock.advance(Ms(250));
      drainLoop();
    }
    EXPECT_EQ(fake->accepted() - before, c.connects.size());

    // From here on virtual time keeps pace with real time.
    std::optional<Ms> relayAt;
    gint64 last = g_get_monotonic_time();
    ASSERT_TRUE(waitFor([&] {
      gint64 now = g_get_monotonic_time();
      clock.clock.advance(Ms((now - last) / 1000));
      last = now;
      if (!relayAt && Boot::i().coreRunning()) relayAt = clock.clock.now() - start;
      return done;
    }, std::chrono::seconds(30)));
    EXPECT_FALSE(error) << Api::humanError(error);
    ASSERT_TRUE(relayAt);
    EXPECT_LT(*relayAt, Net::kDirectShare + Ms(1000));
    EXPECT_EQ(fake->count(c.path), 1u);
    EXPECT_EQ(Boot::i().lastGood(), "A");
  }
}

TEST_F(RelayClock, BacksOffForTwoMinutesAfterEveryCandidateFailed) {
  cache({serverEntry("A", deadPort)});
  auto first = run(Api::me(cancel));
  ASSERT_TRUE(first);
  EXPECT_FALSE(Boot::i().coreRunning());
  EXPECT_FALSE(Boot::i().runningFor());

  auto second = run(Api::me(cancel));
  EXPECT_EQ(message(second), "сайт недоступен ни напрямую, ни через серверы");
  EXPECT_EQ(Api::humanError(second), "Нет соединения с сервером");

  clock.clock.advance(Ms(110000));
  EXPECT_EQ(message(run(Api::me(cancel))), "сайт недоступен ни напрямую, ни через серверы");

  // After the back-off the relay tries again — and this time the server works.
  clock.clock.advance(Ms(11000));
  cache({serverEntry("A", serverPort)});
  EXPECT_FALSE(run(Api::me(cancel)));
  EXPECT_EQ(Boot::i().lastGood(), "A");
}

TEST_F(RelayClock, NoCachedServersFailsAndBacksOff) {
  EXPECT_EQ(message(run(Api::me(cancel))), "нет сохранённых серверов");
  EXPECT_EQ(message(run(Api::me(cancel))), "сайт недоступен ни напрямую, ни через серверы");
}

TEST_F(RelayClock, StopsTheCoreAMinuteAfterTheLastSuccess) {
  cache({serverEntry("A", serverPort)});
  ASSERT_FALSE(run(Api::me(cancel)));
  const int pid = Boot::i().corePid();
  clock.clock.advance(Ms(59000));
  ASSERT_FALSE(run(Api::me(cancel)));  // within the minute: reused, timer restarted
  EXPECT_EQ(Boot::i().corePid(), pid);
  clock.clock.advance(Ms(59000));
  EXPECT_TRUE(Boot::i().coreRunning());
  clock.clock.advance(Ms(2000));
  ASSERT_TRUE(waitFor([] { return !Boot::i().coreRunning() && !portAccepts(Boot::kPort); }));
  EXPECT_FALSE(Boot::i().runningFor());
  EXPECT_EQ(Boot::i().lastGood(), "A");

  // 61 s later a call starts a new core.
  ASSERT_FALSE(run(Api::me(cancel)));
  EXPECT_NE(Boot::i().corePid(), pid);
}

}  // namespace
}  // namespace kovra::test
