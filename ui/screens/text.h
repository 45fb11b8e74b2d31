// Text helpers shared by the screens.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kovra::screens {

// Without surrounding white space (any Unicode space, as typed or pasted).
std::string trim(const std::string& s);
// Lower case in every script.
std::string lower(const std::string& s);
// Number of characters (not bytes).
long length(const std::string& s);

// A JSON value as the text a screen shows: strings as they are, numbers
// without a fraction when they have none, null as nothing.
std::string asText(const nlohmann::ordered_json& v);

}  // namespace kovra::screens
