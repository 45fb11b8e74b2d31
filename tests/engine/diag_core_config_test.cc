// kovra-diag core-config over real-world server configurations: every
// protocol, transport and security the service hands out comes back with
// exactly the program's inbounds, metrics, stats, policy, routing, DNS and
// log members, and the server's own outbound untouched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace kovra {
namespace {

using J = nlohmann::ordered_json;

// Feeds made-up server configurations to the kovra-diag program and checks the JSON it prints.
// outbound() builds the server's own entry, serverConfig() wraps it in a full configuration whose
// other sections differ from the program's, and diag() runs the command on a file holding the
// result. The fixture supplies a temporary directory for those files and skips the tests when the
// program has not been built. Between them the tests cover what is replaced or kept, when an
// address is pinned, and how unusable input is reported.
J outbound(const std::string& protocol, const std::string& network, const std::string& security) {
  J ob = J::object();
  ob["tag"] = "proxy";
  ob["protocol"] = protocol;
  const J user = {{"id", "2f2c1b6e-1111-4a4a-9b9b-5d5d5d5d5d5d"}, {"encryption", "none"}};
  // vless and vmess list their server under "vnext" with its users; trojan and shadowsocks list it
  // under "servers" with a password. Anything else, here hysteria, falls to the last branch, where
  // address and port sit directly in the settings.
  if (protocol == "vless" || protocol == "vmess")
    ob["settings"] = {{"vnext", {{{"address", "srv.example.net"}, {"port", 443}, {"users", {user}}}}}};
  else if (protocol == "trojan")
    ob["settings"] = {{"servers", {{{"address", "srv.example.net"}, {"port", 443}, {"password", "p"}}}}};
  else if (protocol == "shadowsocks")
    ob["settings"] = {{"servers", {{{"address", "203.0.113.9"}, {"port", 8388},
                                    {"method", "2022-blake3-aes-128-gcm"}, {"password", "k"}}}}};
  else
    ob["settings"] = {{"address", "srv.example.net"}, {"port", 8443}, {"version", 2}};
  J stream = {{"network", network}, {"security", security}};
  if (security == "tls") stream["tlsSettings"] = {{"serverName", "srv.example.net"}, {"alpn", {"h2"}}};
  if (security == "reality")
    stream["realitySettings"] = {{"serverName", "www.microsoft.com"}, {"publicKey", "pk"},
                                 {"shortId", "ab"}, {"fingerprint", "chrome"}};
  // "tcp" matches none of these, so its stream settings carry only the network, the security and
  // that security's own block.
  if (network == "ws") stream["wsSettings"] = {{"path", "/ws"}};
  if (network == "grpc") stream["grpcSettings"] = {{"serviceName", "svc"}};
  if (network == "xhttp") stream["xhttpSettings"] = {{"path", "/x"}, {"mode", "auto"}};
  ob["streamSettings"] = stream;
  return ob;
}

// The values are chosen so that a leftover shows: log level "info", a false uplink flag, a metrics
// tag "old", a stats member "x" and inbounds with tags the program does not use. The
// "geoip:private" rule, the DNS server and the api section are there to be found again in the
// output.
J serverConfig(const J& ob) {
  return {{"log", {{"loglevel", "info"}}},
          {"api", {{"tag", "api"}, {"services", {"StatsService"}}}},
          {"inbounds", {{{"tag", "socks"}, {"port", 10808}, {"protocol", "socks"}},
                        {{"tag", "metrics_in"}, {"port", 11111}, {"protocol", "dokodemo-door"}}}},
          {"outbounds", {ob, {{"tag", "direct"}, {"protocol", "freedom"}}}},
          {"routing", {{"rules", {{{"type", "field"}, {"inboundTag", {"metrics_in"}},
                                   {"outboundTag", "api"}},
                                  {{"type", "field"}, {"ip", {"geoip:private"}},
                                   {"outboundTag", "direct"}}}}}},
          {"dns", {{"servers", {"1.1.1.1"}}}},
          {"policy", {{"system", {{"statsOutboundUplink", false}}}}},
          {"stats", {{"x", 1}}},
          {"metrics", {{"tag", "old"}}}};
}

// Puts the arguments after the "core-config" subcommand and hands back the exit status and error
// text to callers that ask for them.
J diag(const std::vector<std::string>& args, int* status = nullptr, std::string* err = nullptr) {
  std::vector<std::string> argv = {test::buildDir() + "/kovra-diag", "core-config"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  int s = test::runCommand(argv, &out, err);
  if (status) *status = s;
  // Output is parsed only after status 0. A failed run gives a null value, which is why callers
  // check is_object() or the status.
  return s == 0 ? J::parse(out) : J();
}

class DiagCoreConfig : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so a build without the tool does not
  // count as a failure.
  void SetUp() override {
    if (!test::fileExists(test::buildDir() + "/kovra-diag")) GTEST_SKIP() << "kovra-diag is not built";
  }
  test::TempHome home;
  test::TempDir dir;
};

TEST_F(DiagCoreConfig, EveryKindOfServerGetsExactlyTheProgramsSections) {
  int n = 0;
  for (const char* protocol : {"vless", "vmess", "trojan", "shadowsocks", "hysteria"})
    for (const char* network : {"tcp", "ws", "grpc", "xhttp"})
      for (const char* security : {"tls", "reality"})
        for (bool proxy : {false, true}) {
          const J ob = outbound(protocol, network, security);
          const std::string file = dir / ("s" + std::to_string(n++) + ".json");
          test::writeFile(file, serverConfig(ob).dump());
          // Pinning would rewrite the server's address, and the outbound could then not be
          // compared whole with the one put in.
          std::vector<std::string> args = {"--no-pin", file};
          if (proxy) args.insert(args.begin(), "--proxy");
          const std::string what = std::string(protocol) + "/" + network + "/" + security +
                                   (proxy ? " proxy" : " tunnel");
          J c = diag(args);
          // Stops the test at the first failed run, before the null result is indexed.
          ASSERT_TRUE(c.is_object()) << what;
          std::vector<std::string> tags;
          for (const auto& in : c["inbounds"]) tags.push_back(in["tag"]);
          EXPECT_EQ(tags, (proxy ? std::vector<std::string>{"sysproxy", "check"}
                                 : std::vector<std::string>{"tun", "check"}))
              << what;
          EXPECT_EQ(c["metrics"].dump(), R"({"tag":"metrics_out","listen":"127.0.0.1:10856"})");
          EXPECT_EQ(c["stats"].dump(), "{}");
          EXPECT_EQ(c["policy"]["system"].dump(),
                    R"({"statsOutboundUplink":true,"statsOutboundDownlink":true})");
          EXPECT_EQ(c["outbounds"][0], ob) << what;
          // Two outbounds go in, the server and "direct". Proxy mode leaves it at two, tunnel mode
          // adds a third.
          EXPECT_EQ(c["outbounds"].size(), proxy ? 2u : 3u) << what;
          const J& rules = c["routing"]["rules"];
          // Must be an ASSERT: back() on an empty array is undefined. In proxy mode only the
          // "geoip:private" rule is left of the two that went in; in tunnel mode one more rule
          // stands before it.
          ASSERT_EQ(rules.size(), proxy ? 1u : 2u) << what;
          EXPECT_EQ(rules.back()["ip"][0], "geoip:private");
          // The server's own DNS list survives and gains the query strategy.
          EXPECT_EQ(c["dns"].dump(), R"({"servers":["1.1.1.1"],"queryStrategy":"UseIPv4"})");
          EXPECT_EQ(c["log"].dump(), R"({"loglevel":"warning"})");
          EXPECT_EQ(c["api"]["tag"], "api");  // not ours: passed through
        }
}

TEST_F(DiagCoreConfig, TunnelModePinsAddressesUnlessTold) {
  J ob = outbound("vless", "ws", "tls");
  // A name whose address is known beforehand, so the pinned result can be written down as
  // 127.0.0.1.
  ob["settings"]["vnext"][0]["address"] = "localhost";
  test::writeFile(dir / "s.json", serverConfig(ob).dump());
  J pinned = diag({dir / "s.json"});
  EXPECT_EQ(pinned["outbounds"][0]["settings"]["vnext"][0]["address"], "127.0.0.1");
  // With the address replaced by a number, the name has to live on elsewhere. The input's
  // wsSettings held only a path, so this host was added during pinning.
  EXPECT_EQ(pinned["outbounds"][0]["streamSettings"]["wsSettings"]["host"], "localhost");
  EXPECT_EQ(pinned["dns"]["hosts"]["localhost"], "127.0.0.1");
  J unpinned = diag({"--no-pin", dir / "s.json"});
  EXPECT_EQ(unpinned["outbounds"][0]["settings"]["vnext"][0]["address"], "localhost");
  // No --no-pin here: proxy mode by itself leaves the name in place.
  J proxy = diag({"--proxy", dir / "s.json"});
  EXPECT_EQ(proxy["outbounds"][0]["settings"]["vnext"][0]["address"], "localhost");
}

TEST_F(DiagCoreConfig, BadFileIsOneLineAndStatusOne) {
  // Three ways to be unusable: text that does not parse, valid JSON that is not an object, and an
  // object whose "outbounds" is not a list.
  for (const char* text : {"not json", "[1]", R"({"outbounds": {}})"}) {
    test::writeFile(dir / "bad.json", text);
    int status = 0;
    std::string err;
    diag({dir / "bad.json"}, &status, &err);
    EXPECT_EQ(status, 1) << text;
    // Exactly one newline means one complete line of error text, with no dump or trace after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  int status = 0;
  diag({dir / "missing.json"}, &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace kovra
