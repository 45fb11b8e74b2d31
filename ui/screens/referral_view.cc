/*
 * Turns the account's loosely typed map into the texts, rows and numbers of the invite page,
 * holding no state of its own. Lookups tolerate a value that is not an object and an absent or
 * null entry, answering with an empty text, a default or no value. Sums come in hundredths and are
 * cut to whole roubles. The rows to copy and the message to share go through the same code and
 * link readers, so the two agree.
 */
#include "ui/screens/referral_view.h"

#include "ui/screens/money.h"
#include "ui/screens/text.h"

namespace kovra::referralview {

namespace {

std::string textOf(const Json& ref, const char* key) {
  if (!ref.is_object()) return "";
  auto it = ref.find(key);
  if (it == ref.end() || it->is_null()) return "";
  return screens::asText(*it);
}

}  // namespace

// Integer division drops the remainder: 3000 gives 30, and so does 3099.
std::int64_t bonus(const Json& ref) { return jsonInt(ref, "bonus_cents", 3000) / 100; }

std::string headline(const Json& ref) { return std::to_string(bonus(ref)) + " ₽ за каждого друга"; }

std::vector<std::string> steps(const Json& ref) {
  return {"Отправьте другу ссылку или код", "Друг скачивает КОВРА VPN и входит по вашей ссылке или вводит код",
          "Когда он впервые пополнит баланс, вам придёт " + std::to_string(bonus(ref)) + " ₽"};
}

std::string code(const Json& ref) { return textOf(ref, "code"); }
std::string link(const Json& ref) { return textOf(ref, "link"); }

// Absence stays distinct from an empty text, so that copyRows can leave the bot's row out
// altogether.
std::optional<std::string> botLink(const Json& ref) {
  if (!ref.is_object()) return std::nullopt;
  auto it = ref.find("tg_link");
  if (it == ref.end() || it->is_null()) return std::nullopt;
  return screens::asText(*it);
}

std::string shortLink(const std::string& url) {
  static const std::string kScheme = "https://";
  return url.rfind(kScheme, 0) == 0 ? url.substr(kScheme.size()) : url;
}

std::vector<CopyRow> copyRows(const Json& ref) {
  std::vector<CopyRow> rows{
      {code(ref), "Ваш код", "Скопировать код", code(ref), "Код"},
      {shortLink(link(ref)), "Ссылка", "Скопировать ссылку", link(ref), "Ссылка"},
  };
  if (auto bot = botLink(ref))
    rows.push_back({shortLink(*bot), "Ссылка на бота — если друг в Telegram", "Скопировать ссылку на бота", *bot,
                    "Ссылка"});
  return rows;
}

// The verb agrees in gender: "Код" takes no ending, any other label the feminine "а".
std::string copiedMessage(const std::string& label) { return label + " скопирован" + (label == "Код" ? "" : "а"); }

std::string shareText(const Json& ref) {
  return "Пользуюсь КОВРА VPN — работает в России даже при блокировках.\n"
         "Скачай приложение и зарегистрируйся по моей ссылке: " +
         link(ref) + "\nИли укажи мой код приглашения при регистрации: " + code(ref);
}

std::vector<Stat> stats(const Json& ref) {
  return {{std::to_string(jsonInt(ref, "invited", 0)), "Пригласили"},
          {std::to_string(jsonInt(ref, "rewarded", 0)), "Пополнили"},
          {std::to_string(jsonInt(ref, "earned_cents", 0) / 100) + " ₽", "Заработали"}};
}

bool canBind(const Json& ref) {
  if (!ref.is_object()) return false;
  auto it = ref.find("can_bind");
  // Only a real JSON true counts; 1 or "true" leaves the field hidden.
  return it != ref.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace kovra::referralview
