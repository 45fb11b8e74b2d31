// How long one probe pass over 30 servers takes, against what it cannot beat,
// and how closely the probe reports a latency we injected.
//
// Setup: every server is a stand-in core playing the VPN server; the probe
// target is a loopback origin that answers HEAD /generate_204 after a fixed
// delay. The servers are probed the way the automatic choice does it, in
// overlapping calls of 3, so the admission rule lets 6 cores run at a time.
//
// Floor: ceil(30 / 6) waves, each needing at least one core start (launch
// until its port accepts, watched every millisecond so the figure does not
// depend on how often the prober looks) and three round trips (warm-up plus
// two timed exchanges). A wave of 6 cores started together is also shown:
// on a busy machine it takes longer than one core alone, and the floor does
// not allow for that.
//
//   build/bench/probe/probe_bench [delay ms = 40] [runs = 7, at least 7]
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
#include "platform/sockets.h"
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void print(const char* what, const std::vector<double>& v, const char* fmt = "%9.1f") {
  std::printf("%-34s", what);
  for (double x : {*std::min_element(v.begin(), v.end()), median(v), *std::max_element(v.begin(), v.end())})
    std::printf(fmt, x);
  std::printf("\n");
}

std::string serverConfig(int port) {
  return json{{"outbounds", json::array({{{"tag", "proxy"},
                                          {"protocol", "vless"},
                                          {"settings", {{"vnext", json::array({{{"address", "127.0.0.1"},
                                                                                {"port", port}}})}}}}})}}
      .dump();
}

// `count` probe cores launched together, until every port accepts.
Task<double> coresStart(std::string exe, std::string dir, std::string config, int count) {
  std::vector<int> ports;
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    ports.push_back(Sockets::freePort());
    files.push_back(dir + "/start" + std::to_string(i) + ".json");
    test::writeFile(files.back(), Prober::pingConfig(config, ports.back(), std::nullopt).dump());
  }
  auto t0 = Clk::now();
  std::vector<Process> cores;
  for (const auto& f : files) cores.push_back(Process::start({exe, "run", "-c", f}, {}));
  Cancel cancel;
  for (int port : ports) {
    auto waiting = Sockets::waitForPort(port, 20000, Ms(1), cancel);
    if (!co_await waiting) std::fprintf(stderr, "a probe core did not open its port\n");
  }
  double ms = msSince(t0);
  for (auto& core : cores) core.kill();
  for (auto& core : cores) co_await core.wait(cancel);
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
  const int runs = std::max(7, argc > 2 ? std::atoi(argv[2]) : 7);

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

  std::vector<double> starts, waveStarts;
  for (int i = 0; i < runs; ++i) starts.push_back(runSync(coresStart(exe, home.path(), configs[0], 1)));
  for (int i = 0; i < runs; ++i)
    waveStarts.push_back(runSync(coresStart(exe, home.path(), configs[0], Prober::kMaxCores)));
  const double coreStart = median(starts);
  const int waves = (kServers + Prober::kMaxCores - 1) / Prober::kMaxCores;
  const double floor = waves * (coreStart + 3.0 * delay);
  const double waveFloor = waves * (median(waveStarts) + 3.0 * delay);

  Prober prober(Prober::Env{
      [&] { return home.path() + "/data"; },
      [&] { return coreDir; },
      [&] { return exe; },
      [] { return false; },
      {}, {}, {}});

  std::printf("probe pass: %d servers in calls of %d, target delay %d ms, %d runs\n", kServers, kBatch, delay,
              runs);
  std::printf("floor = %d waves x (core start %.1f + 3 x %d ms) = %.0f ms\n", waves, coreStart, delay, floor);
  std::printf("floor with 6 cores starting together = %d waves x (%.1f + 3 x %d ms) = %.0f ms\n", waves,
              median(waveStarts), delay, waveFloor);
  std::vector<double> took, ratio, waveRatio, error;
  int unanswered = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clk::now();
    auto result = runSync(pass(prober, configs));
    double ms = msSince(t0);
    took.push_back(ms);
    ratio.push_back(ms / floor);
    waveRatio.push_back(ms / waveFloor);
    int worst = 0;
    for (int v : result) {
      if (v >= Prober::kNoAnswer) unanswered++;
      else worst = std::max(worst, std::abs(v - delay));
    }
    error.push_back(worst);
    // The rounds must not overlap: the previous pass's cores end and its
    // files go a second after it.
    test::waitFor([] { return Prober::pendingCleanUps() == 0; }, std::chrono::seconds(10));
  }
  std::printf("%-34s%9s%9s%9s\n", "", "min", "median", "max");
  print("core start, one core (ms)", starts);
  print("core start, 6 together (ms)", waveStarts);
  print("probe pass (ms)", took);
  print("probe pass / floor", ratio, "%9.2f");
  print("probe pass / floor, 6 together", waveRatio, "%9.2f");
  print("largest |measured - injected| (ms)", error, "%9.0f");
  std::printf("servers without an answer over all runs: %d\n", unanswered);
  return unanswered == 0 ? 0 : 1;
}
