// The core's metrics document (/debug/vars) as the traffic statistics read
// it: the counter sums and the rates and totals of the next samples. A
// malformed document may only fail with std::runtime_error (the statistics
// then stay empty); numbers must never overflow.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/traffic.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kovra::fuzz::quietGlib();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return 0;
  kovra::Traffic::Totals totals;
  try {
    totals = kovra::Traffic::parseMetrics(doc);
  } catch (const nlohmann::json::exception& e) {
    kovra::fuzz::fail("JSON library error escaped parseMetrics", e.what());
  } catch (const std::runtime_error&) {
    return 0;
  }

  // A fresh connection: the first sample sets the baseline, the next one a
  // second later counts from it, then the counters drop back (a restarted core).
  kovra::Traffic traffic(kovra::Traffic::Env{[] { return true; }});
  for (const auto& [t, at] : {std::pair{kovra::Traffic::Totals{}, 0}, std::pair{totals, 1000},
                             std::pair{kovra::Traffic::Totals{}, 2000}}) {
    auto m = traffic.sample(t, kovra::Ms(at));
    for (const char* key : {"down", "up"})
      kovra::fuzz::require(m.at(key).get<std::int64_t>() >= 0, "negative rate", key);
    (void)kovra::Traffic::completeStats(m);
  }
  return 0;
}
