// The main core's configuration as built from real-world server
// configurations, address pinning with a scripted resolver, and the two
// readers of the host's network set-up.
#include "engine/core_config.h"

#include <gtest/gtest.h>

#include <map>

#include "async/async.h"
#include "test_support.h"

namespace kovra {
namespace {

using J = nlohmann::ordered_json;
using test::TempDir;
using test::writeFile;

std::vector<std::string> keys(const J& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

// A VLESS+REALITY server as the service hands it out, with its own SOCKS and
// metrics inbounds, a metrics routing rule and its own DNS and log sections.
const char* kRealityServer = R"({
  "log": {"loglevel": "info", "access": "none"},
  "inbounds": [{"tag": "socks", "port": 10808, "protocol": "socks"},
               {"tag": "metrics_in", "port": 11111, "protocol": "dokodemo-door"}],
  "outbounds": [
    {"tag": "proxy", "protocol": "vless",
     "settings": {"vnext": [{"address": "nl1.example.net", "port": 443,
                             "users": [{"id": "u", "flow": "xtls-rprx-vision"}]}]},
     "streamSettings": {"network": "tcp", "security": "reality",
                        "realitySettings": {"serverName": "www.microsoft.com", "publicKey": "k"}}},
    {"tag": "direct", "protocol": "freedom"},
    {"tag": "block", "protocol": "blackhole"}],
  "routing": {"domainStrategy": "IPIfNonMatch",
              "rules": [{"type": "field", "inboundTag": ["metrics_in"], "outboundTag": "metrics_out"},
                        {"type": "field", "ip": ["geoip:private"], "outboundTag": "direct"},
                        {"type": "field", "inboundTag": ["socks"], "outboundTag": "proxy"}]},
  "dns": {"servers": ["1.1.1.1"]},
  "policy": {"levels": {"0": {"handshake": 4}}, "system": {"statsInboundUplink": true}},
  "remarks": "NL-1"
})";

CoreConfig::Inputs inputs(std::vector<std::string> apps = {}, bool debug = false) {
  CoreConfig::Inputs in;
  in.ifName = "KOVRA";
  in.debug = debug;
  in.directApps = std::move(apps);
  in.dnsRoutes = {"192.168.1.1/32"};
  return in;
}

TEST(CoreConfigBuild, TunnelModeReplacesInboundsAndAddsTheProgramsSections) {
  J c = CoreConfig::build(kRealityServer, false, inputs({"firefox"}));

  const J expectedInbounds = J::parse(R"([
    {"tag": "tun", "protocol": "tun",
     "settings": {"name": "KOVRA", "mtu": 1500,
                  "gateway": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"],
                  "dns": ["172.19.0.2"],
                  "autoSystemRoutingTable": ["0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1",
                                             "192.168.1.1/32"],
                  "autoOutboundsInterface": "auto"},
     "sniffing": {"enabled": true, "routeOnly": false, "destOverride": ["http", "tls", "quic"]}},
    {"tag": "check", "listen": "127.0.0.1", "port": 10853, "protocol": "http"}])");
  // dump() compares member order too.
  EXPECT_EQ(c["inbounds"].dump(), expectedInbounds.dump());
  EXPECT_EQ(c["metrics"].dump(), R"({"tag":"metrics_out","listen":"127.0.0.1:10856"})");
  EXPECT_EQ(c["stats"].dump(), "{}");
  EXPECT_EQ(c["policy"].dump(),
            R"({"levels":{"0":{"handshake":4}},"system":{"statsInboundUplink":true,)"
            R"("statsOutboundUplink":true,"statsOutboundDownlink":true}})");

  // One dns-out, no app-direct in tunnel mode even with a bypass list.
  ASSERT_EQ(c["outbounds"].size(), 4u);
  EXPECT_EQ(c["outbounds"][3].dump(), R"({"protocol":"dns","tag":"dns-out"})");

