// kovra-diag check: the end-to-end check through the running core's check
// inbound (127.0.0.1:10853): response time, exit country and address.
#include <cstdio>
#include <exception>

#include "async/loop.h"
#include "engine/traffic.h"
#include "tools/diag/diag.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (!args.empty()) throw kovra::diag::UsageError("takes no arguments");
  kovra::Traffic traffic(kovra::Traffic::Env{[] { return true; }});
  kovra::Cancel cancel;
  try {
    auto result = kovra::runSync(traffic.checkConnection(cancel));
    std::printf("%s\n", result.dump().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kovra-diag check: %s\n", e.what());
    return 1;
  }
}

const bool registered = kovra::diag::add(
    {"check", "", "check the connection through the running core; prints ms, country, code and ip as JSON",
     run});

}  // namespace
