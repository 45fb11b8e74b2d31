// What the top-up flow says, decided without widgets: the amount typed into
// the amount sheet and whether it may be paid, the range line, the button,
// the days row and the wait dialog's title.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kovra::topupview {

inline constexpr std::int64_t kMin = 50;
inline constexpr std::int64_t kMax = 15000;
inline constexpr int kMaxDigits = 5;
inline constexpr std::array<std::int64_t, 4> kPresets{150, 300, 500, 1000};
inline constexpr const char* kStartText = "500";

// The field's text as a decimal number of roubles; 0 when it is not one
// (empty text included).
std::int64_t amount(const std::string& text);
// A number from 50 to 15 000 roubles.
bool valid(const std::string& text);
// The range line is red: something is typed and it cannot be paid.
bool rangeRed(const std::string& text);
// "от 50 до 15 000 ₽".
std::string rangeLine();
// "Оплатить 1 000 ₽", or "Оплатить" for an amount outside the range.
std::string payLabel(std::int64_t amount);

// The row that tells how long the amount lasts: shown for a valid amount on
// an active subscription.
bool daysShown(const std::string& text, bool active);
std::string daysTitle(std::int64_t amount, const std::string& kind);  // "Хватит на 100 дн."
std::string daysSubtitle(const std::string& kind);                    // "на тарифе Базовый, 5 ₽ в день"

// The wait dialog's title while waiting: "Оплата 1000 ₽" (no thousands blank).
std::string waitTitle(std::int64_t amount);
// The message when the payment could not be created.
std::string failedMessage(const std::string& humanError);

}  // namespace kovra::topupview