  const J& rules = c["routing"]["rules"];
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].dump(),
            R"({"type":"field","inboundTag":["tun"],"port":"53","outboundTag":"dns-out"})");
  EXPECT_EQ(rules[1]["ip"][0], "geoip:private");  // the metrics rule is gone
  EXPECT_EQ(rules[2]["inboundTag"][0], "socks");
  EXPECT_EQ(c["routing"]["domainStrategy"], "IPIfNonMatch");

  EXPECT_EQ(c["dns"].dump(), R"({"servers":["1.1.1.1"],"queryStrategy":"UseIPv4"})");
  EXPECT_EQ(c["log"].dump(), R"({"loglevel":"warning","access":"none"})");
  EXPECT_EQ(c["remarks"], "NL-1");
  // Members keep the server's order; replaced ones keep their place.
  EXPECT_EQ(keys(c), (std::vector<std::string>{"log", "inbounds", "outbounds", "routing", "dns",
                                               "policy", "remarks", "metrics", "stats"}));
}

TEST(CoreConfigBuild, ProxyModeUsesTheMixedInboundAndTheBypassList) {
  J c = CoreConfig::build(kRealityServer, true, inputs({"firefox", "telegram-desktop"}, true));
  EXPECT_EQ(c["inbounds"][0].dump(),
            R"({"tag":"sysproxy","listen":"127.0.0.1","port":10860,"protocol":"mixed",)"
            R"("settings":{"auth":"noauth","udp":true},)"
            R"("sniffing":{"enabled":true,"routeOnly":true,"destOverride":["http","tls","quic"]}})");
  EXPECT_EQ(c["inbounds"][1]["tag"], "check");
  ASSERT_EQ(c["outbounds"].size(), 4u);
  EXPECT_EQ(c["outbounds"].back().dump(), R"({"protocol":"freedom","tag":"app-direct"})");
  const J& rules = c["routing"]["rules"];
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].dump(),
            R"({"type":"field","inboundTag":["sysproxy"],"process":["firefox","telegram-desktop"],)"
            R"("outboundTag":"app-direct"})");
  for (const auto& r : rules) EXPECT_NE(r.value("outboundTag", ""), "dns-out");
  EXPECT_EQ(c["log"]["loglevel"], "debug");
}

TEST(CoreConfigBuild, MinimalServerGetsEverySection) {
  J c = CoreConfig::build(R"({"outbounds": null})", true, inputs());
  EXPECT_EQ(c["outbounds"].dump(), "[]");
  EXPECT_EQ(c["routing"].dump(), R"({"rules":[]})");
  EXPECT_EQ(c["dns"].dump(), R"({"queryStrategy":"UseIPv4"})");
  EXPECT_EQ(c["log"].dump(), R"({"loglevel":"warning"})");
  J t = CoreConfig::build("{}", false, inputs());
  EXPECT_EQ(t["outbounds"].dump(), R"([{"protocol":"dns","tag":"dns-out"}])");
}

TEST(CoreConfigBuild, RulesWithOtherTagsOrNoTagStay) {
  J c = CoreConfig::build(R"({"routing": {"rules": [
      {"outboundTag": "a"},
      {"inboundTag": "metrics_in_old", "outboundTag": "b"},
      {"inboundTag": ["api"], "outboundTag": "c"}]}})",
                          true, inputs());
  const J& rules = c["routing"]["rules"];
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]["outboundTag"], "a");
  EXPECT_EQ(rules[1]["outboundTag"], "c");
}

