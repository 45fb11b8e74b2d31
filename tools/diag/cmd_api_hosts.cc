#include <cstdio>

#include "async/async.h"
#include "platform/prefs.h"
#include "service/api.h"
#include "service/api_hosts.h"
#include "tools/diag/diag.h"

namespace {

// What the program does at start: the stored list, then the bootstrap
// refresh (which stores a good list, as at every start).
int run(const std::vector<std::string>& args) {
  auto p = kovra::diag::parse(args, {});
  if (!p.positional.empty()) throw kovra::diag::UsageError("takes no arguments");
  kovra::Api::setHosts(kovra::Prefs::i().getList("api_hosts"));
  kovra::Cancel cancel;
  kovra::runSync(kovra::Api::refreshHosts(cancel));
  for (const auto& h : kovra::apiHosts())
    std::printf("%s%s\n", h.c_str(), h == kovra::apiHost() ? "\t(current)" : "");
  return 0;
}

const bool registered = kovra::diag::add(
    {"api-hosts", "", "the service's API hosts after the bootstrap refresh", run});

}  // namespace
