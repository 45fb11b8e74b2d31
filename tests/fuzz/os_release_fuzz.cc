// os-release text → the device model sent to the service (as a header value,
// percent-encoded) and shown in support reports.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/device.h"
#include "service/api.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string model = kovra::Device::modelFromOsRelease(text);
  kovra::fuzz::require(model.size() <= text.size() + 6, "model longer than the file allows");
  kovra::fuzz::require(model.empty() || (model.front() != ' ' && model.back() != ' '),
                       "model not trimmed", model);
  kovra::fuzz::require(model.find('"') == std::string::npos, "quote left in the model", model);
  // The header value: only unreserved characters and escapes.
  for (char c : kovra::Api::encodeComponent(model))
    kovra::fuzz::require(g_ascii_isalnum(c) || c == '%' || c == '-' || c == '.' || c == '_' || c == '~',
                         "header value not encoded");
  return 0;
}
