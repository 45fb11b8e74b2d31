// Parsing JSON that came from outside (service replies, the server cache,
// server configurations).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kovra {

// Nesting deeper than this is refused: nothing the service sends comes close,
// and a document of a million "[" would otherwise exhaust the stack when it
// is encoded again.
constexpr std::size_t kMaxJsonDepth = 128;

// Whether the deepest nesting of arrays and objects in `text` (strings
// skipped) is at most `limit`. Cheap, and safe on any input.
bool jsonDepthWithin(std::string_view text, std::size_t limit);

// The document, or none when `text` is not valid UTF-8, not JSON, or nested
// deeper than kMaxJsonDepth. Never throws.
std::optional<nlohmann::ordered_json> parseJsonText(std::string_view text);

}  // namespace kovra
