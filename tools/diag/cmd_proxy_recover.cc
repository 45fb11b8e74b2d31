// kovra-diag proxy-recover: puts back desktop proxy settings that a crashed
// run left changed (what the program does at start).
#include "async/loop.h"
#include "engine/vpn.h"
#include "tools/diag/diag.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (!args.empty()) throw kovra::diag::UsageError("takes no arguments");
  kovra::runSync(kovra::Vpn::i().recoverProxy());
  return 0;
}

const bool registered = kovra::diag::add(
    {"proxy-recover", "", "restore desktop proxy settings saved by a run that did not end cleanly",
     run});

}  // namespace
