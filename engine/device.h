// Device: how this installation and its engine describe themselves — the
// device id and model sent to the service, the diagnostics snapshot of
// support reports, and the program's own version for the update check.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra {

class Device {
 public:
  static constexpr const char* kVersion = "0.9.12";
  static constexpr int kBuild = 35;
  static constexpr const char* kAbi = "linux";

  // The machine id, trimmed; "unknown" when it cannot be read.
  static std::string deviceId(const std::string& machineIdFile = "/etc/machine-id");

  // "Debian 12", "Ubuntu 24.04", "Arch"…: the distribution's name without
  // "GNU/Linux" / "Linux", then its version; "" when the file cannot be read.
  static std::string deviceModel(const std::string& osReleaseFile = "/etc/os-release");
  static std::string modelFromOsRelease(const std::string& text);

  // What the engine reports about itself for deviceInfo.
  struct EngineSnapshot {
    std::string state;
    std::string server;
    std::string error;
    bool proxyMode = false;
    std::vector<std::string> log;  // the core's output, oldest first
  };

  // {"model", "network", "state", "vpn_mode", "server", "error", "log"};
  // "log" holds the last 40 lines of the core's output.
  static nlohmann::ordered_json deviceInfo(const EngineSnapshot& engine);

  // {"version", "build", "abi", "cacheDir"}.
  static nlohmann::ordered_json appInfo();

  // "Linux <sysname> <release> <version>" from uname.
  static std::string kernelModel();
};

}  // namespace kovra
