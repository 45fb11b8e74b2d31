// DesktopVpn: the main VPN connection. Starts the xray core with the
// configuration CoreConfig builds, decides when the connection is up, stops
// it, and publishes every change as a state map:
//   {"state": "stopped"|"connecting"|"connected"|"error",
//    "error": text, "server": name, "since": ms since the epoch or 0}
//
// There is one main core per process, so all of this is process-wide state
// behind static functions. Other subsystems go through the Vpn facade; a few
// screens call the mode and bypass-list functions here directly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/broadcast.h"
#include "async/cancel.h"
#include "async/task.h"
#include "engine/direct_apps.h"

namespace kovra {

class DesktopVpn {
 public:
  using StateMap = nlohmann::ordered_json;

  // ---- configuration (stateless apart from the traffic baseline reset)

  // The configuration for `config` (server JSON text) in proxy or tunnel
  // mode, with the current TUN name, debug flag, bypass list and resolver
  // routes. Throws CoreConfigError for an unusable server configuration.
  static nlohmann::ordered_json coreConfig(const std::string& config, bool proxy);
  // Resolves the server host names and writes the addresses in (tunnel mode).
  static Task<void> pinServerAddresses(nlohmann::ordered_json& config);
  static std::vector<std::string> systemDnsRoutes();
  // The interface of the IPv4 default route other than our TUN; never fails.
  static Task<std::optional<std::string>> detectPhysIf();

  // ---- connection

  // Connects; true once connected, false with the reason in the state map.
  // Never throws.
  static Task<bool> start(std::string config, std::string name, bool retry = true);
  // Disconnects and puts the desktop proxy back. Never throws.
  static Task<void> stop(bool silent = false);

  static StateMap stateMap();
  static Broadcast<StateMap>& states();
  static void set(const std::string& state, const std::string& error = "");
  static std::string state();

  // Is the internet reachable through the freshly started core?
  static Task<bool> online();
  // The last complaint of the core, or a generic text for the exit `code`.
  static std::string lastError(std::optional<int> code);
  // Ends stray cores; in tunnel mode names another VPN's interface that holds
  // a default route.
  static Task<std::optional<std::string>> preflight(bool proxy);

  // ---- mode

  static Task<void> switchMode(bool proxy);
  static bool readMode();
  static void writeMode(bool proxy);
  static bool proxyMode();
  // Uses `proxy` as the mode of this run without touching the mode file (the
  // diagnostic tool connects in the mode it is told).
  static void useModeForThisRun(bool proxy);

  // ---- places and switches

  static std::string dataDir();
  static std::string coreDir();
  static std::string xrayExe();
  static std::string modeFile();
  static bool debug();

  // ---- what the other parts of the engine read

  // The core's latest output lines (at most 201), oldest first.
  static std::vector<std::string> logLines();
  // TUN name for the next tunnel-mode start ("KOVRA" or "KOVRA-2").
  static std::string ifName();
  // Physical interface found at the last tunnel-mode start (or by a probe).
  static std::optional<std::string> physIf();
  static void setPhysIf(const std::string& name);
  // True while a main core process is ours (started and not stopped).
  static bool coreRunning();

  // ---- bypass list (kept by DirectApps in the data directory)

  static std::string appsFile();
  static std::vector<std::string> directApps();
  static void setDirectApps(const std::vector<std::string>& names);
  static Task<std::vector<RunningApp>> runningApps();

  // ---- latency, statistics, device (forwarded to Prober, Traffic, Device)

  static Task<std::vector<int>> ping(std::vector<std::string> configs);
  static nlohmann::ordered_json pingConfig(const std::string& config, int port,
                                           const std::optional<std::string>& iface);
  static Task<nlohmann::ordered_json> stats();
  static std::string deviceId();
  static nlohmann::ordered_json deviceInfo();

  // ---- tests

  // Forgets every piece of state (mode cache, TUN name, log, state).
  // Only when no start or stop is in flight.
  static void resetForTest();
  // Test executables do not live beside a core directory.
  static void setCoreDirForTest(std::string dir);
  // Resolver files read by systemDnsRoutes.
  static void setResolverFilesForTest(std::vector<std::string> files);
};

}  // namespace kovra