TEST(CoreConfigBuild, BadInputIsAnErrorNamingWhatIsWrong) {
  struct Case {
    const char* text;
    const char* mentions;
  };
  const Case cases[] = {
      {"not json", "not valid JSON"},
      {"", "not valid JSON"},
      {"[1, 2]", "must be a JSON object"},
      {"\"text\"", "must be a JSON object"},
      {R"({"outbounds": {}})", "\"outbounds\" must be a list"},
      {R"({"policy": []})", "\"policy\" must be an object"},
      {R"({"policy": {"system": 1}})", "\"system\" must be an object"},
      {R"({"routing": "x"})", "\"routing\" must be an object"},
      {R"({"routing": {"rules": {}}})", "\"rules\" must be a list"},
      {R"({"routing": {"rules": [1]}})", "rule 0"},
      {R"({"dns": "8.8.8.8"})", "\"dns\" must be an object"},
      {R"({"log": true})", "\"log\" must be an object"},
  };
  // Nesting no configuration has; copying it would exhaust the stack.
  const std::string deep = "{\"x\":" + std::string(60000, '[') + std::string(60000, ']') + "}";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({deep.c_str(), "nested more than 128 levels"});
  for (const auto& c : all) {
    for (bool proxy : {false, true}) {
      try {
        (void)CoreConfig::build(c.text, proxy, inputs());
        ADD_FAILURE() << "accepted: " << c.text;
      } catch (const CoreConfigError& e) {
        EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
            << c.text << " → " << e.what();
      }
    }
  }
}

// ---------------------------------------------------------------- pinning

// A resolver that answers from a table; names in `hang` never answer.
struct FakeResolver {
  std::map<std::string, std::vector<std::string>> table;
  std::vector<std::string> hang;
  std::vector<std::string> asked;
};

FakeResolver* resolver = nullptr;

Task<std::vector<std::string>> fakeLookup(std::string host, Cancel cancel) {
  resolver->asked.push_back(host);
  for (const auto& h : resolver->hang)
    if (h == host) {
      co_await sleep(Ms(3'600'000), cancel);  // until the 4 s limit cancels it
    }
  auto it = resolver->table.find(host);
  if (it == resolver->table.end()) throw std::runtime_error("no such host " + host);
  co_return it->second;
}

class Pinning : public ::testing::Test {
 protected:
  void SetUp() override { resolver = &fake; }
  void TearDown() override { resolver = nullptr; }

  // Runs pinning to the end, moving virtual time on when only the 4 s limit
  // is left to wait for.
  void pin(J& cfg) {
    bool done = false;
    std::exception_ptr err;
    detach([](J& c, bool& d, std::exception_ptr& e) -> Task<void> {
      try {
        co_await CoreConfig::pinServerAddresses(c, &fakeLookup, Cancel());
      } catch (...) {
        e = std::current_exception();
      }
      d = true;
    }(cfg, done, err));
    for (int i = 0; i < 100 && !done; ++i) {
      test::drainLoop();
      if (!done && clock.clock.nextDue()) clock.clock.advance(*clock.clock.nextDue());
    }
    ASSERT_TRUE(done);
    if (err) std::rethrow_exception(err);
  }

  ManualClockScope clock;
  FakeResolver fake;
};

// What the server's name must stay visible as after pinning, for the stream
// settings a server may come with.
TEST_F(Pinning, EmptyServerNameAndHostHeaderKeepTheServersName) {
  fake.table = {{"de.example.net", {"198.51.100.7"}}};
  struct Case {
    const char* stream;    // the outbound's streamSettings
    const char* expected;  // after pinning
  } cases[] = {
      // An empty SNI would leave TLS without a name once the address is an IP.
      {R"({"security":"tls","tlsSettings":{"serverName":""}})",
       R"({"security":"tls","tlsSettings":{"serverName":"de.example.net"}})"},
      // A CDN front end named in the Host header keeps it: no "host" member
      // that the core would prefer.
      {R"({"network":"ws","wsSettings":{"path":"/w","headers":{"Host":"front.example.org"}}})",
       R"({"network":"ws","wsSettings":{"path":"/w","headers":{"Host":"front.example.org"}}})"},
      {R"({"network":"httpupgrade","httpupgradeSettings":{"headers":{"host":"front.example.org"}}})",
       R"({"network":"httpupgrade","httpupgradeSettings":{"headers":{"host":"front.example.org"}}})"},
      // An empty header names nothing.
      {R"({"network":"ws","wsSettings":{"headers":{"Host":""}}})",
       R"({"network":"ws","wsSettings":{"headers":{"Host":""},"host":"de.example.net"}})"},
  };
  for (const auto& c : cases) {
    J cfg = CoreConfig::build(
        R"({"outbounds": [{"protocol": "vless", "settings": {"vnext": [{"address": "de.example.net",)"
        R"( "port": 443}]}, "streamSettings": )" + std::string(c.stream) + "}]}",
        false, inputs());
    pin(cfg);
    EXPECT_EQ(cfg["outbounds"][0]["settings"]["vnext"][0]["address"], "198.51.100.7") << c.stream;
    EXPECT_EQ(cfg["outbounds"][0]["streamSettings"].dump(), c.expected) << c.stream;
  }
}

