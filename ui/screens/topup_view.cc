/*
 * Turns the text of the amount field and the tariff kind into the strings and yes/no answers that
 * the top-up flow shows. All questions about the typed text go through one parser, so the amount,
 * its validity, the red range line and the days row agree on what counts as a number.
 */
#include "ui/screens/topup_view.h"

#include "ui/screens/money.h"
#include "ui/screens/tariff.h"

namespace kovra::topupview {

namespace {
// Decimal digits only, and few enough to fit; the field never holds more
// than five, but a text from elsewhere may.
bool parse(const std::string& text, std::int64_t& out) {
  // Eighteen digits stay below the 64-bit limit of about 9.2e18, so the sum in the loop cannot
  // overflow.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}
}  // namespace

std::int64_t amount(const std::string& text) {
  std::int64_t v = 0;
  return parse(text, v) ? v : 0;
}

bool valid(const std::string& text) {
  std::int64_t v = 0;
  return parse(text, v) && v >= kMin && v <= kMax;
}

bool rangeRed(const std::string& text) { return !text.empty() && !valid(text); }

std::string rangeLine() { return "от " + std::to_string(kMin) + " до " + rub(kMax) + " ₽"; }

std::string payLabel(std::int64_t amount) {
  if (amount < kMin || amount > kMax) return "Оплатить";
  return "Оплатить " + rub(amount) + " ₽";
}

bool daysShown(const std::string& text, bool active) { return valid(text) && active; }

std::string daysTitle(std::int64_t amount, const std::string& kind) {
  // Integer division drops the unfinished day: 500 roubles at 7 a day read as 71. The price must
  // not be zero.
  return "Хватит на " + std::to_string(amount / Tariff::price(kind)) + " дн.";
}

std::string daysSubtitle(const std::string& kind) {
  return "на тарифе " + Tariff::name(kind) + ", " + std::to_string(Tariff::price(kind)) + " ₽ в день";
}

std::string waitTitle(std::int64_t amount) { return "Оплата " + std::to_string(amount) + " ₽"; }

std::string failedMessage(const std::string& humanError) { return "Не удалось создать платёж: " + humanError; }

}  // namespace kovra::topupview
