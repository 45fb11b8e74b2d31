// How long one probe pass over 30 servers takes, against what it cannot beat,
// and how closely the probe reports a latency we injected.
//
// Setup: every server is a stand-in core playing the VPN server; the probe
// target is a loopback origin that answers HEAD /generate_204 after a fixed
// delay. The servers are probed the way the automatic choice does it, in
// overlapping calls of 3, so the admission rule lets 6 cores run at a time.
//
// Floor: ceil(30 / 6) waves, each needing at least one core start (until its
// port accepts) and three round trips (warm-up plus two timed exchanges).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "async/async.h"
#include "engine/prober.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "standin/loopback_origin.h"
#include "standin/standin_core.h"
#include "test_support.h"

using namespace kovra;
using json = nlohmann::ordered_json;
using Clk = std::chrono::steady_clock;

namespace {

constexpr int kServers = 30;
constexpr int kBatch = 3;

double msSince(Clk::time_point t) {
  return std::chrono::duration<double, std::milli>(Clk::now() - t).count();
}

std::string serverConfig(int port) {
  return json{{"outbounds", json::array({{{"tag", "proxy"},
                                          {"protocol", "vless"},
                                          {"settings", {{"vnext", json::array({{{"address", "127.0.0.1"},
                                                                                {"port", port}}})}}}}})}}
      .dump();
}

// Start of one probe core until its port accepts, as the prober sees it.
Task<double> oneCoreStart(std::string exe, std::string dir, std::string config) {
  int port = co_await Prober::freePort();
  std::string file = dir + "/start.json";
  test::writeFile(file, Prober::pingConfig(config, port, std::nullopt).dump());
  auto t0 = Clk::now();
  auto core = Process::start({exe, "run", "-c", file}, {});
  Cancel cancel;
  co_await Prober::waitPort(port, cancel);
  double ms = msSince(t0);
  core.kill();
  co_await core.wait(cancel);
  co_return ms;
}

Task<std::vector<int>> pass(Prober& prober, std::vector<std::string> configs) {
  CancelSource group;
  std::vector<Task<std::vector<int>>> calls;
  for (std::size_t i = 0; i < configs.size(); i += kBatch) {
    std::vector<std::string> batch(configs.begin() + static_cast<long>(i),
                                   configs.begin() + static_cast<long>(std::min(configs.size(), i + kBatch)));
    calls.push_back(prober.ping(std::move(batch), group.token()));
  }
  auto results = co_await whenAll(std::move(calls), group);
  std::vector<int> all;
  for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
  co_return all;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int delay = argc > 1 ? std::atoi(argv[1]) : 40;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  test::TempDir home;
  const std::string coreDir = home / "core";
  const std::string exe = test::installStandinCore(coreDir);

  test::LoopbackOrigin target;
  test::LoopbackOrigin::Reply reply;
  reply.status = 204;
  reply.delay = std::chrono::milliseconds(delay);
  target.setReply("/generate_204", reply);
  Settings s = Settings::defaults();
  s.latencyProbeHost = "127.0.0.1";
  s.latencyProbePort = target.port();
  Settings::setForTest(s);

  // One VPN server per probed server, as in real life.
  std::vector<std::unique_ptr<test::TempDir>> dirs;
  std::vector<std::unique_ptr<test::StandinCore>> servers;
  std::vector<std::string> configs;
  for (int i = 0; i < kServers; ++i) {
    int port = test::freeTcpPort();
    json cfg = {{"inbounds", json::array({{{"tag", "in"}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", "http"}}})},
                {"outbounds", json::array({{{"tag", "direct"}, {"protocol", "freedom"}}})}};
    dirs.push_back(std::make_unique<test::TempDir>());
    servers.push_back(std::make_unique<test::StandinCore>(cfg, dirs.back()->path()));
    configs.push_back(serverConfig(port));
  }
  for (auto& srv : servers)
    if (!srv->waitStarted()) {
      std::fprintf(stderr, "a server core did not start\n");
      return 1;
    }

  std::vector<double> starts;
  for (int i = 0; i < 5; ++i) starts.push_back(runSync(oneCoreStart(exe, home.path(), configs[0])));
  std::sort(starts.begin(), starts.end());
  const double coreStart = starts[starts.size() / 2];
  const int waves = (kServers + Prober::kMaxCores - 1) / Prober::kMaxCores;
  const double floor = waves * (coreStart + 3.0 * delay);

  Prober prober(Prober::Env{
      [&] { return home.path() + "/data"; },
      [&] { return coreDir; },
      [&] { return exe; },
      [] { return false; },
      {}, {}, {}});

  std::printf("probe pass: %d servers in calls of %d, target delay %d ms\n", kServers, kBatch, delay);
  std::printf("core start (median of 5): %.1f ms; floor = %d waves x (core start + 3 x %d ms) = %.0f ms\n",
              coreStart, waves, delay, floor);
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clk::now();
    auto result = runSync(pass(prober, configs));
    double took = msSince(t0);
    int worst = 0, unanswered = 0;
    for (int ms : result) {
      if (ms >= Prober::kNoAnswer) unanswered++;
      else worst = std::max(worst, std::abs(ms - delay));
    }
    std::printf("round %d: %.0f ms (%.2f x floor); largest |measured - injected| %d ms; no answer %d\n", r + 1,
                took, took / floor, worst, unanswered);
    // Let the previous pass's clean-up (1 s later) finish so the rounds
    // don't overlap.
    test::waitFor([] { return false; }, std::chrono::milliseconds(1200));
  }
  return 0;
}
