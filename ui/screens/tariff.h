// Tariff: the service's two daily tariffs, identified by the kind texts the
// service uses ("base" and "base+lte"). Any kind other than "base+lte" counts
// as the base tariff.
#pragma once

#include <string>

namespace kovra {

class Tariff {
 public:
  static constexpr const char* kBase = "base";
  static constexpr const char* kPlus = "base+lte";

  // Roubles per day: 7 for Plus, otherwise 5.
  static int price(const std::string& kind);
  // "Plus" for Plus, otherwise "Базовый".
  static std::string name(const std::string& kind);
};

}  // namespace kovra
