/*
 * Passes calls on the one shared VpnEngine to the Vpn functions of the same names, leaving results
 * as they are.
 */
#include "state/engine_port.h"

#include "engine/vpn.h"

namespace kovra {

VpnEngine& VpnEngine::i() {
  static VpnEngine e;
  return e;
}

// Taking the arguments by value puts them in the coroutine frame, so they do not depend on the
// caller's strings until they are moved on.
Task<bool> VpnEngine::start(std::string config, std::string name,
                            std::vector<std::string> fallbacks) {
  co_return co_await Vpn::start(std::move(config), std::move(name), std::move(fallbacks));
}

Task<void> VpnEngine::stop() { co_await Vpn::stop(); }

Broadcast<EnginePort::StateMap>& VpnEngine::states() { return Vpn::states(); }

EnginePort::StateMap VpnEngine::state() { return Vpn::state(); }

Task<nlohmann::ordered_json> VpnEngine::stats() { co_return co_await Vpn::stats(); }

Task<std::vector<int>> VpnEngine::ping(std::vector<std::string> configs) {
  co_return co_await Vpn::ping(std::move(configs));
}

Task<nlohmann::ordered_json> VpnEngine::checkConnection() {
  co_return co_await Vpn::checkConnection();
}

}  // namespace kovra
