// Resolver files (resolv.conf) → the host routes the tunnel adds for the
// system's resolvers, and a routing table as /proc/net/route shows it → the
// interfaces the engine picks out of it. The same bytes serve as both.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <gio/gio.h>

#include "engine/core_config.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string tempFile() { return kovra::fuzz::scratchDir() + "/resolv.conf"; }

void checkRoute(const std::string& r) {
  auto slash = r.find('/');
  kovra::fuzz::require(slash != std::string::npos, "route without a prefix length", r);
  const std::string addr = r.substr(0, slash), len = r.substr(slash + 1);
  GInetAddress* a = g_inet_address_new_from_string(addr.c_str());
  kovra::fuzz::require(a != nullptr, "route is not an address", r);
  const bool v4 = g_inet_address_get_family(a) == G_SOCKET_FAMILY_IPV4;
  const bool local = g_inet_address_get_is_loopback(a) || g_inet_address_get_is_link_local(a);
  g_object_unref(a);
  kovra::fuzz::require(len == (v4 ? "32" : "128"), "wrong prefix length", r);
  kovra::fuzz::require(!local, "loopback or link-local resolver routed", r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = tempFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // The same file twice, and one that does not exist: no duplicates, no failure.
  auto routes = kovra::CoreConfig::systemDnsRoutes({path, path + ".missing", path});
  std::set<std::string> seen;
  for (const auto& r : routes) {
    checkRoute(r);
    kovra::fuzz::require(seen.insert(r).second, "duplicate route", r);
  }

  const auto devices = kovra::CoreConfig::defaultRouteDevices(text);
  for (const auto& d : devices)
    kovra::fuzz::require(!d.empty() && d.find_first_of(" \t\n") == std::string::npos && d != "*",
                         "not an interface name", d);
  for (const char* own : {"KOVRA", ""}) {
    if (auto dev = kovra::CoreConfig::physIfFromRoutes(devices, own)) {
      kovra::fuzz::require(!dev->empty() && *dev != own, "picked our own interface", *dev);
    }
    if (auto dev = kovra::CoreConfig::foreignVpnFromRoutes(devices, own))
      kovra::fuzz::require(!dev->empty() && *dev != own, "our own interface called foreign", *dev);
  }
  return 0;
}
