// A Vpn for tests that need an engine without a core: it reports its status
// the way the real engine does (report()), connects at once, and answers the
// other operations harmlessly. Tests derive from it and script what they
// look at.
#pragma once

#include <string>
#include <vector>

#include "async/async.h"
#include "engine/vpn.h"

namespace kovra::test {

class FakeVpn : public Vpn {
 public:
  // Records a change and publishes it; since follows the real engine's rule
  // (kept while connected, 0 otherwise).
  void report(VpnState state, const std::string& error = "") {
    status_.state = state;
    status_.error = error;
    if (state == VpnState::Connected) {
      if (status_.since == 0) status_.since = Clock::get().epochMs();
    } else {
      status_.since = 0;
    }
    states_.add(status_);
  }
  void setServer(const std::string& name) { status_.server = name; }

  Task<bool> start(std::string, std::string name, std::vector<std::string>) override {
    if (status_.state != VpnState::Stopped) report(VpnState::Stopped);
    status_.server = name;
    report(VpnState::Connecting);
    report(VpnState::Connected);
    co_return true;
  }
  Task<void> stop() override {
    report(VpnState::Stopped);
    co_return;
  }
  Broadcast<VpnStatus>& states() override { return states_; }
  VpnStatus state() const override { return status_; }
  Task<void> recoverProxy() override { co_return; }

  Task<Json> stats() override { co_return Json{{"down", 0}, {"up", 0}, {"downTotal", 0}, {"upTotal", 0}}; }
  Task<std::vector<int>> ping(std::vector<std::string> configs) override {
    co_return std::vector<int>(configs.size(), 100);
  }
  Task<Json> checkConnection() override {
    co_return Json{{"ms", 42}, {"country", ""}, {"code", ""}, {"ip", ""}};
  }
  Json deviceInfo() override { return Json::object(); }

  Task<void> switchMode(bool proxy) override {
    if (proxy == proxy_) co_return;
    co_await stop();
    proxy_ = proxy;
  }
  bool proxyMode() override { return proxy_; }
  std::vector<std::string> directApps() override { return directApps_; }
  void setDirectApps(const std::vector<std::string>& names) override { directApps_ = names; }
  Task<std::vector<RunningApp>> runningApps() override { co_return std::vector<RunningApp>{}; }

 protected:
  VpnStatus status_;
  Broadcast<VpnStatus> states_;
  bool proxy_ = false;
  std::vector<std::string> directApps_;
};

}  // namespace kovra::test
