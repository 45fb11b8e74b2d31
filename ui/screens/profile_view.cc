/*
 * Turns the account and subscription JSON passed in, and the connection mode, into the texts and
 * choices that the profile page shows. The functions keep no changing state and draw nothing.
 * Top-level fields are looked up through member(), so incomplete data leads to a fallback text or
 * value and not to an error.
 */
#include "ui/screens/profile_view.h"

#include <cmath>

#include "ui/screens/tariff.h"
#include "ui/screens/text.h"

namespace kovra::profileview {

namespace {

// An absent map, a value that is not an object, a missing key and a JSON null all give nullptr, so
// callers need one check. The pointer leads into `map` and lasts no longer than it.
const Json* member(const std::optional<Json>& map, const char* key) {
  if (!map || !map->is_object()) return nullptr;
  auto it = map->find(key);
  if (it == map->end() || it->is_null()) return nullptr;
  return &*it;
}

std::string textOf(const std::optional<Json>& map, const char* key) {
  const Json* v = member(map, key);
  return v ? screens::asText(*v) : std::string();
}

}  // namespace

std::string accountTitle(const std::optional<Json>& me) {
  if (auto name = screens::trim(textOf(me, "name")); !name.empty()) return name;
  if (auto email = screens::trim(textOf(me, "email")); !email.empty()) return email;
  return "Аккаунт";
}

// The email appears only when the name has taken the title. With user_id 42, an email and no name
// the line is "ID 42", since accountTitle() already shows the email.
std::string accountSubtitle(const std::optional<Json>& me) {
  std::string out;
  auto add = [&out](const std::string& part) {
    if (!out.empty()) out += " · ";
    out += part;
  };
  if (member(me, "user_id")) add("ID " + textOf(me, "user_id"));
  const std::string name = screens::trim(textOf(me, "name"));
  const std::string email = screens::trim(textOf(me, "email"));
  if (!name.empty() && !email.empty()) add(email);
  if (member(me, "tg_user_id")) add("Telegram");
  return out;
}

// Takes the path segment after "/api/files/" up to "/", "?" or "#": "x/api/files/abc?v=1" gives
// "abc". After an empty segment the search goes on from at + 1. With no usable segment the
// panel_user_id field decides, and the result may be empty.
std::string panelUserId(const std::optional<Json>& sub) {
  static const std::string kFiles = "/api/files/";
  const std::string link = textOf(sub, "vpn_link");
  for (auto at = link.find(kFiles); at != std::string::npos; at = link.find(kFiles, at + 1)) {
    const auto from = at + kFiles.size();
    const auto end = link.find_first_of("/?#", from);
    std::string id = link.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (!id.empty()) return id;
  }
  return textOf(sub, "panel_user_id");
}

std::optional<Json> referral(const std::optional<Json>& me) {
  const Json* ref = member(me, "ref");
  if (!ref || !ref->is_object()) return std::nullopt;
  return *ref;
}

// Starts from 3000, so a missing or unreadable bonus_cents still gives 30; if stoll() throws, the
// assignment does not happen. The division drops the remainder: 2550 becomes 25.
std::int64_t inviteBonus(const std::optional<Json>& me) {
  std::int64_t cents = 3000;
  if (auto ref = referral(me)) {
    auto it = ref->find("bonus_cents");
    if (it != ref->end()) {
      if (it->is_number_integer() || it->is_number_unsigned()) cents = it->get<std::int64_t>();
      else if (it->is_number_float() && std::isfinite(it->get<double>())) cents = std::int64_t(it->get<double>());
      else if (it->is_string()) {
        try {
          cents = std::stoll(it->get<std::string>());
        } catch (const std::exception&) {
        }
      }
    }
  }
  return cents / 100;
}

std::string inviteValue(const std::optional<Json>& me) { return "+" + std::to_string(inviteBonus(me)) + " ₽"; }

std::string balanceText(const std::optional<Json>& me) {
  if (!me) return "—";
  const Json* v = member(me, "balance_str");
  return v ? screens::asText(*v) : "—";
}

// An empty result makes ProfileTab::balance() hide the line.
std::string daysLine(bool active, const std::optional<Json>& sub) {
  if (!active) return "Подписка не подключена";
  if (!member(sub, "days_left")) return "";
  return "Хватит примерно на " + textOf(sub, "days_left") + " дн.";
}

// Until the account has loaded the tariff rows are shown, so activation is not offered to someone
// who may already have a subscription.
bool tariffRowsShown(const std::optional<Json>& me, bool active) { return !me || active; }

std::string tariffValue(const std::string& kind) {
  return Tariff::name(kind) + " · " + std::to_string(Tariff::price(kind)) + " ₽/день";
}

bool plus(const std::string& kind) { return kind == Tariff::kPlus; }

ModeLook modeLook(bool proxyRow) {
  if (proxyRow) return {"route", kBlue, "Режим прокси", "Браузеры и программы · 127.0.0.1:10860"};
  return {"shield-fill", kGreen, "Режим туннеля", "Весь компьютер, включая игры и звонки"};
}

// Each row can ask for either mode: the tunnel row (false) turned off gives !false = true, the
// proxy mode.
bool requestedMode(bool proxyRow, bool switchOn) { return switchOn ? proxyRow : !proxyRow; }

std::string appsSubtitle(std::size_t directCount) {
  if (directCount == 0) return "Все идут через VPN";
  return "Напрямую: " + std::to_string(directCount);
}

std::string confirmTitle(bool proxy) { return proxy ? "Включить режим прокси?" : "Включить режим туннеля?"; }

std::string confirmText(bool proxy) {
  const std::string what = proxy
                               ? "VPN будет работать в браузерах и программах с системным прокси, а игры и звонки пойдут напрямую."
                               : "VPN снова будет работать для всего компьютера.";
  return what + "\n\nVPN отключится.";
}

}  // namespace kovra::profileview
