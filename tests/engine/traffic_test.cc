// Traffic statistics and the connection check, through real stand-in cores
// (a client core with the program's check inbound and metrics, and a second
// core playing the VPN server) and loopback origins.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "async/async.h"
#include "engine/traffic.h"
#include "platform/settings.h"
#include "standin/loopback_client.h"
#include "standin/loopback_origin.h"
#include "standin/standin_core.h"
#include "test_support.h"

namespace kovra {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::LoopbackOrigin;
using test::StandinCore;
using test::TempDir;

// ---------------------------------------------------------------- pure parts

TEST(TrafficSample, RatesAndTotals) {
  // sample() gets the counters (down first, then up) and the time as arguments, so this test needs
  // no core, no loop and no clock. The calls build on each other: each rate is measured against
  // the call before, each total against the first call, so their order matters.
  Traffic t(Traffic::Env{[] { return true; }});
  // The first sample of a connection is all zeros, whatever the core counted
  // before.
  EXPECT_EQ(t.sample({5000, 700}, Ms(10'000)), (json{{"down", 0}, {"up", 0}, {"downTotal", 0}, {"upTotal", 0}}));
  // Down moved by 8000 - 5000 = 3000 bytes in 2 s, hence 1500 a second; up moved by 1700 - 700 =
  // 1000, hence 500. The totals are the same differences, because the first sample is still the
  // baseline.
  EXPECT_EQ(t.sample({8000, 1700}, Ms(12'000)),
            (json{{"down", 1500}, {"up", 500}, {"downTotal", 3000}, {"upTotal", 1000}}));
  // Same millisecond: no rate, totals still move.
  EXPECT_EQ(t.sample({9000, 1700}, Ms(12'000)),
            (json{{"down", 0}, {"up", 0}, {"downTotal", 4000}, {"upTotal", 1000}}));
  // Rounded to the nearest byte per second.
  EXPECT_EQ(t.sample({9001, 1702}, Ms(15'000))["up"], 1);  // 2/3 s⁻¹
  // The core restarted under us: rates clamp at 0, totals may go negative.
  EXPECT_EQ(t.sample({100, 0}, Ms(16'000)),
            (json{{"down", 0}, {"up", 0}, {"downTotal", -4900}, {"upTotal", -700}}));
  // A new connection starts the totals again.
  t.resetBaseline();
  // Without the reset this call would be measured against the old samples: downTotal would be
  // 100000 - 5000 = 95000, and down (100000 - 100) / 4 s = 24975.
  EXPECT_EQ(t.sample({100000, 50}, Ms(20'000)),
            (json{{"down", 0}, {"up", 0}, {"downTotal", 0}, {"upTotal", 0}}));
  // Absurd jumps are capped at 2^40 per second.
  EXPECT_EQ(t.sample({100000 + (std::int64_t{1} << 50), 50}, Ms(20'001))["down"], std::int64_t{1} << 40);
}

// Absent and null counters count as 0, fractions are cut off (12.9 gives 12), negative values
// become 0, and 2^62 is the ceiling. The ceiling holds for the sum too: two counters of 9e18 would
// add up to 1.8e19, more than an int64 can hold, and still give 2^62. 18446744073709551615 is 2^64
// - 1, which a plain cast to int64 would turn into -1.
TEST(TrafficMetrics, SumsEveryOutbound) {
  struct Case {
    const char* body;
    // Expected sums over the outbounds; the first row gives 300 + 7 = 307 down and 20 + 3 = 23 up.
    std::int64_t down, up;
  } ok[] = {
      {R"({"stats":{"outbound":{"proxy":{"downlink":300,"uplink":20},"direct":{"downlink":7,"uplink":3}}}})", 307, 23},
      {R"({"stats":{"outbound":{"proxy":{"downlink":12.9}}}})", 12, 0},
      {R"({"stats":{"outbound":{"proxy":{"downlink":null,"uplink":5}}}})", 0, 5},
      {R"({"memstats":{}})", 0, 0},
      {R"({"stats":{}})", 0, 0},
      // Absurd counters are clamped rather than overflowing the sums.
      {R"({"stats":{"outbound":{"a":{"downlink":9000000000000000000},"b":{"downlink":9000000000000000000}}}})",
       std::int64_t{1} << 62, 0},
      {R"({"stats":{"outbound":{"proxy":{"uplink":1e300,"downlink":-5}}}})", 0, std::int64_t{1} << 62},
      {R"({"stats":{"outbound":{"proxy":{"uplink":18446744073709551615}}}})", 0, std::int64_t{1} << 62},
  };
  for (const auto& c : ok) {
    auto t = Traffic::parseMetrics(nlohmann::json::parse(c.body));
    EXPECT_EQ(t.down, c.down) << c.body;
    EXPECT_EQ(t.up, c.up) << c.body;
  }
  // A document of the wrong shape must throw instead of counting as zero: a top level that is not
  // an object, or a counter given as text. This keeps "nothing counted yet" apart from "cannot be
  // read".
  for (const char* bad : {R"([1])", R"("x")", R"({"stats":{"outbound":{"proxy":{"downlink":"12"}}}})"})
    EXPECT_ANY_THROW(Traffic::parseMetrics(nlohmann::json::parse(bad))) << bad;
}

TEST(TrafficStats, VpnStatsAlwaysHasFourIntegers) {
  // An empty map is what stats() gives when it has nothing to report; the caller of vpnStats still
  // gets all four keys.
  EXPECT_EQ(Traffic::completeStats(json::object()),
            (json{{"down", 0}, {"up", 0}, {"downTotal", 0}, {"upTotal", 0}}));
  // ordered_json compares objects in key order as well, so this also checks that the result comes
  // in the fixed order although upTotal was put in first. The fraction of 4.7 is cut off, not
  // rounded.
  EXPECT_EQ(Traffic::completeStats(json{{"upTotal", 9}, {"down", 4.7}}),
            (json{{"down", 4}, {"up", 0}, {"downTotal", 0}, {"upTotal", 9}}));
}

// The country is the name known for the code, or the code itself when there is no name, as for BR.
TEST(TrafficTrace, NamesTheExitCountry) {
  const std::map<std::string, std::string> exits{{"198.51.100.20", "FI"}};
  // In the last row the literals are split after the hex escapes because E is a hex digit too:
  // written together, the escape would swallow it. The expected bytes ef bf bd are U+FFFD, the
  // replacement character.
  struct Case {
    std::string body;
    json expected;
  } cases[] = {
      {"fl=1\nip=203.0.113.7\nts=1\nloc=NL\n",
       {{"ms", 42}, {"country", "Нидерланды"}, {"code", "NL"}, {"ip", "203.0.113.7"}}},
      {"ip=203.0.113.8\nloc=BR\n", {{"ms", 42}, {"country", "BR"}, {"code", "BR"}, {"ip", "203.0.113.8"}}},
      // The service's own exit servers are known better than the trace's
      // guess.
      {"ip=198.51.100.20\nloc=DE\n",
       {{"ms", 42}, {"country", "Финляндия"}, {"code", "FI"}, {"ip", "198.51.100.20"}}},
      // Values are trimmed, later lines win, missing lines leave "".
      {"loc=US\nip= 192.0.2.1 \r\nloc= SE \r\n",
       {{"ms", 42}, {"country", "Швеция"}, {"code", "SE"}, {"ip", "192.0.2.1"}}},
      {"", {{"ms", 42}, {"country", ""}, {"code", ""}, {"ip", ""}}},
      // Bytes that are not UTF-8 never reach the result as such.
      {"ip=203.0.113.9\nloc=\xe8" "E\n",
       {{"ms", 42}, {"country", "\xef\xbf\xbd" "E"}, {"code", "\xef\xbf\xbd" "E"}, {"ip", "203.0.113.9"}}},
  };
  for (const auto& c : cases) {
    json r = Traffic::parseTrace(c.body, 42, exits);
    EXPECT_EQ(r, c.expected) << c.body;
    // Comparing the text as well pins the number format, since 42 and 42.0 compare equal as
    // values. dump() also throws on invalid UTF-8 by default, so the last row shows that the
    // result can be serialised.
    EXPECT_EQ(r.dump(), c.expected.dump());
  }
  EXPECT_EQ(Traffic::countryName("CH"), "Швейцария");
  // Codes are matched by exact case, and an unknown one gives no name at all; falling back to the
  // code is left to parseTrace.
  EXPECT_EQ(Traffic::countryName("ch"), std::nullopt);
}

// ---------------------------------------------------------------- real cores

json httpInbound(const std::string& tag, int port) {
  return {{"tag", tag}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", "http"}};
}

// A "VPN server" core and a client core shaped like the program's own: the
// check inbound, counters on, metrics on their own port, and the server's
// outbound leading to the VPN server.
class CoreFixture : public ::testing::Test {
 protected:
  // Starts the server core first, then the client core that leads to it. The knobs change the
  // behaviour of the client core only. This also picks the ports that env() and transfer() use, so
  // it comes before either of them.
  void startCores(json knobs = json::object()) {
    // Shared by both configurations: the server listens on it and the client's proxy outbound
    // points at it.
    const int serverPort = test::freeTcpPort();
    server_ = std::make_unique<StandinCore>(
        json{{"inbounds", json::array({httpInbound("in", serverPort)})},
             {"outbounds", json::array({{{"tag", "direct"}, {"protocol", "freedom"}}})}},
        serverDir_.path());
    ASSERT_TRUE(server_->waitStarted());
    checkPort_ = test::freeTcpPort();
    metricsPort_ = test::freeTcpPort();
    json client = {
        {"inbounds", json::array({httpInbound("check", checkPort_)})},
        {"outbounds",
         json::array({{{"tag", "proxy"},
                       {"protocol", "vless"},
                       {"settings", {{"vnext", json::array({{{"address", "127.0.0.1"}, {"port", serverPort}}})}}}},
                      {{"tag", "direct"}, {"protocol", "freedom"}}})},
        {"metrics", {{"tag", "metrics_out"}, {"listen", "127.0.0.1:" + std::to_string(metricsPort_)}}},
        {"stats", json::object()},
        {"policy", {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}}}};
    // Without knobs the key is left out altogether, so the configuration keeps the shape of the
    // program's own.
    if (!knobs.empty()) client["x_test"] = knobs;
    client_ = std::make_unique<StandinCore>(client, clientDir_.path());
    ASSERT_TRUE(client_->waitStarted());
  }

  // The ports are written into the URLs at this moment, so they must be set before the call.
  // connected_ is read anew at each query through the captured fixture, so a test can change it
  // later.
  Traffic::Env env() {
    Traffic::Env e;
    e.connected = [this] { return connected_; };
    e.metricsUrl = "http://127.0.0.1:" + std::to_string(metricsPort_) + "/debug/vars";
    e.checkProxy = "http://127.0.0.1:" + std::to_string(checkPort_);
    return e;
  }

  // Pulls `path` from `origin` through the client core's check inbound.
  void transfer(LoopbackOrigin& origin, const std::string& path) {
    // The CONNECT opens a tunnel to the origin, and the request then travels inside it. That way
    // the bytes pass the client core's outbound, where they are counted.
    test::LoopbackConnection c("127.0.0.1", checkPort_);
    ASSERT_EQ(c.proxyConnect(origin.authority()), 200);
    ASSERT_TRUE(c.send("GET " + path + " HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n"));
    auto reply = c.readReply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
  }

  // Declared before the cores, so they are destroyed after them and a core never loses its
  // directory while it still exists.
  TempDir serverDir_, clientDir_;
  std::unique_ptr<StandinCore> server_, client_;
  int checkPort_ = 0, metricsPort_ = 0;
  bool connected_ = true;
};

using TrafficStatsTest = CoreFixture;

TEST_F(TrafficStatsTest, FollowsTheBytesCrossingTheCore) {
  startCores();
  // With virtual time standing still, the interval between two samples is exactly what the test
  // advances, which makes the rates below exact.
  ManualClockScope clock;
  Traffic traffic(env());
  Cancel cancel;
  LoopbackOrigin origin;
  LoopbackOrigin::Reply big;
  big.body = std::string(6000, 'x');
  origin.setReply("/big", big);

  // Some traffic before the first sample does not count.
  transfer(origin, "/big");
  EXPECT_EQ(runSync(traffic.stats(cancel)), (json{{"down", 0}, {"up", 0}, {"downTotal", 0}, {"upTotal", 0}}));

  // The origin's own byte counts serve as the reference, taken as differences so that the first
  // transfer stays out of them.
  const auto sent0 = origin.bytesSent(), received0 = origin.bytesReceived();
  transfer(origin, "/big");
  transfer(origin, "/big");
  const auto down = static_cast<std::int64_t>(origin.bytesSent() - sent0);
  const auto up = static_cast<std::int64_t>(origin.bytesReceived() - received0);
  // Two bodies of 6000 bytes plus their headers; this guards against comparing zeros with zeros.
  ASSERT_GT(down, 12000);
  clock.clock.advance(Ms(2000));
  json s = runSync(traffic.stats(cancel));
  // Adding 1 before halving rounds to the nearest whole number over the 2 s: 12301 bytes would
  // give 6151 a second, not 6150.
  EXPECT_EQ(s, (json{{"down", (down + 1) / 2}, {"up", (up + 1) / 2}, {"downTotal", down}, {"upTotal", up}}));
  EXPECT_EQ(runSync(traffic.vpnStats(cancel)), (json{{"down", 0}, {"up", 0}, {"downTotal", down}, {"upTotal", up}}))
      << "the same millisecond again";
}

TEST_F(TrafficStatsTest, NothingWhileNotConnected) {
  startCores();
  // The core is running and its counters are readable, so the empty answer can come only from the
  // connection state.
  connected_ = false;  // connecting
  Traffic traffic(env());
  Cancel cancel;
  EXPECT_EQ(runSync(traffic.stats(cancel)), json::object());
  EXPECT_EQ(runSync(traffic.vpnStats(cancel)), (json{{"down", 0}, {"up", 0}, {"downTotal", 0}, {"upTotal", 0}}));
}

TEST_F(TrafficStatsTest, DocumentWithoutStatsGivesZeros) {
  // Valid JSON that merely lacks the counters reads as zeros, unlike the unreadable body in the
  // next test, which gives an empty map.
  startCores({{"metrics_body", R"({"memstats":{"Alloc":1}})"}});
  Traffic traffic(env());
  Cancel cancel;
  EXPECT_EQ(runSync(traffic.stats(cancel)), (json{{"down", 0}, {"up", 0}, {"downTotal", 0}, {"upTotal", 0}}));
}

TEST_F(TrafficStatsTest, UnreadableCountersGiveAnEmptyMap) {
  startCores({{"metrics_body", "<html>not json</html>"}});
  Traffic traffic(env());
  Cancel cancel;
  EXPECT_EQ(runSync(traffic.stats(cancel)), json::object());
}

TEST_F(TrafficStatsTest, ASilentCoreIsGivenUpAfterTwoSeconds) {
  startCores({{"metrics_delay_ms", 60000}});
  ManualClockScope clock;
  Traffic traffic(env());
  Cancel cancel;
  std::optional<json> result;
  // The lambda captures nothing and takes everything as parameters: a coroutine keeps its
  // parameters, but not the captures of a lambda that is gone. The references still need their
  // targets to outlive it, so the Scope is declared after them.
  auto poll = [](Traffic& t, Cancel c, std::optional<json>& out) -> Task<void> { out = co_await t.stats(c); };
  Scope scope;
  scope.spawn(poll(traffic, cancel, result));
  // Waits until the 2 s limit is armed; moving the clock earlier would pass time that the limit
  // never sees.
  ASSERT_TRUE(test::waitFor([&] { return clock.clock.nextDue() == Ms(2000); }));
  clock.clock.advance(Ms(1999));
  test::drainLoop();
  EXPECT_FALSE(result);
  clock.clock.advance(Ms(1));
  ASSERT_TRUE(test::waitFor([&] { return result.has_value(); }));
  EXPECT_EQ(*result, json::object());
}

TEST_F(TrafficStatsTest, NoCoreGivesAnEmptyMap) {
  // The port was free a moment ago and no core is started, so the connection finds nobody
  // listening.
  metricsPort_ = test::freeTcpPort();
  Traffic traffic(env());
  Cancel cancel;
  EXPECT_EQ(runSync(traffic.stats(cancel)), json::object());
}

// ---------------------------------------------------------------- the check

class CheckTest : public CoreFixture {
 protected:
  void SetUp() override {
    LoopbackOrigin::Reply trace;
    trace.body = "fl=29f\nh=example\nip=203.0.113.7\nts=1.5\nloc=NL\nwarp=off\n";
    trace_.setReply("/cdn-cgi/trace", trace);
    LoopbackOrigin::Reply ok;
    ok.status = 204;
    probe_.setReply("/generate_204", ok);
    Settings s = Settings::defaults();
    s.traceUrl = trace_.url("/cdn-cgi/trace");
    // Both entries name the same origin, so its request count covers whichever of them the check
    // asks.
    s.probeUrls = {probe_.url("/generate_204"), probe_.url("/generate_204")};
    Settings::setForTest(s);
  }
  void TearDown() override { test::resetProcessState(); }

  // Turns the outcome into two slots, the result or the error text, so that a test can start the
  // check, move the clock and wait until either is filled.
  static Task<void> check(Traffic& t, Cancel c, std::optional<json>& out, std::string& error) {
    try {
      out = co_await t.checkConnection(c);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }

  LoopbackOrigin trace_, probe_;
};

TEST_F(CheckTest, FindsTheExitThroughTheCore) {
  startCores();
  Traffic traffic(env());
  Cancel cancel;
  json r = runSync(traffic.checkConnection(cancel));
  EXPECT_EQ(r["country"], "Нидерланды");
  EXPECT_EQ(r["code"], "NL");
  EXPECT_EQ(r["ip"], "203.0.113.7");
  EXPECT_GE(r["ms"].get<int>(), 0);
  // This test runs on the real clock, so the measured time can only be bounded, not compared
  // exactly.
  EXPECT_LT(r["ms"].get<int>(), 1000);
  // Warm-up and timed fetch, both through the VPN server.
  EXPECT_EQ(trace_.requestCount(), 2u);
  EXPECT_TRUE(server_->running());
}

TEST_F(CheckTest, KnownExitAddressesOverrideTheTrace) {
  // Starts from the settings made in SetUp, so the trace and probe addresses stay in place.
  Settings s = Settings::get();
  s.exitAddresses = {{"203.0.113.7", "LV"}};
  Settings::setForTest(s);
  startCores();
  Traffic traffic(env());
  Cancel cancel;
  json r = runSync(traffic.checkConnection(cancel));
  EXPECT_EQ(r["code"], "LV");
  EXPECT_EQ(r["country"], "Латвия");
}

TEST_F(CheckTest, BlockedTraceFallsBackToThe204TimeAfterGrace) {
  LoopbackOrigin::Reply stuck;
  // Far longer than the test runs in real time, so the trace stays unanswered while the probe
  // succeeds.
  stuck.delay = 120s;
  trace_.setReply("/cdn-cgi/trace", stuck);
  startCores();
  ManualClockScope clock;
  Traffic traffic(env());
  Cancel cancel;
  std::optional<json> result;
  std::string error;
  Scope scope;
  scope.spawn(check(traffic, cancel, result, error));
  // The 204 probe answered twice; the check now gives the trace 1.5 s more.
  ASSERT_TRUE(test::waitFor([&] { return probe_.requestCount() == 2 && clock.clock.nextDue() == Ms(1500); }));
  // One millisecond short of the grace must yield nothing and the next one must end it, which pins
  // the limit at exactly 1500.
  clock.clock.advance(Ms(1499));
  test::drainLoop();
  EXPECT_FALSE(result);
  clock.clock.advance(Ms(1));
  ASSERT_TRUE(test::waitFor([&] { return result || !error.empty(); }));
  ASSERT_TRUE(result) << error;
  // The time is 0 because the clock stood still while the probe was timed. The other fields are
  // empty, as only the trace can tell the country and the address.
  EXPECT_EQ(*result, (json{{"ms", 0}, {"country", ""}, {"code", ""}, {"ip", ""}}));
}

TEST_F(CheckTest, ATraceInsideTheGraceStillWins) {
  LoopbackOrigin::Reply slow;
  slow.body = "ip=203.0.113.9\nloc=SE\n";
  slow.delay = 150ms;  // real time: arrives while virtual time stands still
  trace_.setReply("/cdn-cgi/trace", slow);
  startCores();
  // The clock is never advanced here, so the grace cannot run out and only the trace's answer can
  // end the check.
  ManualClockScope clock;
  Traffic traffic(env());
  Cancel cancel;
  std::optional<json> result;
  std::string error;
  Scope scope;
  scope.spawn(check(traffic, cancel, result, error));
  ASSERT_TRUE(test::waitFor([&] { return result || !error.empty(); }));
  ASSERT_TRUE(result) << error;
  EXPECT_EQ((*result)["code"], "SE");
  EXPECT_EQ((*result)["country"], "Швеция");
}

TEST_F(CheckTest, NoCoreFailsWithTheMessage) {
  checkPort_ = test::freeTcpPort();  // nothing listens
  Traffic traffic(env());
  Cancel cancel;
  // runSync passes on the exception of the coroutine, so the failure is caught here directly,
  // without the check() helper.
  try {
    (void)runSync(traffic.checkConnection(cancel));
    FAIL() << "the check succeeded without a core";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "нет ответа через VPN");
  }
}

TEST_F(CheckTest, NothingAnswersWithinSevenSeconds) {
  // A core whose VPN server accepts but never answers anything.
  LoopbackOrigin::Reply never;
  never.delay = 120s;
  trace_.setDefaultReply(never);
  trace_.setReply("/cdn-cgi/trace", never);
  probe_.setReply("/generate_204", never);
  startCores();
  ManualClockScope clock;
  Traffic traffic(env());
  Cancel cancel;
  std::optional<json> result;
  std::string error;
  Scope scope;
  scope.spawn(check(traffic, cancel, result, error));
  // Both requests must be under way before time moves, so that the limits being tested are those
  // of a silent peer.
  ASSERT_TRUE(test::waitFor([&] { return trace_.requestCount() == 1 && probe_.requestCount() == 1; }));
  clock.clock.advance(Ms(4900));
  test::drainLoop();
  EXPECT_FALSE(result);
  EXPECT_TRUE(error.empty());
  // From 4900 on, 21 steps of 100 ms reach 7000 at most. The small steps, each with a little real
  // time, let the check react to one limit and arm the next before the clock goes on.
  for (int i = 0; i < 21 && error.empty(); ++i) {
    clock.clock.advance(Ms(100));
    test::waitFor([&] { return !error.empty(); }, 50ms);
  }
  EXPECT_EQ(error, "нет ответа через VPN");
  EXPECT_LE(clock.clock.now(), Ms(7000));
  EXPECT_FALSE(result);
}

// The once-a-second poll keeps one connection to the metrics endpoint (a real
// core keeps HTTP/1.1 connections open); a failed read or a dropped VPN
// connection starts afresh.
TEST(TrafficStatsPoll, KeepsOneConnectionToTheMetrics) {
  // The poll reads straight from an origin without a core, because the origin can count
  // connections as well as requests.
  LoopbackOrigin metrics;
  LoopbackOrigin::Reply doc;
  doc.contentType = "application/json";
  doc.body = R"({"stats": {"outbound": {"proxy": {"downlink": 100, "uplink": 10}}}})";
  metrics.setReply("/debug/vars", doc);
  bool connected = true;
  Traffic::Env e;
  e.connected = [&] { return connected; };
  e.metricsUrl = metrics.url("/debug/vars");
  // One Traffic object serves all the polls, since the kept connection belongs to it.
  Traffic traffic(e);
  Cancel cancel;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(runSync(traffic.stats(cancel)).empty());
  EXPECT_EQ(metrics.requestCount(), 5u);
  EXPECT_EQ(metrics.connectionCount(), 1u);

  // A copy of the good reply, content type included, so only the body makes it unreadable.
  LoopbackOrigin::Reply bad = doc;
  bad.body = "<html>not json</html>";
  metrics.setReply("/debug/vars", bad);
  EXPECT_EQ(runSync(traffic.stats(cancel)), json::object());
  metrics.setReply("/debug/vars", doc);
  EXPECT_FALSE(runSync(traffic.stats(cancel)).empty());
  EXPECT_FALSE(runSync(traffic.stats(cancel)).empty());
  EXPECT_EQ(metrics.connectionCount(), 2u) << "a new connection after the unreadable document, then kept";

  connected = false;
  // Answered without asking the endpoint, which is why this poll is missing from the request count
  // below.
  EXPECT_EQ(runSync(traffic.stats(cancel)), json::object());
  connected = true;
  EXPECT_FALSE(runSync(traffic.stats(cancel)).empty());
  EXPECT_EQ(metrics.connectionCount(), 3u) << "none kept across a reconnection";
  // Five polls, the unreadable one, two after it and one after the reconnection: 5 + 1 + 2 + 1 =
  // 9.
  EXPECT_EQ(metrics.requestCount(), 9u);
}

}  // namespace
}  // namespace kovra
