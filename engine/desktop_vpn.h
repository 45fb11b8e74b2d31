// DesktopVpn: the program's engine. Starts the xray core with the
// configuration CoreConfig builds, decides when the connection is up, stops
// it, and publishes every change as a VpnStatus; it also owns the connection
// mode, the core's output buffer, and the engine's Prober and Traffic.
//
// There is one main core per process, so there is one DesktopVpn
// (DesktopVpn::i()). The rest of the program holds it as a Vpn; the
// operations below the Vpn ones are the engine's own steps, kept reachable
// for its tests, the benchmarks and the diagnostic tool.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/broadcast.h"
#include "async/cancel.h"
#include "async/task.h"
#include "engine/direct_apps.h"
#include "engine/prober.h"
#include "engine/traffic.h"
#include "engine/vpn.h"

namespace kovra {

class DesktopVpn final : public Vpn {
 public:
  // One started core (defined with the engine).
  struct Run;

  static DesktopVpn& i();
  // Forgets every piece of state (mode cache, TUN name, log, status,
  // listeners, test overrides). Only when no start or stop is in flight.
  static void resetForTest();

  DesktopVpn(const DesktopVpn&) = delete;
  DesktopVpn& operator=(const DesktopVpn&) = delete;

  // ---- Vpn

  // start(config, name) with the retry; `fallbacks` is not used.
  Task<bool> start(std::string config, std::string name,
                   std::vector<std::string> fallbacks) override;
  // stop(false).
  Task<void> stop() override;
  Broadcast<VpnStatus>& states() override;
  VpnStatus state() const override { return status_; }
  Task<void> recoverProxy() override;
  Task<Json> stats() override;
  Task<std::vector<int>> ping(std::vector<std::string> configs) override;
  Task<Json> checkConnection() override;
  Json deviceInfo() override;
  Task<void> switchMode(bool proxy) override;
  bool proxyMode() override;
  std::vector<std::string> directApps() override;
  void setDirectApps(const std::vector<std::string>& names) override;
  Task<std::vector<RunningApp>> runningApps() override;

  // ---- connection

  // Connects; true once connected, false with the reason in the status.
  // With `retry`, a core that complains of a taken TUN name or of something
  // "not functioning" gets one more try. Never throws.
  Task<bool> start(std::string config, std::string name, bool retry = true);
  // Disconnects and puts the desktop proxy back; a silent stop reports
  // nothing when already stopped. Never throws.
  Task<void> stop(bool silent);
  // Records a change and publishes it.
  void set(VpnState state, const std::string& error = "");

  // Is the internet reachable through the freshly started core?
  Task<bool> online();
  Task<bool> online(Cancel cancel);
  // The last complaint of the core, or a generic text for the exit `code`.
  std::string lastError(std::optional<int> code) const;
  // Ends stray cores; in tunnel mode names another VPN's interface that holds
  // a default route.
  // The pause for the ended processes to let go of ports and the TUN name
  // comes only when something was ended.
  Task<std::optional<std::string>> preflight(bool proxy);
  Task<std::optional<std::string>> preflight(bool proxy, Cancel cancel);

  // ---- configuration

  // The configuration for `config` (server JSON text) in proxy or tunnel
  // mode, with the current TUN name, debug flag, bypass list and resolver
  // routes. Throws CoreConfigError for an unusable server configuration.
  nlohmann::ordered_json coreConfig(const std::string& config, bool proxy);
  // Resolves the server host names and writes the addresses in (tunnel mode).
  Task<void> pinServerAddresses(nlohmann::ordered_json& config);
  Task<void> pinServerAddresses(nlohmann::ordered_json& config, Cancel cancel);
  std::vector<std::string> systemDnsRoutes() const;
  // The interface of the IPv4 default route other than our TUN; never fails.
  Task<std::optional<std::string>> detectPhysIf();
  Task<std::optional<std::string>> detectPhysIf(Cancel cancel);
  static nlohmann::ordered_json pingConfig(const std::string& config, int port,
                                           const std::optional<std::string>& iface);
  // deviceInfo() for this status, mode and output (only its last 40 lines
  // are kept).
  static Json deviceInfoOf(const VpnStatus& status, bool proxyMode,
                           const std::vector<std::string>& log);

  // ---- mode

  // The mode file, uncached: true when it says "proxy".
  static bool readMode();
  void writeMode(bool proxy);
  // Uses `proxy` as the mode of this run without touching the mode file (the
  // diagnostic tool connects in the mode it is told).
  void useModeForThisRun(bool proxy);

  // ---- places and switches

  static std::string dataDir();
  static std::string coreDir();
  static std::string xrayExe();
  static std::string modeFile();
  static std::string appsFile();
  static bool debug();

  // ---- what the other parts of the engine read

  // The core's latest output lines (at most 201), oldest first.
  std::vector<std::string> logLines() const;
  // TUN name for the next tunnel-mode start ("KOVRA" or "KOVRA-2").
  const std::string& ifName() const { return ifName_; }
  // Physical interface found at the last tunnel-mode start (or by a probe).
  const std::optional<std::string>& physIf() const { return physIf_; }
  // True while a main core process is ours (started and not stopped).
  bool coreRunning() const { return process_ != nullptr; }
  Prober& prober() { return prober_; }
  Traffic& traffic() { return traffic_; }

  // ---- tests

  // Resolver files read by systemDnsRoutes.
  void setResolverFilesForTest(std::vector<std::string> files);
  // Called with the step's name ("preflight", "interface", "pinning",
  // "core", "online", "proxy") just before start() awaits it.
  void setStepHookForTest(std::function<void(const std::string& step)> hook);

 private:
  DesktopVpn();
  void onLine(Run& run, const std::string& line);
  void onExit(Run& run, int code);
  void reset();
  // The body of stop(): ends the core and puts the proxy back; reports
  // "stopped" only while no newer start or stop has begun since `epoch`.
  Task<void> halt(bool silent, std::uint64_t epoch);

  std::shared_ptr<Run> process_;  // the running main core
  const Run* latest_ = nullptr;   // the core whose output fills log_
  VpnStatus status_;
  std::string ifName_ = "KOVRA";
  std::optional<std::string> physIf_;
  std::optional<bool> modeCache_;
  std::deque<std::string> log_;
  std::unique_ptr<Broadcast<VpnStatus>> states_;
  std::vector<std::string> resolverFiles_;
  std::function<void(const std::string&)> stepHook_;
  void step(const char* name) {
    if (stepHook_) stepHook_(name);
  }
  Prober prober_;
  Traffic traffic_;
  Cancel token_;  // the engine lives as long as the process; never cancelled
  // Every start and stop takes a new epoch; a start whose epoch has passed
  // gives up at its next step and leaves the state to the newer one.
  std::uint64_t epoch_ = 0;
  CancelSource startCancel_;  // cancelled by the next start or stop
};

}  // namespace kovra
