// kovra-diag apps: the running programs the bypass screen would offer.
#include <cstdio>

#include "async/loop.h"
#include "engine/vpn.h"
#include "tools/diag/diag.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (!args.empty()) throw kovra::diag::UsageError("takes no arguments");
  for (const auto& app : kovra::runSync(kovra::Vpn::i().runningApps())) std::printf("%s\n", app.name.c_str());
  return 0;
}

const bool registered =
    kovra::diag::add({"apps", "", "running programs that may bypass the VPN, one per line", run});

}  // namespace
