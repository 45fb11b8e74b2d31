// The stand-in core must behave like the parts of the real core that the
// program relies on; engine and service tests build on it, so it is tested
// here against real loopback servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "standin/loopback_client.h"
#include "standin/loopback_origin.h"
#include "standin/standin_core.h"
#include "test_support.h"

namespace kovra::test {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

json inbound(const std::string& tag, int port, const std::string& protocol = "http") {
  return {{"tag", tag}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", protocol}};
}

json freedom(const std::string& tag) { return {{"tag", tag}, {"protocol", "freedom"}}; }

// Names its server in settings.vnext, one of the three layouts the tests use. json::array states
// outright that these one-element lists are arrays and not the single object inside them.
json vless(const std::string& tag, int serverPort) {
  return {{"tag", tag},
          {"protocol", "vless"},
          {"settings",
           {{"vnext",
             json::array({{{"address", "127.0.0.1"},
                           {"port", serverPort},
                           {"users", json::array({{{"id", "6f1c1d0e-0000-4000-8000-000000000001"}}})}}})}}}};
}

// The tags are a vector, so inboundTag becomes a JSON array even for a single name.
json rule(const std::vector<std::string>& inboundTags, const std::string& outbound) {
  return {{"type", "field"}, {"inboundTag", inboundTags}, {"outboundTag", outbound}};
}

// Switches the counters and the metrics endpoint on, as the program's
// configuration does.
json withMetrics(json config, int port) {
  // Works on its own copy, so the caller's document is unchanged; a policy already in it is
  // replaced. The stats member and the two policy flags are both needed before the byte counts of
  // an outbound show up in the metrics document.
  config["metrics"] = {{"tag", "metrics_out"}, {"listen", "127.0.0.1:" + std::to_string(port)}};
  config["stats"] = json::object();
  config["policy"] = {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}};
  return config;
}

std::string metricsAt(int port) { return "127.0.0.1:" + std::to_string(port); }

// Repeats the alphabet, so pattern(28) ends in "zab". A piece that is lost, doubled or moved
// therefore shows up in a comparison, which a run of equal characters of the right length would
// hide.
std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Expects a connection whose tunnel is already set up, so the request line carries just the path,
// as for a direct connection to the origin. Gives nullopt when sending fails or no reply can be
// read.
std::optional<HttpReply> getInTunnel(LoopbackConnection& c, const LoopbackOrigin& origin,
                                     const std::string& path, const std::string& method = "GET") {
  if (!c.send(method + " " + path + " HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n"))
    return std::nullopt;
  // The reader has to be told about HEAD, since such a reply ends after its head even if the
  // headers announce a body.
  return c.readReply(method == "HEAD");
}

LoopbackOrigin::Reply body(std::string text,
                           LoopbackOrigin::Framing framing = LoopbackOrigin::Framing::Length) {
  LoopbackOrigin::Reply reply;
  reply.body = std::move(text);
  reply.framing = framing;
  return reply;
}

LoopbackOrigin::Reply status(int code) {
  LoopbackOrigin::Reply reply;
  reply.status = code;
  return reply;
}

// Gives each test a directory, an origin with three known paths and a list of cores. Members are
// destroyed in reverse order, so the cores are killed and reaped first, while the origin they talk
// to and the directory they run in still exist.
class StandinCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    origin.setReply("/data", body(pattern(5000)));
    origin.setReply("/chunked", body(pattern(3000), LoopbackOrigin::Framing::Chunked));
    origin.setReply("/generate_204", status(204));
  }

  // Starts a core and waits for its start line.
  StandinCore& start(const json& config) {
    StandinCore::Options options;
    // Cores of one test share the directory, so each gets its own file: core0.json, core1.json and
    // so on. A second start thus cannot overwrite the configuration of the first.
    options.configName = "core" + std::to_string(cores.size()) + ".json";
    cores.push_back(std::make_unique<StandinCore>(config, dir.path(), options));
    // An ASSERT cannot be used in a function that returns a value. A failed start is recorded with
    // the core's output and the test goes on.
    EXPECT_TRUE(cores.back()->waitStarted()) << cores.back()->output();
    return *cores.back();
  }

  // Returns without waiting, for cores that are expected to print no start line; start() would sit
  // out its full time limit on them. The reference stays good when more cores are added, as the
  // vector holds pointers to them.
  StandinCore& launch(const json& config) {
    StandinCore::Options options;
    options.configName = "core" + std::to_string(cores.size()) + ".json";
    cores.push_back(std::make_unique<StandinCore>(config, dir.path(), options));
    return *cores.back();
  }

  TempDir dir;
  LoopbackOrigin origin;
  std::vector<std::unique_ptr<StandinCore>> cores;
};

