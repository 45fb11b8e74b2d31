// Connect time: DesktopVpn::start until "connected", both modes (proxy mode
// switches the desktop proxy of a GNOME desktop: the real settings store of
// this session, or a keyfile when GSETTINGS_BACKEND=keyfile), with the
// stand-in core and a loopback 204 endpoint. Also measured on their own: the
// core's start (launch to start line) and the probe's round trip, so that
// the program's own share = total - core start - probe round trip. Each
// figure is min / median / max over the runs (at least 7).
//
// The core's ports are fixed; run it alone, or as root in a namespace:
//   unshare -n sh -c 'ip link set lo up && build/bench/connect/bench_connect [runs]'
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "async/async.h"
#include "engine/desktop_vpn.h"
#include "engine/sys_proxy.h"
#include "platform/core_paths.h"
#include "platform/http_client.h"
#include "platform/settings.h"
#include "standin/loopback_origin.h"
#include "standin/standin_core.h"
#include "test_support.h"

using namespace kovra;
using Clk = std::chrono::steady_clock;

namespace {

double ms(Clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void print(const char* what, const std::vector<double>& v) {
  if (v.empty()) return;
  std::printf("%-36s %8.1f %8.1f %8.1f\n", what, *std::min_element(v.begin(), v.end()), median(v),
              *std::max_element(v.begin(), v.end()));
}

const char* kServer = R"({"outbounds": [{"tag": "direct", "protocol": "freedom"}]})";

Task<void> probeOnce(std::string url) {
  HttpClient c;
  auto r = co_await c.get(url, Cancel());
  co_await r.drain(Cancel());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(7, std::atoi(argv[1])) : 15;
  test::TempHome home;
  test::ScopedEnv env{{"XDG_CURRENT_DESKTOP", "GNOME"}};
  test::TempDir coreParent;
  const std::string coreDir = coreParent / "core";
  test::installStandinCore(coreDir);
  CorePaths::setCoreDirForTest(coreDir);
  test::LoopbackOrigin origin;
  test::LoopbackOrigin::Reply r204;
  r204.status = 204;
  origin.setReply("/generate_204", r204);
  Settings s = Settings::defaults();
  s.probeUrls = {origin.url("/generate_204"), origin.url("/generate_204")};
  Settings::setForTest(s);

  // The core alone: launch to start line.
  std::vector<double> coreStart;
  for (int i = 0; i < runs; ++i) {
    test::TempDir d;
    auto t0 = Clk::now();
    test::StandinCore core(nlohmann::ordered_json::parse(kServer), d.path(),
                           test::StandinCore::Options{coreDir + "/xray", "config.json", {}});
    if (!core.waitStarted()) {
      std::fprintf(stderr, "the stand-in core did not start\n");
      return 1;
    }
    coreStart.push_back(ms(Clk::now() - t0));
  }
  // The probe alone: one GET on a new client.
  std::vector<double> probe;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clk::now();
    runSync(probeOnce(origin.url("/generate_204")));
    probe.push_back(ms(Clk::now() - t0));
  }

  const char* backend = g_getenv("GSETTINGS_BACKEND");
  std::printf("runs per figure: %d; milliseconds; settings backend: %s\n", runs,
              backend ? backend : "the session's default");
  std::printf("%-36s %8s %8s %8s\n", "", "min", "median", "max");
  print("core start (launch to start line)", coreStart);
  print("probe round trip (new client)", probe);
  for (bool proxy : {false, true}) {
    DesktopVpn::i().useModeForThisRun(proxy);
    std::vector<double> total;
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clk::now();
      bool ok = runSync(DesktopVpn::i().start(kServer, "bench"));
      double t = ms(Clk::now() - t0);
      runSync(DesktopVpn::i().stop());
      if (!ok) {
        std::fprintf(stderr, "connect failed: %s\n", DesktopVpn::i().state().toJson().dump().c_str());
        return 1;
      }
      total.push_back(t);
    }
    std::vector<double> own;
    for (double t : total) own.push_back(t - median(coreStart) - median(probe));
    print(proxy ? "proxy: start -> connected" : "tunnel: start -> connected", total);
    print(proxy ? "proxy: program's own share" : "tunnel: program's own share", own);
  }
  return 0;
}
