// Vpn: the one way into the VPN engine. The Store, the tray and the
// diagnostic tool hold a Vpn& and nothing else of the engine; the program's
// engine is DesktopVpn (Vpn::i()), and tests put scripted engines in its
// place.
//
// The connection is reported as a VpnStatus (the engine's "state map"): a
// VpnState and the error, server and since that go with it. Its text form
// ("stopped", "connecting", "connected", "error") exists only where the
// status leaves the program as JSON (toJson / fromJson).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/broadcast.h"
#include "async/task.h"
#include "engine/direct_apps.h"

namespace kovra {

enum class VpnState { Stopped, Connecting, Connected, Error };

// "stopped", "connecting", "connected" or "error".
const char* toText(VpnState state);
// The state that `text` names; none for any other text (case matters).
std::optional<VpnState> vpnStateFromText(std::string_view text);
std::ostream& operator<<(std::ostream& out, VpnState state);

struct VpnStatus {
  VpnState state = VpnState::Stopped;
  std::string error;       // message of the last failure, "" otherwise
  std::string server;      // the name given to the last start
  std::int64_t since = 0;  // ms since the epoch the connection came up; 0 unless connected

  bool connected() const { return state == VpnState::Connected; }
  bool operator==(const VpnStatus&) const = default;

  // {"state", "error", "server", "since"}, in this order.
  nlohmann::ordered_json toJson() const;
  // The status a map of that form describes. Throws std::invalid_argument
  // naming the entry that is missing or not of its kind.
  static VpnStatus fromJson(const nlohmann::ordered_json& map);
};

class Vpn {
 public:
  using Json = nlohmann::ordered_json;

  virtual ~Vpn() = default;

  // The program's engine (DesktopVpn::i()).
  static Vpn& i();

  // ---- the connection

  // Connects to the server configuration `config` (JSON text) named `name`;
  // true once connected, false with the reason in the status. `fallbacks`
  // (other servers' configurations) is accepted for the caller's
  // convenience; fail-over is the Store's job. Never throws.
  virtual Task<bool> start(std::string config, std::string name,
                           std::vector<std::string> fallbacks) = 0;
  // Disconnects; "stopped" is always reported. Never throws.
  virtual Task<void> stop() = 0;
  // Every change of the status, delivered asynchronously and in order;
  // nothing is kept for listeners that come later.
  virtual Broadcast<VpnStatus>& states() = 0;
  virtual VpnStatus state() const = 0;
  // Puts back desktop proxy settings that a run which did not end cleanly
  // left pointing at its port. Never throws.
  virtual Task<void> recoverProxy() = 0;

  // ---- measurements

  // {"down", "up", "downTotal", "upTotal"}, zeros when no sample was taken.
  virtual Task<Json> stats() = 0;
  // One latency per configuration; 10000 = no answer.
  virtual Task<std::vector<int>> ping(std::vector<std::string> configs) = 0;
  // {"ms", "country", "code", "ip"} through the running core; throws when
  // the internet does not answer through it ("нет ответа через VPN").
  virtual Task<Json> checkConnection() = 0;
  // The engine's part of a support report: {"model", "network", "state",
  // "vpn_mode", "server", "error", "log"}.
  virtual Json deviceInfo() = 0;

  // ---- settings that belong to the engine

  // Changes the connection mode (true = proxy); disconnects first when it
  // changes. The new mode applies from the next start.
  virtual Task<void> switchMode(bool proxy) = 0;
  virtual bool proxyMode() = 0;
  // The programs that bypass the VPN in proxy mode; setting them throws
  // when the list cannot be written.
  virtual std::vector<std::string> directApps() = 0;
  virtual void setDirectApps(const std::vector<std::string>& names) = 0;
  // Programs running now that the bypass screen offers. Never fails.
  virtual Task<std::vector<RunningApp>> runningApps() = 0;
};

}  // namespace kovra
