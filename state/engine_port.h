// EnginePort: the engine operations the Store uses, behind one interface so
// that the Store's decisions (ping groups, health checks, fail-over) can be
// driven by a scripted engine as well as by the real one.
//
// VpnEngine, the one the program uses, forwards to the Vpn facade.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/broadcast.h"
#include "async/task.h"

namespace kovra {

class EnginePort {
 public:
  using StateMap = nlohmann::ordered_json;
  virtual ~EnginePort() = default;

  // True when the engine accepted the server and connected.
  virtual Task<bool> start(std::string config, std::string name,
                           std::vector<std::string> fallbacks) = 0;
  virtual Task<void> stop() = 0;
  virtual Broadcast<StateMap>& states() = 0;
  virtual StateMap state() = 0;
  virtual Task<nlohmann::ordered_json> stats() = 0;
  virtual Task<std::vector<int>> ping(std::vector<std::string> configs) = 0;
  // Fails when the internet does not answer through the VPN.
  virtual Task<nlohmann::ordered_json> checkConnection() = 0;
};

class VpnEngine final : public EnginePort {
 public:
  static VpnEngine& i();
  Task<bool> start(std::string config, std::string name,
                   std::vector<std::string> fallbacks) override;
  Task<void> stop() override;
  Broadcast<StateMap>& states() override;
  StateMap state() override;
  Task<nlohmann::ordered_json> stats() override;
  Task<std::vector<int>> ping(std::vector<std::string> configs) override;
  Task<nlohmann::ordered_json> checkConnection() override;
};

}  // namespace kovra
