// The engine's one Prober and one Traffic, wired to the main connection's
// state in DesktopVpn.
#include "engine/desktop_vpn.h"
#include "engine/prober.h"
#include "engine/traffic.h"

namespace kovra {

Prober& Prober::i() {
  static Prober* p = new Prober(Env{
      [] { return DesktopVpn::dataDir(); },
      [] { return DesktopVpn::coreDir(); },
      [] { return DesktopVpn::xrayExe(); },
      [] { return DesktopVpn::coreRunning() && !DesktopVpn::proxyMode(); },
      [] { return DesktopVpn::physIf(); },
      [](const std::string& name) { DesktopVpn::setPhysIf(name); },
      &DesktopVpn::detectPhysIf,
  });
  return *p;
}

Traffic& Traffic::i() {
  static Traffic* t = new Traffic(Env{[] { return DesktopVpn::state(); }});
  return *t;
}

}  // namespace kovra
