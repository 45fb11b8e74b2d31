// kovra-diag ping: measures each server's latency the way the program does,
// through a probe core per server.
#include <glib.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "async/loop.h"
#include "engine/prober.h"
#include "engine/vpn.h"
#include "platform/paths.h"
#include "tools/diag/diag.h"

namespace {

int run(const std::vector<std::string>& args) {
  auto p = kovra::diag::parse(args, {});
  if (p.positional.empty()) throw kovra::diag::UsageError("expects at least one FILE");
  std::vector<std::string> configs;
  for (const auto& file : p.positional) {
    auto text = kovra::readTextFile(file);
    if (!text) throw std::runtime_error("cannot read " + file);
    configs.push_back(*text);
  }
  std::vector<int> result;
  std::exception_ptr failure;
  try {
    result = kovra::runSync(kovra::Vpn::i().ping(configs));
  } catch (...) {
    failure = std::current_exception();
  }
  // The probe files hold the servers' credentials: stay until they are gone.
  while (kovra::Prober::pendingCleanUps() > 0) g_main_context_iteration(nullptr, TRUE);
  if (failure) std::rethrow_exception(failure);
  for (std::size_t i = 0; i < result.size(); ++i)
    std::printf("%s\t%d\n", p.positional[i].c_str(), result[i]);
  return 0;
}

const bool registered = kovra::diag::add(
    {"ping", "FILE...",
     "latency of each server configuration in milliseconds (10000 = no answer), one line per FILE", run});

}  // namespace
