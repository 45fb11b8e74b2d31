#include "ui/screens/money.h"

#include <cmath>
#include <limits>

namespace kovra {

std::string rub(std::int64_t n) {
  if (n < 1000) return std::to_string(n);
  std::string rest = std::to_string(n % 1000);
  return std::to_string(n / 1000) + " " + std::string(3 - rest.size(), '0') + rest;
}

std::string fmtMoney(std::int64_t cents, bool withSign) {
  // The magnitude as unsigned, so that the most negative value has one too.
  const std::uint64_t abs = cents < 0 ? std::uint64_t(0) - std::uint64_t(cents) : std::uint64_t(cents);
  std::string number = std::to_string(abs / 100);
  if (const std::uint64_t k = abs % 100; k != 0) number += (k < 10 ? ",0" : ",") + std::to_string(k);
  std::string sign;
  if (withSign) sign = cents >= 1 ? "+" : "\u2212";
  return sign + number + " ₽";
}

bool jsonIntValue(const nlohmann::ordered_json& v, std::int64_t& out) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    out = u > std::uint64_t(kMax) ? kMax : std::int64_t(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    // The parser made a double of it already; only its whole part is taken,
    // and nothing is computed with it.
    const double d = v.get<double>();
    if (std::isnan(d)) return false;
    if (d >= 9.2e18) out = kMax;
    else if (d <= -9.2e18) out = kMin;
    else out = std::int64_t(d);
    return true;
  }
  return false;
}

std::int64_t jsonInt(const nlohmann::ordered_json& object, const char* key, std::int64_t fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  std::int64_t v = 0;
  if (it == object.end() || !jsonIntValue(*it, v)) return fallback;
  return v;
}

}  // namespace kovra
