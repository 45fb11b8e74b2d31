// Trace bodies ("key=value" lines) fetched through the VPN for the connection
// check. The result is printed as JSON by the diagnostic tool and shown in
// the window, so it must stay writable whatever the body holds.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "engine/traffic.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  static const std::map<std::string, std::string> exits{{"198.51.100.20", "NL"},
                                                         {"2001:db8::20", "FI"}};
  auto r = kovra::Traffic::parseTrace(body, 123, exits);
  kovra::fuzz::require(r.is_object() && r.contains("ms") && r.contains("country") &&
                           r.contains("code") && r.contains("ip"),
                       "trace result misses a member");
  try {
    (void)r.dump();
  } catch (const nlohmann::json::exception& e) {
    kovra::fuzz::fail("trace result cannot be written as JSON", e.what());
  }
  return 0;
}
