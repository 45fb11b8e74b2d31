#include "engine/vpn.h"

#include "async/cancel.h"
#include "engine/desktop_vpn.h"
#include "engine/device.h"
#include "engine/traffic.h"

namespace kovra {

namespace {
Cancel token() {
  static const Cancel* c = new Cancel;  // the facade lives as long as the process
  return *c;
}
}  // namespace

Task<bool> Vpn::start(std::string config, std::string name, std::vector<std::string>) {
  co_return co_await DesktopVpn::start(std::move(config), std::move(name), true);
}

Task<void> Vpn::stop() { co_await DesktopVpn::stop(false); }

Broadcast<Vpn::StateMap>& Vpn::states() { return DesktopVpn::states(); }
Vpn::StateMap Vpn::state() { return DesktopVpn::stateMap(); }

Task<nlohmann::ordered_json> Vpn::stats() {
  co_return Traffic::completeStats(co_await DesktopVpn::stats());
}

Task<std::vector<int>> Vpn::ping(std::vector<std::string> configs) {
  co_return co_await DesktopVpn::ping(std::move(configs));
}

Task<nlohmann::ordered_json> Vpn::checkConnection() {
  co_return co_await Traffic::i().checkConnection(token());
}

Task<std::string> Vpn::deviceId() { co_return DesktopVpn::deviceId(); }
Task<std::string> Vpn::deviceModel() { co_return Device::deviceModel(); }
Task<nlohmann::ordered_json> Vpn::deviceInfo() { co_return DesktopVpn::deviceInfo(); }
Task<nlohmann::ordered_json> Vpn::appInfo() { co_return Device::appInfo(); }

}  // namespace kovra