// Sends three plain requests over one proxy connection and two more through a tunnel, then
// compares the core's counters with what the origin itself counted on its sockets.
TEST_F(StandinCoreTest, HttpInboundCarriesAbsoluteUriAndConnectAndCountsTheBytes) {
  const int port = freeTcpPort(), metrics = freeTcpPort();
  start(withMetrics({{"log", {{"loglevel", "warning"}}},
                     {"inbounds", {inbound("check", port)}},
                     {"outbounds", {freedom("direct")}}},
                    metrics));

  // Two absolute-URI requests on one kept-alive connection, differently framed.
  LoopbackConnection c("127.0.0.1", port);
  ASSERT_TRUE(c.send("GET " + origin.url("/data") + " HTTP/1.1\r\nHost: " + origin.authority() +
                     "\r\nProxy-Connection: keep-alive\r\n\r\n"));
  auto first = c.readReply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, pattern(5000));
  EXPECT_EQ(first->header("Connection"), "keep-alive");
  // Reusing the connection shows that the end of the first body was found correctly. The origin
  // looks up its reply without the query, so this still gets the chunked one, while the target it
  // records keeps "?x=1".
  ASSERT_TRUE(c.send("GET " + origin.url("/chunked?x=1") + " HTTP/1.1\r\nHost: " + origin.authority() +
                     "\r\n\r\n"));
  auto second = c.readReply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, pattern(3000));
  // No reply is set for this path, so the origin's default 404 must come through unchanged. The
  // close request then has to be answered in the header and by really closing the connection.
  ASSERT_TRUE(c.send("GET " + origin.url("/missing") + " HTTP/1.1\r\nHost: " + origin.authority() +
                     "\r\nConnection: close\r\n\r\n"));
  auto third = c.readReply();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 404);
  EXPECT_EQ(third->header("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer());

  const auto seen = origin.requests();
  // Checked before the tunnel is opened, because the tunnelled requests would be recorded in the
  // same list.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/data");  // origin form towards the server
  EXPECT_EQ(seen[1].target, "/chunked?x=1");
  // This header is addressed to the proxy alone and must not be passed on to the origin.
  EXPECT_FALSE(seen[0].header("Proxy-Connection"));

  // A CONNECT tunnel carrying two exchanges.
  LoopbackConnection t("127.0.0.1", port);
  ASSERT_EQ(t.proxyConnect(origin.authority()), 200);
  auto tunnelled = getInTunnel(t, origin, "/data");
  ASSERT_TRUE(tunnelled);
  EXPECT_EQ(tunnelled->body, pattern(5000));
  // A second exchange in the same tunnel shows that it stays open after the first reply.
  auto head = getInTunnel(t, origin, "/generate_204", "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 204);

  // Every byte between core and origin is on the outbound's counters.
  auto doc = readMetrics(metricsAt(metrics));
  ASSERT_TRUE(doc);
  // The counters must match exactly, with heads and chunk framing included, since the origin
  // counts raw socket bytes in each direction.
  const auto [up, down] = outboundBytes(*doc, "direct");
  EXPECT_EQ(up, origin.bytesReceived());
  EXPECT_EQ(down, origin.bytesSent());
  // Keeps the two equalities from passing with nothing counted: the three bodies alone make 13000
  // bytes, and heads, framing and the 404 come on top.
  EXPECT_GT(down, 5000u + 3000u + 5000u);
}

// Chains two cores: the client core sends through a proxy outbound to the server core, which
// reaches the origin through its freedom outbound. Comparing both cores' counters with the
// origin's shows which way the bytes went.
TEST_F(StandinCoreTest, ProxyOutboundsCrossTheServerNamedInTheirSettings) {
  const int serverPort = freeTcpPort(), serverMetrics = freeTcpPort();
  start(withMetrics({{"log", {{"loglevel", "warning"}}},
                     {"inbounds", {inbound("vpn", serverPort)}},
                     {"outbounds", {freedom("direct")}}},
                    serverMetrics));

  // One client inbound per way of naming the server.
  const int a = freeTcpPort(), b = freeTcpPort(), c = freeTcpPort(), clientMetrics = freeTcpPort();
  // Lists its server under settings.servers. The hysteria outbound below puts address and port
  // straight into settings, with the port as a string, so both spellings of a port are covered.
  json trojan = {{"tag", "trojan-out"},
                 {"protocol", "trojan"},
                 {"settings", {{"servers", {{{"address", "127.0.0.1"}, {"port", serverPort}, {"password", "p"}}}}}}};
  json hysteria = {{"tag", "hy-out"},
                   {"protocol", "hysteria"},
                   {"settings", {{"address", "127.0.0.1"}, {"port", std::to_string(serverPort)}}}};
  // Inbound a has no rule and so falls to vless-out, the first outbound; b and c are sent to the
  // other two by their rules.
  start(withMetrics(
      {{"log", {{"loglevel", "warning"}}},
       {"inbounds", {inbound("a", a), inbound("b", b), inbound("c", c, "mixed")}},
       {"outbounds", {vless("vless-out", serverPort), trojan, hysteria, freedom("direct")}},
       {"routing", {{"rules", {rule({"b"}, "trojan-out"), rule({"c"}, "hy-out")}}}}},
      clientMetrics));

  struct Case {
    int port;
    std::string tag;
    bool tunnel;
  } cases[] = {{a, "vless-out", false}, {a, "vless-out", true}, {b, "trojan-out", true}, {c, "hy-out", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tag + (k.tunnel ? " CONNECT" : " absolute URI"));
    // Counters run on for the life of a core, and two rows use vless-out, so each row compares the
    // growth between two readings and not the totals.
    const auto before = outboundBytes(readMetrics(metricsAt(clientMetrics)).value(), k.tag);
    const auto serverBefore = outboundBytes(readMetrics(metricsAt(serverMetrics)).value(), "direct");
    const auto originIn = origin.bytesReceived(), originOut = origin.bytesSent();
    std::optional<HttpReply> reply;
    if (k.tunnel) {
      LoopbackConnection t("127.0.0.1", k.port);
      ASSERT_EQ(t.proxyConnect(origin.authority()), 200);
      reply = getInTunnel(t, origin, "/data");
    } else {
      reply = proxyGet(k.port, origin.url("/data"));
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, pattern(5000));

    const auto after = outboundBytes(readMetrics(metricsAt(clientMetrics)).value(), k.tag);
    const auto serverAfter = outboundBytes(readMetrics(metricsAt(serverMetrics)).value(), "direct");
    const auto movedIn = origin.bytesReceived() - originIn, movedOut = origin.bytesSent() - originOut;
    // The growth must equal the origin's own traffic to the byte, so whatever the client core
    // sends merely to set up the way through the server core must not appear on its counters.
    EXPECT_EQ(after.first - before.first, movedIn);
    EXPECT_EQ(after.second - before.second, movedOut);
    // The traffic really went through the server core.
    EXPECT_EQ(serverAfter.first - serverBefore.first, movedIn);
    EXPECT_EQ(serverAfter.second - serverBefore.second, movedOut);
  }
  // The client core's own direct outbound must have stayed unused; otherwise a request could reach
  // the origin without crossing the server and still bring back the right body.
  EXPECT_EQ(outboundBytes(readMetrics(metricsAt(clientMetrics)).value(), "direct"), std::make_pair(0ul, 0ul));
}

// Nothing listens on the port the proxy outbound points to, so each of the three request kinds
// must report the failure in its own protocol: 502 for CONNECT and for a plain request, reply code
// 5 for SOCKS5.
TEST_F(StandinCoreTest, DeadServerFailsEveryKindOfRequest) {
  const int port = freeTcpPort(), dead = freeTcpPort();
  start({{"inbounds", {inbound("sysproxy", port, "mixed")}}, {"outbounds", {vless("proxy", dead)}}});

  LoopbackConnection t("127.0.0.1", port);
  EXPECT_EQ(t.proxyConnect(origin.authority()), 502);
  auto plain = proxyGet(port, origin.url("/data"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 502);
  LoopbackConnection s("127.0.0.1", port);
  EXPECT_EQ(s.socksConnect("127.0.0.1", origin.port()), 5);  // connection refused
  // The origin itself is up, so a core that went around its dead proxy would be seen here as a
  // connection.
  EXPECT_EQ(origin.connectionCount(), 0u);
}

TEST_F(StandinCoreTest, MixedInboundSpeaksSocks5WithEveryAddressType) {
  std::unique_ptr<LoopbackOrigin> origin6;
  try {
    // The constructor throws when it cannot listen on ::1. origin6 then stays null, which is what
    // later drops the IPv6 row.
    origin6 = std::make_unique<LoopbackOrigin>("::1");
    origin6->setReply("/data", body(pattern(5000)));
  } catch (const std::exception&) {
    // No IPv6 loopback on this machine: the IPv6 row is left out.
  }
  const int port = freeTcpPort();
  start({{"inbounds", {inbound("sysproxy", port, "mixed")}}, {"outbounds", {freedom("direct")}}});

  struct Case {
    std::string host;
    LoopbackOrigin* server;
  };
  // A literal IPv4 address, a name and, where available, a literal IPv6 address, which are the
  // three address types of SOCKS5. The first two lead to the same origin.
  std::vector<Case> cases = {{"127.0.0.1", &origin}, {"localhost", &origin}};
  if (origin6) cases.push_back({"::1", origin6.get()});
  for (const auto& k : cases) {
    SCOPED_TRACE(k.host);
    LoopbackConnection c("127.0.0.1", port);
    // Zero is the SOCKS5 code for success; from then on the connection behaves like a CONNECT
    // tunnel.
    ASSERT_EQ(c.socksConnect(k.host, k.server->port()), 0);
    auto reply = getInTunnel(c, *k.server, "/data");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, pattern(5000));
  }
  // The same port still speaks HTTP.
  auto reply = proxyGet(port, origin.url("/data"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, pattern(5000));
}

// Requests from a match no usable rule and take the first outbound, those from b take the second.
// For c the port 53 rule does not fit, and the next one does because a range includes its upper
// end: with the origin on port 40000 it reads "1-40000".
TEST_F(StandinCoreTest, RoutingPicksTheOutboundOfTheFirstMatchingRule) {
  const int a = freeTcpPort(), b = freeTcpPort(), c = freeTcpPort(), metrics = freeTcpPort();
  const std::string originPort = std::to_string(origin.port());
  start(withMetrics(
      {{"inbounds", {inbound("a", a), inbound("b", b), inbound("c", c)}},
       {"outbounds", {freedom("first"), freedom("second"), {{"tag", "blocked"}, {"protocol", "blackhole"}}}},
       {"routing",
        {{"rules",
          {// A process rule cannot be checked by this core; it must not catch everything.
           {{"type", "field"}, {"inboundTag", {"a", "b", "c"}}, {"process", {"curl"}}, {"outboundTag", "blocked"}},
           rule({"b"}, "second"),
           {{"type", "field"}, {"inboundTag", {"c"}}, {"port", "53"}, {"outboundTag", "second"}},
           {{"type", "field"}, {"inboundTag", {"c"}}, {"port", "1-" + originPort}, {"outboundTag", "blocked"}}}}}}},
      metrics));

  struct Case {
    int port;
    std::string outbound;  // empty: the connection is dropped
  } cases[] = {{a, "first"}, {b, "second"}, {c, ""}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.outbound);
    const auto before = readMetrics(metricsAt(metrics)).value();
    LoopbackConnection t("127.0.0.1", k.port);
    const int answer = t.proxyConnect(origin.authority());
    if (k.outbound.empty()) {
      // Zero stands for a connection dropped without any HTTP answer, unlike the 502 of a failed
      // outbound. There is no tunnel to use, so the row ends here.
      EXPECT_EQ(answer, 0);
      continue;
    }
    ASSERT_EQ(answer, 200);
    ASSERT_TRUE(getInTunnel(t, origin, "/data"));
    const auto after = readMetrics(metricsAt(metrics)).value();
    for (const std::string tag : {"first", "second", "blocked"}) {
      const bool chosen = tag == k.outbound;
      // Checks all three outbounds, so the test also fails when bytes are counted on one that was
      // not chosen.
      EXPECT_EQ(outboundBytes(after, tag).second > outboundBytes(before, tag).second, chosen) << tag;
    }
  }
}

// Each row makes the core fail while starting and checks three things: the exit code, that no
// start line came, and the reason in the output. Code 23 is expected for configurations that
// cannot be run, while the exit knob may set another, such as 3.
TEST_F(StandinCoreTest, FailedStartsPrintTheirReasonAndExit) {
  const int port = freeTcpPort();
  json tun = {{"tag", "tun"},
              {"protocol", "tun"},
              {"settings", {{"name", "KOVRA"}, {"mtu", 1500}, {"autoOutboundsInterface", "auto"}}}};
  struct Case {
    std::string name;
    // Held as text and not as a JSON value so that the row with the cut-off document can be
    // written at all.
    std::string config;
    int code;
    std::vector<std::string> expected;  // substrings of lines, in order
  } cases[] = {
      {"exit knob prints its lines first",
       json{{"x_test", {{"exit", 23}, {"lines", {"first line", "panic: boom"}}}}, {"outbounds", {freedom("d")}}}.dump(),
       23, {"first line", "panic: boom"}},
      {"stderr lines and another code",
       json{{"x_test", {{"exit", 3}, {"stderr_lines", {"oops: error"}}}}}.dump(), 3, {"oops: error"}},
      {"tun name in the taken list",
       json{{"x_test", {{"tun_taken", {"KOVRA-2", "KOVRA"}}}}, {"inbounds", {tun}}, {"outbounds", {freedom("d")}}}.dump(),
       23, {"KOVRA already exists"}},
      {"not functioning", json{{"x_test", {{"not_functioning", true}}}, {"outbounds", {freedom("d")}}}.dump(), 23,
       {"Failed to start", "not functioning"}},
      {"tun name taken",
       json{{"x_test", {{"tun_taken", true}}}, {"inbounds", {tun}}, {"outbounds", {freedom("d")}}}.dump(), 23,
       {"Failed to start", "KOVRA already exists"}},
      {"port in use",
       json{{"inbounds", {inbound("check", origin.port())}}, {"outbounds", {freedom("d")}}}.dump(), 23,
       {"Failed to start", "address already in use"}},
      {"metrics port in use",
       json{{"inbounds", {inbound("check", port)}},
            {"outbounds", {freedom("d")}},
            {"metrics", {{"tag", "m"}, {"listen", origin.authority()}}}}
           .dump(),
       23, {"Failed to start", "address already in use"}},
      {"invalid JSON", "{\"inbounds\": [", 23, {"Failed to start"}},
      {"proxy outbound without a server",
       json{{"outbounds", {{{"tag", "proxy"}, {"protocol", "vless"}, {"settings", json::object()}}}}}.dump(), 23,
       {"Failed to start", "no server address"}},
      {"unknown inbound protocol",
       json{{"inbounds", {inbound("x", port, "dokodemo-door")}}, {"outbounds", {freedom("d")}}}.dump(), 23,
       {"Failed to start", "unknown protocol"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    StandinCore core(k.config, dir.path());
    // Waits for the end of both pipes as well as the exit, so the output searched below is
    // complete.
    ASSERT_TRUE(core.waitExit());
    EXPECT_EQ(core.exitCode(), k.code);
    EXPECT_FALSE(core.started());
    const std::string out = core.output();
    std::size_t at = 0;
    for (const auto& text : k.expected) {
      // The search goes on from the start of the previous match, not from its end, so two expected
      // texts may stand in one line, but a later one cannot come before an earlier one.
      at = out.find(text, at);
      ASSERT_NE(at, std::string::npos) << "missing \"" << text << "\" in:\n" << out;
    }
  }
}

// The rows are no command, a wrong command, -c without a file and an unknown option. Wrong usage
// gives 2, distinct from the 23 of a bad configuration. The rows have one to four arguments, so
// the printed size tells which one failed.
TEST_F(StandinCoreTest, BadCommandLineExitsWithTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{standinCorePath()}, {standinCorePath(), "version"},
        {standinCorePath(), "run", "-c"}, {standinCorePath(), "run", "-x", "f.json"}}) {
    std::string out, err;
    EXPECT_EQ(runCommand(args, &out, &err), 2) << args.size();
    EXPECT_NE(err, "");
  }
}

TEST_F(StandinCoreTest, TunInboundStartsWithoutCreatingAnything) {
  const int port = freeTcpPort();
  json tun = {{"tag", "tun"},
              {"protocol", "tun"},
              {"settings",
               {{"name", "KOVRA"},
                {"mtu", 1500},
                {"gateway", {"172.19.0.1/30", "fdfe:dcba:9876::1/126"}},
                {"dns", {"172.19.0.2"}},
                {"autoSystemRoutingTable", {"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"}},
                {"autoOutboundsInterface", "auto"}}},
              {"sniffing", {{"enabled", true}, {"routeOnly", false}, {"destOverride", {"http", "tls", "quic"}}}}};
  // Only the other name is taken.
  start({{"x_test", {{"tun_taken", {"KOVRA-2"}}}},
         {"inbounds", {tun, inbound("check", port)}},
         {"outbounds", {freedom("direct"), {{"protocol", "dns"}, {"tag", "dns-out"}}}},
         {"routing", {{"rules", {{{"type", "field"}, {"inboundTag", {"tun"}}, {"port", "53"}, {"outboundTag", "dns-out"}}}}}}});
  // Comes in by the check inbound, which no rule names, and so leaves through direct, the first
  // outbound. The tun inbound beside it must not get in the way.
  auto reply = proxyGet(port, origin.url("/data"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST_F(StandinCoreTest, NoStartLineKnobStillServes) {
  const int port = freeTcpPort();
  // The unknown future_knob must be ignored and not stop the core from starting.
  auto& core = launch({{"x_test", {{"no_start_line", true}, {"future_knob", 1}}},
                       {"inbounds", {inbound("check", port)}},
                       {"outbounds", {freedom("direct")}}});
  // With no start line to wait for, an accepting port is the sign that the core is up.
  ASSERT_TRUE(waitFor([&] { return portAccepts(port); }));
  auto reply = proxyGet(port, origin.url("/data"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // Lets output that has already arrived reach the line list; without this, started() could be
  // false merely because nobody had read the pipes.
  drainLoop();
  EXPECT_TRUE(core.running());
  EXPECT_FALSE(core.started()) << core.output();
}

// Unlike the failed starts, this core gets as far as its start line, which start() checks, and
// ends 50 ms into its run with an error line, like a core that breaks down while in use.
TEST_F(StandinCoreTest, DelayedExitKnobEndsARunningCore) {
  auto& core = start({{"x_test", {{"exit", 1}, {"exit_after_ms", 50}, {"exit_lines", {"core: error: lost it"}}}},
                      {"inbounds", {inbound("check", freeTcpPort())}},
                      {"outbounds", {freedom("direct")}}});
  ASSERT_TRUE(core.waitExit());
  EXPECT_EQ(core.exitCode(), 1);
  EXPECT_EQ(core.lines().back(), "core: error: lost it");
}

// Knobs from the environment reach the cores a program starts (end-to-end
// tests); they add to the configuration's own and win over them.
TEST_F(StandinCoreTest, KnobsFromTheEnvironmentAddToAndOverrideTheConfigurations) {
  const int port = freeTcpPort();
  StandinCore::Options options;
  // Sets lines, which the configuration has too, and no_start_line, which it lacks. The first must
  // replace the configured value, the second must be added.
  options.env = {{"KOVRA_STANDIN_X_TEST", R"({"no_start_line": true, "lines": ["from the environment"]})"}};
  StandinCore core(json{{"x_test", {{"lines", {"from the configuration"}}, {"rtt_ms", 0}}},
                        {"inbounds", {inbound("check", port)}},
                        {"outbounds", {freedom("direct")}}},
                   dir.path(), options);
  ASSERT_TRUE(core.waitLine("from the environment")) << core.output();
  ASSERT_TRUE(waitFor([&] { return portAccepts(port); }));
  drainLoop();
  // Means something only after the line from the environment has been seen: by then the configured
  // line would have had its chance to appear.
  EXPECT_FALSE(core.hasLine("from the configuration"));
  EXPECT_FALSE(core.started()) << core.output();

  // Text that is no JSON object leaves the configuration's knobs alone.
  options.configName = "plain.json";
  // Cut-off JSON, so the knobs of the configuration must stand alone, and its exit code 4 proves
  // that they were still read. The new file name keeps the configuration of the first core, which
  // is still running, as it was.
  options.env = {{"KOVRA_STANDIN_X_TEST", "[1"}};
  StandinCore plain(json{{"x_test", {{"exit", 4}}}}, dir.path(), options);
  ASSERT_TRUE(plain.waitExit());
  EXPECT_EQ(plain.exitCode(), 4);
}

// The routed proxy outbound leads to a port without a listener, so the request fails on purpose
// and gives the core something it would otherwise log.
TEST_F(StandinCoreTest, LogLevelNonePrintsNothing) {
  const int port = freeTcpPort();
  auto& core = launch({{"log", {{"loglevel", "none"}}},
                       {"inbounds", {inbound("ping", port)}},
                       {"outbounds", {vless("proxy", freeTcpPort())}},
                       {"routing", {{"rules", {rule({"ping"}, "proxy")}}}}});
  ASSERT_TRUE(waitFor([&] { return portAccepts(port); }));
  LoopbackConnection t("127.0.0.1", port);
  EXPECT_EQ(t.proxyConnect(origin.authority()), 502);  // would log a warning at other levels
  EXPECT_TRUE(core.stop());
  // Zero shows that the core handled SIGTERM and ended by itself; dying of the signal would give
  // 128 + 15 = 143.
  EXPECT_EQ(core.exitCode(), 0);
  // stop() has waited for both pipes to end, so an empty result means that nothing was printed,
  // not that something is still unread.
  EXPECT_EQ(core.output(), "");
}

TEST_F(StandinCoreTest, SigtermEndsItPromptlyWithATunnelOpen) {
  const int port = freeTcpPort();
  auto& core = start({{"inbounds", {inbound("check", port)}}, {"outbounds", {freedom("direct")}}});
  LoopbackConnection t("127.0.0.1", port);
  ASSERT_EQ(t.proxyConnect(origin.authority()), 200);
  // The open tunnel must not hold up the exit, hence the limit of two seconds in place of the
  // default five.
  EXPECT_TRUE(core.stop(2s));
  EXPECT_EQ(core.exitCode(), 0);
  EXPECT_TRUE(t.closedByPeer());
}

TEST_F(StandinCoreTest, IgnoreSigtermKnobLeavesOnlySigkill) {
  auto& core = start({{"x_test", {{"ignore_sigterm", true}}},
                      {"inbounds", {inbound("check", freeTcpPort())}},
                      {"outbounds", {freedom("direct")}}});
  // Sent after the start line was seen, so the signal meets a core that is already running, and
  // the wait that follows must time out.
  core.signal(SIGTERM);
  EXPECT_FALSE(core.waitExit(300ms));
  // Sends SIGTERM once more, waits 200 ms in vain and then kills. The result is false because the
  // core did not end within the grace time, though it has ended by now.
  EXPECT_FALSE(core.stop(200ms));
  EXPECT_EQ(core.exitCode(), 128 + SIGKILL);
}

// Sets two different delays and times the steps they belong to: 300 ms for opening the tunnel and
// 150 ms for one exchange inside it. Only lower bounds are checked, since a busy machine may add
// any amount of time.
TEST_F(StandinCoreTest, LatencyKnobsDelayTunnelSetUpAndRoundTrips) {
  const int port = freeTcpPort();
  start({{"x_test", {{"latency_ms", 300}, {"rtt_ms", 150}}},
         {"inbounds", {inbound("ping", port)}},
         {"outbounds", {freedom("direct")}}});
  LoopbackConnection t("127.0.0.1", port);
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(t.proxyConnect(origin.authority()), 200);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
  begin = std::chrono::steady_clock::now();
  auto head = getInTunnel(t, origin, "/generate_204", "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 204);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 150ms);
}

TEST_F(StandinCoreTest, DelayKnobsHoldBackTheStartAndTheMetricsAnswer) {
  const int port = freeTcpPort(), metrics = freeTcpPort();
  // Taken before the launch, because start() returns only once the start line has arrived, and the
  // delay has to fall between the two.
  const auto launched = std::chrono::steady_clock::now();
  start(withMetrics({{"x_test", {{"start_delay_ms", 300}, {"metrics_delay_ms", 200}}},
                     {"inbounds", {inbound("check", port)}},
                     {"outbounds", {freedom("direct")}}},
                    metrics));
  EXPECT_GE(std::chrono::steady_clock::now() - launched, 300ms);
  EXPECT_TRUE(portAccepts(port));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(readMetrics(metricsAt(metrics)));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 200ms);
}

// Each row adds its extra members to a base configuration, sends one request so that there are
// bytes to count, and then reads the raw metrics document. A counter must be present just when its
// own policy flag is set, and the whole stats member only when the configuration has one.
TEST_F(StandinCoreTest, MetricsDocumentFollowsStatsAndPolicy) {
  struct Case {
    std::string name;
    json extra;
    std::optional<std::string> body;  // expected verbatim body; else checks below
    bool hasStats, uplink, downlink;
  } cases[] = {
      {"no stats member", {{"metrics", nullptr}}, std::nullopt, false, false, false},
      {"uplink only",
       {{"stats", json::object()}, {"policy", {{"system", {{"statsOutboundUplink", true}}}}}},
       std::nullopt, true, true, false},
      {"both", {{"stats", json::object()}, {"policy", {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}}}},
       std::nullopt, true, true, true},
      {"body knob", {{"x_test", {{"metrics_body", "{\"stats\": 5}"}}}}, "{\"stats\": 5}", false, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const int metrics = freeTcpPort(), port = freeTcpPort();
    json config = {{"inbounds", {inbound("check", port)}},
                   {"outbounds", {freedom("direct")}},
                   {"metrics", {{"tag", "metrics_out"}, {"listen", metricsAt(metrics)}}}};
    // The first row adds nothing; its null metrics entry only fills the field and is skipped here,
    // so the listen address set above survives.
    for (const auto& [key, value] : k.extra.items())
      if (key != "metrics") config[key] = value;
    auto& core = start(config);
    ASSERT_TRUE(proxyGet(port, origin.url("/data")));

    LoopbackConnection m("127.0.0.1", metrics);
    ASSERT_TRUE(m.send("GET /debug/vars HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = m.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    if (k.body) {
      // With the body knob the text must arrive unchanged, even though its stats member is a
      // number and not the usual object.
      EXPECT_EQ(reply->body, *k.body);
    } else {
      auto doc = nlohmann::json::parse(reply->body);
      EXPECT_EQ(doc.contains("stats"), k.hasStats);
      if (k.hasStats) {
        const auto& direct = doc["stats"]["outbound"]["direct"];
        EXPECT_EQ(direct.contains("uplink"), k.uplink);
        EXPECT_EQ(direct.contains("downlink"), k.downlink);
        if (k.downlink) {
          // The reply to the request above had a body of 5000 bytes, and its head counts as well,
          // so the total must be larger.
          EXPECT_GT(direct["downlink"].get<long>(), 5000);
        }
      }
    }
    LoopbackConnection other("127.0.0.1", metrics);
    ASSERT_TRUE(other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto missing = other.readReply();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // Ends this row's core now; the fixture would otherwise keep all of them running until the
    // test is over.
    core.stop();
  }
}

// The program's once-a-second poll keeps its connection to the metrics
// endpoint, as the real core's HTTP server allows: the stand-in must not
// close it after each answer (or the idle benchmark measures a new TCP
// connection a second that a real core never causes).
TEST_F(StandinCoreTest, MetricsKeepAnHttp11ConnectionUntilAskedToClose) {
  const int metrics = freeTcpPort(), port = freeTcpPort();
  start(withMetrics({{"inbounds", {inbound("check", port)}}, {"outbounds", {freedom("direct")}}}, metrics));
  LoopbackConnection m("127.0.0.1", metrics);
  // The 404 stands in the middle on purpose: an error answer must leave the connection usable too,
  // which the third request proves.
  for (const char* path : {"/debug/vars", "/other", "/debug/vars"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(m.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = m.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, std::string(path) == "/other" ? 404 : 200);
    EXPECT_EQ(reply->header("Connection").value_or(""), "keep-alive");
  }
  ASSERT_TRUE(m.send("GET /debug/vars HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto last = m.readReply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
  EXPECT_EQ(last->header("Connection").value_or(""), "close");
  EXPECT_TRUE(m.closedByPeer());

  // In HTTP/1.0 a connection closes after the reply unless the client asks to keep it, the reverse
  // of the HTTP/1.1 default tested above.
  LoopbackConnection old("127.0.0.1", metrics);
  ASSERT_TRUE(old.send("GET /debug/vars HTTP/1.0\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(old.readReply());
  EXPECT_TRUE(old.closedByPeer()) << "HTTP/1.0 without keep-alive is answered once";
}

// The engine finds its cores by "<coreDir>/xray run" on their command line
// and leaves "xray" out of the list of running programs by process name.
TEST_F(StandinCoreTest, InstalledCopyLooksLikeTheCoreToProcessTools) {
  // Does not exist yet, so installStandinCore() has to create it.
  const std::string coreDir = dir / "core";
  const std::string exe = installStandinCore(coreDir);
  EXPECT_EQ(fileMode(exe), 0755);
  StandinCore::Options options;
  options.exe = exe;
  StandinCore core(json{{"inbounds", {inbound("check", freeTcpPort())}}, {"outbounds", {freedom("direct")}}},
                   coreDir, options);
  ASSERT_TRUE(core.waitStarted());

  std::string cmdline = readFile("/proc/" + std::to_string(core.pid()) + "/cmdline");
  // The kernel separates the arguments in cmdline with null bytes; turning them into spaces gives
  // the text that a match on the full command line works with.
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  EXPECT_NE(cmdline.find(coreDir + "/xray run -c "), std::string::npos) << cmdline;
  EXPECT_EQ(readFile("/proc/" + std::to_string(core.pid()) + "/comm"), "xray\n");

  // pkill reads its pattern as a regular expression, so special characters in the path get a
  // backslash: "/tmp/a.b" becomes "/tmp/a\.b". The path lies in this test's own directory, which
  // keeps cores of other tests from matching.
  const std::string escaped = std::regex_replace(coreDir + "/xray run", std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  // Zero means that at least one process matched and was signalled. pkill sends SIGTERM by
  // default, so the core is expected to end by itself with code 0.
  EXPECT_EQ(runCommand({"pkill", "-f", escaped}), 0);
  ASSERT_TRUE(core.waitExit());
  EXPECT_EQ(core.exitCode(), 0);
}

}  // namespace
}  // namespace kovra::test
