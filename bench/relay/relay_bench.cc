// Time to a successful service call (Api::me) with the VPN off, when N of the
// API hosts take connections and never answer (a censor dropping packets),
// and a working relay through a cached server. The host list is the N silent
// hosts, then one host that refuses this program's own connections (none
// when N is 8, the list's maximum); through the relay every host answers.
// Each run starts the relay core afresh. Prints min / median / max per row;
// the goal is at most 10 s in every row.
//
// The relay's port (10855) is fixed; run it alone, or as root in a namespace:
//   unshare -n sh -c 'ip link set lo up && build/bench/relay/bench_relay [runs]'
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>

#include "async/async.h"
#include "fake_service/fake_service.h"
#include "fake_service/test_ca.h"
#include "platform/core_paths.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "service/api.h"
#include "service/api_hosts.h"
#include "service/boot.h"
#include "service/trust_context.h"
#include "standin/loopback_client.h"
#include "standin/standin_core.h"
#include "test_support.h"

using namespace kovra;
using Clk = std::chrono::steady_clock;
using J = nlohmann::ordered_json;

namespace {

double sec(Clk::duration d) { return std::chrono::duration<double>(d).count(); }

J serverEntry(const std::string& name, int port) {
  return {{"remarks", name},
          {"outbounds",
           J::array({{{"tag", "proxy"},
                      {"protocol", "vless"},
                      {"settings",
                       {{"vnext", J::array({{{"address", "127.0.0.1"},
                                             {"port", port},
                                             {"users", J::array({{{"id", "u"}}})}}})}}}},
                     {{"tag", "direct"}, {"protocol", "freedom"}}})}};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                    nullptr);
  // The refusing host's address is one more name in the certificate.
  test::TempDir caDir;
  const test::TestCa ca(caDir.path(), {"127.0.0.9"});
  test::TempHome home;
  test::ScopedEnv env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovra-bench-bus"}};
  test::TempDir coreDir, serverDir;
  test::installStandinCore(coreDir.path());
  CorePaths::setCoreDirForTest(coreDir.path());

  // The VPN server the relay leaves through: a stand-in core in another
  // process, so the service lets it in.
  J config = {{"log", {{"loglevel", "warning"}}},
              {"inbounds", {{{"tag", "in"}, {"listen", "127.0.0.1"}, {"port", test::freeTcpPort()}, {"protocol", "http"}}}},
              {"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}}};
  const int serverPort = config["inbounds"][0]["port"];
  test::StandinCore server(config, serverDir.path());
  if (!server.waitStarted()) {
    std::fprintf(stderr, "the stand-in VPN server did not start\n");
    return 1;
  }

  std::vector<std::string> silent;
  for (int i = 1; i <= 8; ++i) silent.push_back("127.0.0." + std::to_string(i));
  test::FakeService::Options o;
  o.addresses = silent;
  o.tls = std::make_pair(ca.certFile(), ca.keyFile());
  test::FakeService fake(o);
  fake.setSilentToOwnProcess(true);
  fake.setReply("GET", "/api/web/me", test::FakeReply::json(200, R"({"ok":true,"name":"bench"})"));
  // The last host, on the same port: refused when asked directly, as a
  // blocked address that answers with a reset; reached through the relay.
  test::FakeService::Options ro = o;
  ro.addresses = {"127.0.0.9"};
  ro.port = fake.port();
  test::FakeService refusing(ro);
  refusing.setRefuseOwnProcess(true);
  refusing.setReply("GET", "/api/web/me", test::FakeReply::json(200, R"({"ok":true,"name":"bench"})"));
  addTrustedRoots(ca.caPem());
  trustContext();

  std::printf("silent hosts | runs | min s | median s | max s | goal <= 10 s\n");
  bool allMet = true;
  for (int n : {0, 2, 4, 8}) {
    Settings s = Settings::defaults();
    s.apiHosts.assign(silent.begin(), silent.begin() + n);
    if (n < 8) s.apiHosts.push_back("127.0.0.9");
    s.apiPort = fake.port();
    s.hostsListUrl = fake.url("/hosts.json");
    std::vector<double> took;
    for (int r = 0; r < runs; ++r) {
      Settings::setForTest(s);
      resetApiHostsForTest();
      Boot::resetForTest();
      test::waitFor([] { return !test::portAccepts(Boot::kPort); });
      Prefs::i().setString("servers_cache", J::array({serverEntry("A", serverPort)}).dump());
      const auto t0 = Clk::now();
      try {
        runSync(Api::me(Cancel()));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%d silent hosts, run %d failed after %.1f s: %s\n", n, r + 1,
                     sec(Clk::now() - t0), e.what());
        return 1;
      }
      took.push_back(sec(Clk::now() - t0));
    }
    std::sort(took.begin(), took.end());
    const double med = took[took.size() / 2];
    allMet = allMet && took.back() <= 10.0;
    std::printf("%12d | %4d | %5.2f | %8.2f | %5.2f | %s\n", n, runs, took.front(), med, took.back(),
                took.back() <= 10.0 ? "met" : "MISSED");
  }
  Boot::resetForTest();
  return allMet ? 0 : 2;
}
