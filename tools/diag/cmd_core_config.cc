// kovra-diag core-config: shows what the engine would run for a server.
#include <cstdio>
#include <stdexcept>

#include "async/loop.h"
#include "engine/desktop_vpn.h"
#include "platform/paths.h"
#include "tools/diag/diag.h"

namespace {

int run(const std::vector<std::string>& args) {
  auto p = kovra::diag::parse(args, {"--proxy", "--no-pin"});
  if (p.positional.size() != 1) throw kovra::diag::UsageError("expects one FILE");
  const std::string& file = p.positional[0];
  auto text = kovra::readTextFile(file);
  // Ends in main as exit status 1; the UsageError above gives 2.
  if (!text) throw std::runtime_error("cannot read " + file);
  const bool proxy = p.has("--proxy");
  auto& engine = kovra::DesktopVpn::i();
  auto cfg = engine.coreConfig(*text, proxy);
  // Pinning applies to the tunnel mode alone, so --no-pin changes nothing when --proxy is given.
  // It works on cfg itself and has to finish before the dump, or the printed configuration would
  // lack its result.
  if (!proxy && !p.has("--no-pin")) kovra::runSync(engine.pinServerAddresses(cfg));
  std::printf("%s\n", cfg.dump(2).c_str());
  return 0;
}

const bool registered = kovra::diag::add(
    {"core-config", "[--proxy] [--no-pin] FILE",
     "print the core configuration the engine would write for the server configuration in FILE",
     run});

}  // namespace
