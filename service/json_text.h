// Parsing JSON that came from outside (service replies, the server cache).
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

// The document, or none when `text` is not valid UTF-8, not JSON, or nested
// deeper than kMaxJsonDepth. Never throws.
std::optional<nlohmann::ordered_json> parseJsonText(std::string_view text);

}  // namespace kovra
