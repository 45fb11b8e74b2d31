// Device: how this installation describes itself — the device id and model
// sent to the service, the machine's kernel for support reports, and the
// program's own version for the service and the update check.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/version.h"

namespace kovra {

class Device {
 public:
  static constexpr const char* kVersion = KOVRA_VERSION;
  static constexpr int kBuild = KOVRA_BUILD_NUMBER;
  static constexpr const char* kAbi = "linux";

  // The machine id, trimmed; "unknown" when it cannot be read.
  static std::string deviceId(const std::string& machineIdFile = "/etc/machine-id");

  // "Debian 12", "Ubuntu 24.04", "Arch"…: the distribution's name without
  // "GNU/Linux" / "Linux", then its version; "" when the file cannot be read.
  static std::string deviceModel(const std::string& osReleaseFile = "/etc/os-release");
  static std::string modelFromOsRelease(const std::string& text);

  // {"version", "build", "abi", "cacheDir"}.
  static nlohmann::ordered_json appInfo();

  // "Linux <sysname> <release> <version>" from uname.
  static std::string kernelModel();
};

}  // namespace kovra
