// Server configurations as the service delivers them, through the builder of
// the core's configuration (both modes) and, in tunnel mode, the pinning of
// server addresses. Whatever the text, the only failure allowed is
// CoreConfigError, and a built configuration must be writable as JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "async/loop.h"
#include "engine/core_config.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using J = nlohmann::ordered_json;

// A resolver that answers at once: names starting with "bad" fail, names
// starting with "none" have no address, the rest get a documentation address.
kovra::Task<std::vector<std::string>> lookup(std::string host, const kovra::Cancel&) {
  if (host.rfind("bad", 0) == 0) throw std::runtime_error("no such host");
  if (host.rfind("none", 0) == 0) co_return std::vector<std::string>{};
  co_return std::vector<std::string>{"203.0.113.7"};
}

void check(const J& cfg, const std::string& mode) {
  kovra::fuzz::require(cfg.is_object(), "built configuration is not an object", mode);
  try {
    (void)cfg.dump();
  } catch (const J::exception& e) {
    kovra::fuzz::fail("built configuration cannot be written", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kovra::fuzz::quietGlib();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  kovra::CoreConfig::Inputs proxyIn;
  proxyIn.directApps = {"firefox", "telegram-desktop"};
  try {
    check(kovra::CoreConfig::build(text, true, proxyIn), "proxy");
  } catch (const kovra::CoreConfigError&) {
  }

  kovra::CoreConfig::Inputs tunIn;
  tunIn.debug = true;
  tunIn.dnsRoutes = {"192.0.2.53/32", "2001:db8::53/128"};
  J cfg;
  try {
    cfg = kovra::CoreConfig::build(text, false, tunIn);
  } catch (const kovra::CoreConfigError&) {
    return 0;
  }
  check(cfg, "tunnel");
  kovra::Cancel cancel;
  try {
    kovra::runSync(kovra::CoreConfig::pinServerAddresses(cfg, &lookup, cancel));
  } catch (const kovra::CoreConfigError&) {
    return 0;
  }
  check(cfg, "tunnel, pinned");
  return 0;
}
