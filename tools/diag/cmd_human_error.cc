/*
 * Prints the text Api::humanErrorFor gives for the single code on the command line; any other
 * number of arguments is a usage error.
 */
#include <cstdio>

#include "service/api.h"
#include "tools/diag/diag.h"

namespace {

int run(const std::vector<std::string>& args) {
  auto p = kovra::diag::parse(args, {});
  if (p.positional.size() != 1) throw kovra::diag::UsageError("expects one CODE");
  std::printf("%s\n", kovra::Api::humanErrorFor(p.positional[0]).c_str());
  return 0;
}

const bool registered = kovra::diag::add(
    {"human-error", "CODE", "the message shown for a service error code", run});

}  // namespace
