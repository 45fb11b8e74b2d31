// Money as the screens write it. Amounts stay integers (kopecks, or whole
// roubles where the service counts in roubles) until one of these functions
// turns them into text: nothing between a reply and the screen goes through
// floating point.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kovra {

// Whole roubles with a blank between the thousands and the rest: 500,
// 1 000, 15 000, 99 999 (amounts of up to five digits; larger ones get no
// further grouping).
std::string rub(std::int64_t n);

// Kopecks as roubles: "150 ₽", "49,90 ₽" — two decimals after a comma when
// there are kopecks, none otherwise, no grouping. With the sign, "+" for a
// credit of at least one kopeck and "−" (U+2212) otherwise, zero included:
// 15000 → "+150 ₽", −4990 → "−49,90 ₽", 0 → "−0 ₽".
std::string fmtMoney(std::int64_t cents, bool withSign);

// An integer member of a reply (kopecks, roubles, counts): integers as they
// are (clamped to 64 bits), a number written with a fraction cut to its whole
// part, `fallback` for anything else (absent, null, text …).
std::int64_t jsonInt(const nlohmann::ordered_json& object, const char* key, std::int64_t fallback = 0);
// The same for a value that is present; none when it is not a number.
bool jsonIntValue(const nlohmann::ordered_json& value, std::int64_t& out);

}  // namespace kovra
