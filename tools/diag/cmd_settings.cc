/*
 * Prints the settings that Settings::get() returns as JSON indented by two spaces, and refuses any
 * argument that reaches it.
 */
#include <cstdio>

#include "platform/settings.h"
#include "tools/diag/diag.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (!args.empty()) throw kovra::diag::UsageError("takes no arguments");
  std::printf("%s\n", kovra::Settings::get().toJson().dump(2).c_str());
  return 0;
}

const bool registered = kovra::diag::add(
    {"settings", "", "print the effective deployment settings as JSON", run});

}  // namespace
