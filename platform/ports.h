// The fixed local ports of the program's cores, all on 127.0.0.1. They are
// fixed because things outside the running code are pointed at them: the
// desktop's proxy settings (and whatever the user configured by hand) at the
// mixed inbound, kovra-diag at the check and metrics inbounds, the reset
// script at the proxy settings naming the mixed port. Tests that open them
// hold a CTest lock named port-<number> or run in a network namespace of
// their own (tests/CMakeLists.txt).
#pragma once

namespace kovra {

struct Ports {
  // The main core's HTTP inbound for the program's own requests while the
  // VPN is up, and for the connection checks.
  static constexpr int kCheck = 10853;
  // The bootstrap relay core's HTTP inbound.
  static constexpr int kBoot = 10855;
  // The main core's metrics (/debug/vars).
  static constexpr int kMetrics = 10856;
  // The main core's HTTP + SOCKS inbound that the desktop's proxy settings
  // name in proxy mode.
  static constexpr int kMixed = 10860;
};

}  // namespace kovra
