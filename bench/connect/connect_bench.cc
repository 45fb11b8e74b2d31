// Connect time: DesktopVpn::start until "connected", both modes (proxy mode
// switches the desktop proxy of a GNOME desktop: the real settings store of
// this session, or a keyfile when GSETTINGS_BACKEND=keyfile), with the
// stand-in core and a loopback 204 endpoint.
//
// Every run is split at the engine's steps (its step hook): the core's start
// (launched until its start line) and the check that the internet answers
// through it are not the program's; the rest is its own share, shown whole
// and step by step. Each figure is min / median / max over the runs (at
// least 7). Goals: own share <= 30 ms in both modes.
//
// The desktop's real settings store is reached through a session bus of the
// bench's own, started with the bench's private home: the settings service
// it starts writes there, so a bench that is killed half-way never leaves the
// proxy of the user who ran it switched on.
//
// The core's ports are fixed; run it alone, or as root in a namespace:
//   unshare -n sh -c 'ip link set lo up && build/bench/connect/bench_connect [runs]'
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/async.h"
#include "engine/desktop_vpn.h"
#include "engine/sys_proxy.h"
#include "platform/core_paths.h"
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

void print(const std::string& what, const std::vector<double>& v) {
  if (v.empty()) return;
  std::printf("%-40s %8.1f %8.1f %8.1f\n", what.c_str(), *std::min_element(v.begin(), v.end()), median(v),
              *std::max_element(v.begin(), v.end()));
}

// The moments of one start, at each step the engine announces.
struct Steps {
  std::vector<std::pair<std::string, Clk::time_point>> at;
  double between(const std::string& from, const std::string& to, Clk::time_point end) const {
    auto find = [&](const std::string& name) {
      for (const auto& [n, t] : at)
        if (n == name) return std::optional<Clk::time_point>(t);
      return std::optional<Clk::time_point>();
    };
    auto a = find(from);
    if (!a) return 0;
    auto b = to.empty() ? std::optional<Clk::time_point>() : find(to);
    return ms((b ? *b : end) - *a);
  }
};

const char* kServer = R"({"outbounds": [{"tag": "direct", "protocol": "freedom"}]})";

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = argc > 1 ? std::max(7, std::atoi(argv[1])) : 15;
  test::TempHome home;
  test::ScopedEnv env{{"XDG_CURRENT_DESKTOP", "GNOME"}};
  const char* backend = g_getenv("GSETTINGS_BACKEND");
  std::optional<test::PrivateBus> bus;
  if (!backend || !g_str_equal(backend, "keyfile")) bus.emplace();  // after the home: the bus inherits it
  // The settings store's shared connection ends the process when its bus
  // goes away; before the bench's own bus goes, that connection is told not to.
  struct QuietBusEnd {
    bool active;
    ~QuietBusEnd() {
      if (!active) return;
      if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(c, FALSE);
        g_object_unref(c);
      }
    }
  } quietBusEnd{bus.has_value()};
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

  Steps steps;
  DesktopVpn::i().setStepHookForTest([&steps](const std::string& step) { steps.at.emplace_back(step, Clk::now()); });

  std::printf("runs per figure: %d; milliseconds; settings backend: %s\n", runs,
              backend ? backend : "the default (dconf on a private bus)");
  std::printf("%-40s %8s %8s %8s\n", "", "min", "median", "max");
  for (bool proxy : {false, true}) {
    DesktopVpn::i().useModeForThisRun(proxy);
    const std::string mode = proxy ? "proxy: " : "tunnel: ";
    std::vector<double> total, core, online, own;
    std::map<std::string, std::vector<double>> ownSteps;
    const std::vector<std::string> order = proxy
        ? std::vector<std::string>{"start", "preflight", "core", "online", "proxy"}
        : std::vector<std::string>{"start", "preflight", "interface", "pinning", "core", "online"};
    for (int i = 0; i < runs; ++i) {
      steps.at.clear();
      auto t0 = Clk::now();
      steps.at.emplace_back("start", t0);
      bool ok = runSync(DesktopVpn::i().start(kServer, "bench"));
      auto end = Clk::now();
      runSync(DesktopVpn::i().stop());
      if (!ok) {
        std::fprintf(stderr, "connect failed: %s\n", DesktopVpn::i().state().toJson().dump().c_str());
        return 1;
      }
      const double t = ms(end - t0);
      const double c = steps.between("core", "online", end);
      const double o = steps.between("online", proxy ? "proxy" : "", end);
      total.push_back(t);
      core.push_back(c);
      online.push_back(o);
      own.push_back(t - c - o);
      // The own share step by step: from each step to the next one.
      for (std::size_t k = 0; k < order.size(); ++k) {
        if (order[k] == "core" || order[k] == "online") continue;
        const std::string next = k + 1 < order.size() ? order[k + 1] : "";
        ownSteps[order[k]].push_back(steps.between(order[k], next, end));
      }
    }
    print(mode + "start -> connected", total);
    print(mode + "core start (launch to start line)", core);
    print(mode + "internet check through the core", online);
    print(mode + "program's own share", own);
    for (const auto& name : order)
      if (ownSteps.count(name)) print("  " + mode + "from " + name, ownSteps[name]);
  }
  return 0;
}
