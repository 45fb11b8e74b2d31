// kovra-diag stats: speeds and totals from a running core's counters
// (127.0.0.1:10856), over one second.
#include <cstdio>
#include <stdexcept>

#include "async/loop.h"
#include "async/timing.h"
#include "engine/traffic.h"
#include "tools/diag/diag.h"

namespace {

kovra::Task<nlohmann::ordered_json> measure(kovra::Traffic& traffic, const kovra::Cancel& cancel) {
  auto first = co_await traffic.stats(cancel);
  if (first.empty()) co_return first;
  co_await kovra::sleep(kovra::Ms(1000), cancel);
  co_return co_await traffic.stats(cancel);
}

int run(const std::vector<std::string>& args) {
  if (!args.empty()) throw kovra::diag::UsageError("takes no arguments");
  // This process is not the engine: whether a core runs is up to the
  // counters answering.
  kovra::Traffic traffic(kovra::Traffic::Env{[] { return true; }});
  kovra::Cancel cancel;
  auto stats = kovra::runSync(measure(traffic, cancel));
  if (stats.empty()) {
    std::fprintf(stderr, "kovra-diag stats: no counters at %s\n", kovra::Traffic::Env{}.metricsUrl.c_str());
    return 1;
  }
  std::printf("%s\n", stats.dump().c_str());
  return 0;
}

const bool registered = kovra::diag::add(
    {"stats", "", "download/upload speed and totals of the running core over one second, as JSON", run});

}  // namespace
