// The configuration the main core actually runs, made from the one the
// service delivers for a server, plus the two small readers of the host's
// network set-up that go with it (resolver routes, physical interface).
//
// Everything here is stateless: DesktopVpn feeds in what it knows (TUN name,
// debug flag, bypass list) and writes the result to run.json.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/cancel.h"
#include "async/task.h"
#include "platform/ports.h"

namespace kovra {

// A server configuration the builder cannot work with. The message names the
// member and what was found there.
struct CoreConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CoreConfig {
 public:
  struct Inputs {
    std::string ifName = "KOVRA";            // TUN interface name (tunnel mode)
    bool debug = false;                      // core log level "debug"
    std::vector<std::string> directApps;     // bypass list (proxy mode only)
    std::vector<std::string> dnsRoutes;      // extra TUN routes for the resolvers
  };

  // Local ports of the running main core, all on 127.0.0.1.
  static constexpr int kCheckPort = Ports::kCheck;
  static constexpr int kMetricsPort = Ports::kMetrics;
  static constexpr int kMixedPort = Ports::kMixed;

  // The program's configuration for the server configuration `config` (JSON
  // text) in proxy (true) or tunnel mode. Members the builder does not own
  // pass through unchanged and keep their order. Throws CoreConfigError when
  // the text is not a JSON object or an amended member has the wrong type.
  static nlohmann::ordered_json build(const std::string& config, bool proxy, const Inputs& in);

  // IPv4 addresses of a host name; may throw, may never answer (the caller
  // puts a 4 s limit on it).
  using Lookup = std::function<Task<std::vector<std::string>>(std::string host, Cancel)>;
  // The system resolver through Sockets::lookupIPv4.
  static Lookup systemLookup();

  // Resolves the servers' host names (before the tunnel exists to swallow
  // the lookups) and writes the addresses into `config`, keeping TLS server
  // names and HTTP host headers on the name. Lookup failures and time-outs
  // leave that name alone; a malformed outbound throws CoreConfigError.
  static Task<void> pinServerAddresses(nlohmann::ordered_json& config, Lookup lookup,
                                       Cancel cancel);

  // Host routes (a.b.c.d/32, x::y/128) for the resolvers named in `files`,
  // in order, without duplicates; loopback and link-local ones are left out.
  static std::vector<std::string> systemDnsRoutes(const std::vector<std::string>& files);
  static const std::vector<std::string>& defaultResolverFiles();

  // The interfaces of the IPv4 default routes of the main table, in the
  // kernel's order, read from the text of /proc/net/route; a route without
  // an interface (unreachable, blackhole) is left out.
  static std::vector<std::string> defaultRouteDevices(const std::string& procNetRoute);

  // The first of the default routes' `devices` other than `ownIf`.
  static std::optional<std::string> physIfFromRoutes(const std::vector<std::string>& devices,
                                                     const std::string& ownIf);

  // The interface of another VPN among the default routes' `devices`,
  // ignoring our own `ownIf`.
  static std::optional<std::string> foreignVpnFromRoutes(const std::vector<std::string>& devices,
                                                         const std::string& ownIf);
};

}  // namespace kovra