TEST_F(Pinning, AddressesAreReplacedAndNamesKeptForTlsAndHttpHosts) {
  fake.table = {{"de.example.net", {"198.51.100.7", "198.51.100.8"}},
                {"ws.example.net", {"198.51.100.9"}}};
  J cfg = CoreConfig::build(R"({
    "outbounds": [
      {"protocol": "vless", "settings": {"vnext": [{"address": "de.example.net", "port": 443}]},
       "streamSettings": {"network": "ws", "security": "tls"}},
      {"protocol": "trojan", "settings": {"servers": [{"address": "de.example.net", "port": 443}]},
       "streamSettings": {"security": "tls", "tlsSettings": {"serverName": "cdn.example.org"},
                          "xhttpSettings": {"host": "front.example.org", "path": "/x"}}},
      {"protocol": "vmess", "settings": {"vnext": [{"address": "203.0.113.5", "port": 80}]}},
      {"protocol": "hysteria", "settings": {"address": "ws.example.net", "port": 8443},
       "streamSettings": {"network": "httpupgrade", "httpupgradeSettings": {"host": ""}}},
      {"protocol": "freedom", "settings": null}
    ],
    "dns": {"hosts": {"ws.example.net": "192.0.2.1"}}
  })",
                            false, inputs());
  pin(cfg);

  // One lookup per distinct name; literals are never looked up.
  EXPECT_EQ(fake.asked, (std::vector<std::string>{"de.example.net", "ws.example.net"}));
  const J& ob = cfg["outbounds"];
  EXPECT_EQ(ob[0]["settings"]["vnext"][0]["address"], "198.51.100.7");
  EXPECT_EQ(ob[0]["streamSettings"].dump(),
            R"({"network":"ws","security":"tls","tlsSettings":{"serverName":"de.example.net"},)"
            R"("wsSettings":{"host":"de.example.net"}})");
  EXPECT_EQ(ob[1]["settings"]["servers"][0]["address"], "198.51.100.7");
  EXPECT_EQ(ob[1]["streamSettings"]["tlsSettings"]["serverName"], "cdn.example.org");
  EXPECT_EQ(ob[1]["streamSettings"]["xhttpSettings"]["host"], "front.example.org");
  EXPECT_EQ(ob[2].dump(),
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"203.0.113.5","port":80}]}})");
  EXPECT_EQ(ob[3]["settings"]["address"], "198.51.100.9");
  EXPECT_EQ(ob[3]["streamSettings"]["httpupgradeSettings"]["host"], "ws.example.net");
  EXPECT_FALSE(ob[3]["streamSettings"].contains("tlsSettings"));
  // Existing hosts entries win.
  EXPECT_EQ(cfg["dns"]["hosts"].dump(),
            R"({"ws.example.net":"192.0.2.1","de.example.net":"198.51.100.7"})");
}

