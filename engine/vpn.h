// Vpn: how the rest of the program reaches the engine. Each operation
// forwards to the part of the engine that owns it; none of them throws except
// checkConnection, whose failure is the answer ("нет ответа через VPN").
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/broadcast.h"
#include "async/task.h"

namespace kovra {

class Vpn {
 public:
  using StateMap = nlohmann::ordered_json;

  // Connects to the server configuration `config` (JSON text) named `name`,
  // with the single retry. `fallbacks` (other servers' configurations) is
  // accepted for the caller's convenience; fail-over is the Store's job.
  static Task<bool> start(std::string config, std::string name,
                          std::vector<std::string> fallbacks = {});
  static Task<void> stop();
  static Broadcast<StateMap>& states();
  static StateMap state();

  // {"down", "up", "downTotal", "upTotal"}, zeros when no sample was taken.
  static Task<nlohmann::ordered_json> stats();
  // One latency per configuration; 10000 = no answer.
  static Task<std::vector<int>> ping(std::vector<std::string> configs);
  // {"ms", "country", "code", "ip"} through the running core.
  static Task<nlohmann::ordered_json> checkConnection();

  static Task<std::string> deviceId();
  static Task<std::string> deviceModel();
  static Task<nlohmann::ordered_json> deviceInfo();
  static Task<nlohmann::ordered_json> appInfo();
};

}  // namespace kovra
