// Tariff: the service's two daily tariffs, identified by the kind texts the
// service uses ("base" and "base+lte"). Any kind other than "base+lte" counts
// as the base tariff.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "async/task.h"

namespace kovra {

class Page;

class Tariff {
 public:
  static constexpr const char* kBase = "base";
  static constexpr const char* kPlus = "base+lte";

  // Roubles per day: 7 for Plus, otherwise 5.
  static int price(const std::string& kind);
  // "Plus" for Plus, otherwise "Базовый".
  static std::string name(const std::string& kind);

  // The whole change, started from any page: the tariff sheet over the
  // window, the confirmation, the service call and the message on `view`'s
  // messenger (the result or the service's refusal). Gives the new kind, or
  // none when nothing changed; the caller refreshes the Store when a kind
  // comes back. When `view` goes away meanwhile, nothing more is shown (a
  // call already sent still completes).
  static Task<std::optional<std::string>> change(Page& view, std::int64_t balanceCents, std::string kind);
};

}  // namespace kovra
