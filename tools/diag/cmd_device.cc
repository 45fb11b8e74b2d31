// kovra-diag device: what the program tells the service and support about
// this machine.
#include <cstdio>

#include "engine/vpn.h"
#include "platform/device.h"
#include "tools/diag/diag.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (!args.empty()) throw kovra::diag::UsageError("takes no arguments");
  nlohmann::ordered_json out;
  out["id"] = kovra::Device::deviceId();
  out["model"] = kovra::Device::deviceModel();
  out["info"] = kovra::Vpn::i().deviceInfo();
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}

const bool registered = kovra::diag::add(
    {"device", "", "device id, model and the diagnostics map as JSON", run});

}  // namespace
