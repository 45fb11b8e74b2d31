// Replies of the service's web API: the envelope decoder (for a successful
// and a refused status) and the percent decoding used on plain-text refusals.
// Failures may only be ApiError; whatever comes back must be writable again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/api.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void decodeWith(int status, std::string_view body) {
  try {
    kovra::Json reply = kovra::Api::decode(status, body);
    kovra::fuzz::require(reply.is_object(), "decoded reply is not an object");
    kovra::fuzz::require(status <= 399, "a refused status decoded as success");
    (void)reply.dump();
  } catch (const kovra::ApiError& e) {
    kovra::fuzz::require(e.status == status, "ApiError carries another status");
    kovra::fuzz::require(!e.code.empty(), "ApiError without a code");
    // The code is shown to the user ("Ошибка: <code>").
    (void)kovra::Api::humanErrorFor(e.code);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kovra::fuzz::quietGlib();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  decodeWith(200, body);
  decodeWith(403, body);

  const std::string decoded = kovra::Api::decodePercent(body);
  kovra::fuzz::require(decoded.size() <= body.size(), "percent decoding grew the text");
  // Encoding then decoding gives the bytes back, whatever they are.
  kovra::fuzz::require(kovra::Api::decodePercent(kovra::Api::encodeComponent(body)) == body,
                       "encodeComponent does not round-trip");
  const std::string query = kovra::Api::encodeQueryComponent(body);
  kovra::fuzz::require(query.find(' ') == std::string::npos, "blank left in a query value");
  return 0;
}
