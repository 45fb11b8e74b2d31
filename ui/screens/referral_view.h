// What the referral screen shows, decided without widgets: the bonus, the
// headline and steps, the rows to copy, the message after a copy, the text
// to share and the statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra::referralview {

using Json = nlohmann::ordered_json;

// "bonus_cents" in whole roubles, the remainder dropped; 30 when absent.
std::int64_t bonus(const Json& ref);
// "30 ₽ за каждого друга".
std::string headline(const Json& ref);
// The three numbered steps, in order.
std::vector<std::string> steps(const Json& ref);

std::string code(const Json& ref);
std::string link(const Json& ref);
// "tg_link", when there is one.
std::optional<std::string> botLink(const Json& ref);
// The address without a leading "https://".
std::string shortLink(const std::string& url);

// One row with a copy button.
struct CopyRow {
  std::string shown;    // the value as the row shows it
  std::string caption;  // "Ваш код", "Ссылка", …
  std::string hint;     // the button's name: "Скопировать код", …
  std::string copied;   // what goes to the clipboard
  std::string label;    // "Код" or "Ссылка"
};
std::vector<CopyRow> copyRows(const Json& ref);

// "Код скопирован", "Ссылка скопирована".
std::string copiedMessage(const std::string& label);

// The invitation as a message to a friend.
std::string shareText(const Json& ref);

// The statistic tiles: value and caption.
struct Stat {
  std::string value, caption;
};
std::vector<Stat> stats(const Json& ref);

// The account may still enter the code of the friend who invited it.
bool canBind(const Json& ref);

}  // namespace kovra::referralview
