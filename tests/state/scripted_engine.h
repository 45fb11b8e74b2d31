// An engine whose answers each test scripts: it reports state maps the way
// the real engine does (a restart passes through "stopped" and
// "connecting"), records every call, and can hold pings and checks on a gate
// so that tests see what happens while they run.
#pragma once

#include <algorithm>
#include <coroutine>
#include <utility>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/async.h"
#include "fake_vpn.h"

namespace kovra::test {

// Each call is recorded before its first suspension, so a test can see it while its answer is
// still pending.
class ScriptedEngine : public FakeVpn {
 public:
  struct StartCall {
    std::string config, name;
    std::vector<std::string> fallbacks;
  };

  // ---- script
  std::deque<bool> startResults;  // default true when empty
  // Gets one group's configs, and its result is returned unchanged, even with too few values. When
  // unset, every config answers 100.
  std::function<std::vector<int>(const std::vector<std::string>&)> pingAnswer;
  bool pingFails = false;
  bool healthy = true;
  std::string country = "Германия";
  int ms = 42;
  nlohmann::ordered_json statsAnswer = {{"down", 10}, {"up", 5}, {"downTotal", 100}, {"upTotal", 50}};
  // While closed, pings and checks wait.
  void closeGate() { gateOpen_ = false; }
  // The list is emptied before the handles are scheduled, so a coroutine that waits again joins a
  // fresh list and is not resumed twice.
  void openGate() {
    gateOpen_ = true;
    for (auto h : std::exchange(waiting_, {})) resumeLater(h);
  }

  // ---- what happened
  std::vector<StartCall> starts;
  int stops = 0;
  std::vector<std::vector<std::string>> pings;
  // Calls held at the gate count as running. The maximum is a high-water mark for the engine's
  // whole life.
  int pingsRunning = 0, maxPingsRunning = 0;
  int checks = 0, checksRunning = 0, maxChecksRunning = 0;
  int statsCalls = 0;

  Task<bool> start(std::string config, std::string name, std::vector<std::string> fallbacks) override {
    starts.push_back({config, name, fallbacks});
    // A start from Stopped skips this report. On a restart it goes out before the name changes, so
    // it still carries the old server.
    if (status_.state != VpnState::Stopped) report(VpnState::Stopped);
    status_.server = name;
    report(VpnState::Connecting);
    co_await Yield{};
    bool ok = true;
    // One result is used up per start: with {false, false, true} the third start succeeds, and so
    // does every later one.
    if (!startResults.empty()) {
      ok = startResults.front();
      startResults.pop_front();
    }
    if (ok)
      report(VpnState::Connected);
    else
      report(VpnState::Error, "нет связи через " + name);
    co_return ok;
  }

  Task<void> stop() override {
    ++stops;
    co_await Yield{};
    report(VpnState::Stopped);
  }

  Task<nlohmann::ordered_json> stats() override {
    ++statsCalls;
    co_await Yield{};
    co_return statsAnswer;
  }

  Task<std::vector<int>> ping(std::vector<std::string> configs) override {
    pings.push_back(configs);
    ++pingsRunning;
    maxPingsRunning = std::max(maxPingsRunning, pingsRunning);
    co_await gate();
    // Lowered before the throw below, so a failing ping does not stay counted as running.
    --pingsRunning;
    if (pingFails) throw std::runtime_error("probe core did not start");
    if (pingAnswer) co_return pingAnswer(configs);
    co_return std::vector<int>(configs.size(), 100);
  }

  Task<nlohmann::ordered_json> checkConnection() override {
    ++checks;
    ++checksRunning;
    maxChecksRunning = std::max(maxChecksRunning, checksRunning);
    co_await gate();
    --checksRunning;
    if (!healthy) throw std::runtime_error("нет ответа через VPN");
    co_return nlohmann::ordered_json{{"ms", ms}, {"country", country}, {"code", ""}, {"ip", ""}};
  }

 private:
  struct GateAwaiter {
    ScriptedEngine& e;
    bool await_ready() const { return e.gateOpen_; }
    void await_suspend(std::coroutine_handle<> h) { e.waiting_.push_back(h); }
    void await_resume() const {}
  };
  Task<void> gate() {
    // Even with the gate open the caller is suspended once, so a ping or check does not finish
    // inside the call that began it.
    co_await Yield{};
    co_await GateAwaiter{*this};
  }

  bool gateOpen_ = true;
  std::vector<std::coroutine_handle<>> waiting_;
};

}  // namespace kovra::test