TEST_F(Pinning, ASlowLookupLeavesItsNameAndOthersArePinned) {
  fake.table = {{"fast.example.net", {"198.51.100.1"}}, {"slow.example.net", {"198.51.100.2"}}};
  fake.hang = {"slow.example.net"};
  J cfg = CoreConfig::build(R"({"outbounds": [
      {"protocol": "vless", "settings": {"vnext": [{"address": "slow.example.net"}]}},
      {"protocol": "vless", "settings": {"vnext": [{"address": "fast.example.net"}]}}]})",
                            false, inputs());
  const Ms before = clock.clock.now();
  pin(cfg);
  EXPECT_EQ(clock.clock.now() - before, Ms(4000));
  EXPECT_EQ(cfg["outbounds"][0].dump(),
            R"({"protocol":"vless","settings":{"vnext":[{"address":"slow.example.net"}]}})");
  EXPECT_EQ(cfg["outbounds"][1]["settings"]["vnext"][0]["address"], "198.51.100.1");
  EXPECT_EQ(cfg["dns"]["hosts"].dump(), R"({"fast.example.net":"198.51.100.1"})");
}

TEST_F(Pinning, NothingResolvedLeavesTheConfigurationAsItWas) {
  J cfg = CoreConfig::build(R"({"outbounds": [
      {"protocol": "vless", "settings": {"vnext": [{"address": "gone.example.net"}]},
       "streamSettings": {"network": "ws"}}]})",
                            false, inputs());
  const std::string before = cfg.dump();
  pin(cfg);
  EXPECT_EQ(cfg.dump(), before);
}

TEST_F(Pinning, MalformedOutboundsAreErrors) {
  fake.table = {{"a.example.net", {"198.51.100.1"}}};
  const char* cases[] = {
      R"({"outbounds": [{"settings": "x"}]})",
      R"({"outbounds": [{"settings": {"vnext": {}}}]})",
      R"({"outbounds": [{"settings": {"servers": ["a.example.net"]}}]})",
      R"({"outbounds": [{"settings": {"address": "a.example.net"}, "streamSettings": 3}]})",
      R"({"outbounds": [{"settings": {"address": "a.example.net"},
                         "streamSettings": {"security": "tls", "tlsSettings": []}}]})",
      R"({"outbounds": [{"settings": {"address": "a.example.net"},
                         "streamSettings": {"network": "ws", "wsSettings": "h"}}]})",
      R"({"outbounds": [{"settings": {"address": "a.example.net"}}], "dns": {"hosts": []}})",
  };
  for (const char* text : cases) {
    J cfg = J::parse(text);
    EXPECT_THROW(pin(cfg), CoreConfigError) << text;
  }
}

TEST(PinningSystemResolver, LocalhostResolvesThroughTheSystem) {
  J cfg = J::parse(R"({"outbounds": [{"settings": {"vnext": [{"address": "localhost"}]}}]})");
  runSync(CoreConfig::pinServerAddresses(cfg, CoreConfig::systemLookup(), Cancel()));
  EXPECT_EQ(cfg["outbounds"][0]["settings"]["vnext"][0]["address"], "127.0.0.1");
  EXPECT_EQ(cfg["dns"]["hosts"]["localhost"], "127.0.0.1");
}

// ---------------------------------------------------------------- host set-up

TEST(SystemDnsRoutes, ResolverFilesGiveHostRoutesForUsableResolvers) {
  TempDir d;
  writeFile(d / "resolved.conf",
            "# upstream\nnameserver 192.168.1.1\nnameserver 2001:db8::53\n"
            "nameserver fe80::1%eth0\n  nameserver\t10.0.0.1 # lan\noptions edns0\n");
  writeFile(d / "resolv.conf",
            "nameserver 127.0.0.53\nnameserver 192.168.1.1\nnameserver 169.254.1.1\n"
            "nameserver not-an-address\nsearch lan\n#nameserver 9.9.9.9\nnameserver 2001:DB8:0::54");
  EXPECT_EQ(CoreConfig::systemDnsRoutes({d / "missing.conf", d / "resolved.conf", d / "resolv.conf"}),
            (std::vector<std::string>{"192.168.1.1/32", "2001:db8::53/128", "10.0.0.1/32",
                                      "2001:db8::54/128"}));
  EXPECT_TRUE(CoreConfig::systemDnsRoutes({d / "missing.conf"}).empty());

  // One enormous token is skipped like any other bad address, without
  // recursing once per character.
  writeFile(d / "long.conf", "nameserver " + std::string(200000, '1') + "\nnameserver 192.0.2.53\n");
  EXPECT_EQ(CoreConfig::systemDnsRoutes({d / "long.conf"}), (std::vector<std::string>{"192.0.2.53/32"}));
}

