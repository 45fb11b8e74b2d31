// What the tariff sheet and the change procedure say, decided without
// widgets: the surcharge, whether the balance allows a move, how long it
// lasts, the sheet's footnote and button, the confirmation and the message
// afterwards. Kinds are compared as tariffs: "base+lte" is Plus, any other
// text the base tariff.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kovra::tariffview {

bool isPlus(const std::string& kind);
// The kind as one of the two the service knows ("base" or "base+lte").
std::string normal(const std::string& kind);
bool same(const std::string& a, const std::string& b);

// Roubles charged today for moving to `chosen`: 2 to Plus, else 0.
int extra(const std::string& chosen);
// The balance covers that surcharge (for the base tariff: not negative).
bool enough(std::int64_t balanceCents, const std::string& chosen);
// Whole days the balance lasts on `chosen` (whole roubles ÷ price, both
// truncated towards zero; 0 for a debt).
std::int64_t days(std::int64_t balanceCents, const std::string& chosen);

// The status line under the cards.
std::string footnote(const std::string& current, const std::string& chosen, std::int64_t balanceCents);
// The primary button: its label, and whether it may be pressed.
std::string buttonLabel(const std::string& current, const std::string& chosen);
bool buttonEnabled(const std::string& current, const std::string& chosen, std::int64_t balanceCents);
// "7 ₽/день".
std::string perDay(const std::string& kind);

// The confirmation dialog.
std::string confirmTitle(const std::string& kind);
std::string confirmText(const std::string& kind);

// Kopecks charged, from the service's reply (0 when it says nothing).
std::int64_t charged(const nlohmann::ordered_json& reply);
// "Тариф Plus подключён · списано 2 ₽ за сегодня".
std::string doneMessage(const std::string& kind, std::int64_t chargedCents);

}  // namespace kovra::tariffview
