/*
 * Works out what a tariff change costs, whether the balance allows it and how it is worded, as
 * functions without state. Every comparison of kinds goes through isPlus, so an unknown kind
 * behaves as the base tariff throughout. Balances come in kopecks while prices and surcharges are
 * whole roubles, which is why factors of 100 appear.
 */
#include "ui/screens/tariff_view.h"

#include <algorithm>

#include "ui/screens/money.h"
#include "ui/screens/tariff.h"

namespace kovra::tariffview {

bool isPlus(const std::string& kind) { return kind == Tariff::kPlus; }

std::string normal(const std::string& kind) { return isPlus(kind) ? Tariff::kPlus : Tariff::kBase; }

bool same(const std::string& a, const std::string& b) { return isPlus(a) == isPlus(b); }

int extra(const std::string& chosen) { return isPlus(chosen) ? 2 : 0; }

bool enough(std::int64_t balanceCents, const std::string& chosen) {
  // Moving to Plus needs 200 kopecks, so 199 is refused and 200 passes. For the base tariff the
  // threshold is 0, which only a debt fails.
  return balanceCents >= std::int64_t(extra(chosen)) * 100;
}

// With 1599 kopecks there are 15 whole roubles, which last 2 days at 7 a day or 3 days at 5.
std::int64_t days(std::int64_t balanceCents, const std::string& chosen) {
  // A debt lasts no days at all (rather than a negative number of them).
  return std::max<std::int64_t>(0, balanceCents / 100 / Tariff::price(chosen));
}

std::string footnote(const std::string& current, const std::string& chosen, std::int64_t balanceCents) {
  if (same(current, chosen)) return "Выберите тариф, на который хотите перейти";
  const std::string left = std::to_string(days(balanceCents, chosen));
  if (isPlus(chosen)) {
    if (!enough(balanceCents, chosen))
      return "Для перехода нужно " + std::to_string(extra(chosen)) + " ₽ на балансе — пополните его";
    return "Сегодня спишется доплата " + std::to_string(extra(chosen)) + " ₽, дальше " +
           std::to_string(Tariff::price(Tariff::kPlus)) + " ₽/день. Баланса хватит на " + left + " дн.";
  }
  return "Без списаний сейчас: " + std::to_string(Tariff::price(Tariff::kBase)) +
         " ₽/день со следующего дня. Баланса хватит на " + left + " дн.";
}

std::string buttonLabel(const std::string& current, const std::string& chosen) {
  return same(current, chosen) ? "Перейти" : "Перейти на " + Tariff::name(chosen);
}

bool buttonEnabled(const std::string& current, const std::string& chosen, std::int64_t balanceCents) {
  // The current tariff can't be picked again, whatever the balance.
  return !same(current, chosen) && enough(balanceCents, chosen);
}

std::string perDay(const std::string& kind) { return std::to_string(Tariff::price(kind)) + " ₽/день"; }

std::string confirmTitle(const std::string& kind) { return "Перейти на " + Tariff::name(kind) + "?"; }

// The amounts are written out in these texts, so they must be changed together with extra and
// Tariff::price.
std::string confirmText(const std::string& kind) {
  if (isPlus(kind))
    return "Сегодня с баланса спишется доплата 2 ₽, дальше — 7 ₽/день.\n"
           "Станут доступны быстрая Финляндия и Живые Серверы.";
  return "Сейчас ничего не спишется, со следующего дня — 5 ₽/день.\n"
         "Быстрая Финляндия и Живые Серверы станут недоступны.";
}

std::int64_t charged(const nlohmann::ordered_json& reply) { return jsonInt(reply, "charged_cents", 0); }

std::string doneMessage(const std::string& kind, std::int64_t chargedCents) {
  std::string text = "Тариф " + Tariff::name(kind) + " подключён";
  // A charge of 200 kopecks adds "списано 2 ₽"; with a charge of 0 the clause is left out.
  if (chargedCents >= 1) text += " · списано " + std::to_string(chargedCents / 100) + " ₽ за сегодня";
  return text;
}

}  // namespace kovra::tariffview