// The kernel's routing table as /proc/net/route prints it (fields padded
// with tabs and spaces, addresses in hexadecimal, host byte order).
constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string routeLine(const std::string& dev, const char* dest, const char* mask, const char* gw = "00000000") {
  return dev + "\t" + dest + "\t" + gw + "\t0003\t0\t0\t100\t" + mask + "\t0\t0\t0                                                                            \n";
}

TEST(RouteParsing, DefaultRouteDevicesFromTheKernelsTable) {
  struct Case {
    const char* what;
    std::string table;
    std::vector<std::string> devices;
  };
  const Case cases[] = {
      {"no routes at all", "", {}},
      {"only the header", kRouteHeader, {}},
      {"kernel order kept, other prefixes left out",
       std::string(kRouteHeader) + routeLine("KOVRA", "00000000", "00000000") +
           routeLine("wlp2s0", "00000000", "00000000", "0100A8C0") +
           routeLine("wlp2s0", "0000A8C0", "00FFFFFF") + routeLine("KOVRA", "00000000", "00000080") +
           routeLine("KOVRA", "00000080", "00000080"),
       {"KOVRA", "wlp2s0"}},
      // 0.0.0.0/1 has destination 0 but a mask: not a default route.
      {"half of the address space is no default route",
       std::string(kRouteHeader) + routeLine("tun0", "00000000", "00000080"), {}},
      {"an unreachable default has no interface",
       std::string(kRouteHeader) + routeLine("*", "00000000", "00000000") + routeLine("eth0", "00000000", "00000000"),
       {"eth0"}},
      {"a line cut short is passed over",
       std::string(kRouteHeader) + "eth1\t00000000\t00000000\t0003\n" + routeLine("eth0", "00000000", "00000000"),
       {"eth0"}},
      {"a long interface name is read whole",
       std::string(kRouteHeader) + routeLine("tun" + std::string(100000, 'x'), "00000000", "00000000"),
       {"tun" + std::string(100000, 'x')}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CoreConfig::defaultRouteDevices(c.table), c.devices) << c.what;
}

TEST(RouteParsing, PhysicalInterfaceAndForeignVpn) {
  using V = std::vector<std::string>;
  EXPECT_EQ(CoreConfig::physIfFromRoutes(V{"KOVRA", "wlp2s0"}, "KOVRA"), "wlp2s0");
  EXPECT_EQ(CoreConfig::physIfFromRoutes(V{"KOVRA", "wlp2s0"}, "KOVRA-2"), "KOVRA");
  EXPECT_EQ(CoreConfig::physIfFromRoutes(V{}, "KOVRA"), std::nullopt);
  EXPECT_EQ(CoreConfig::physIfFromRoutes(V{"KOVRA"}, "KOVRA"), std::nullopt);

  EXPECT_EQ(CoreConfig::foreignVpnFromRoutes(V{"wg0"}, "KOVRA"), "wg0");
  EXPECT_EQ(CoreConfig::foreignVpnFromRoutes(V{"wlp2s0", "tun0"}, "KOVRA"), "tun0");
  EXPECT_EQ(CoreConfig::foreignVpnFromRoutes(V{"KOVRA", "eth0"}, "KOVRA"), std::nullopt);
  // Our own name is skipped only for the name in use; a "wgtest" prefix counts.
  EXPECT_EQ(CoreConfig::foreignVpnFromRoutes(V{"wgtest"}, "KOVRA"), "wgtest");
  EXPECT_EQ(CoreConfig::foreignVpnFromRoutes(V{"mytun0"}, "KOVRA"), std::nullopt);
}

}  // namespace
}  // namespace kovra
