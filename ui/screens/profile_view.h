// What the profile tab shows, decided without widgets: the account card's
// texts, the balance card, which subscription rows appear, the invite bonus,
// the subscription's panel id, and the words of the connection-mode rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kovra::profileview {

using Json = nlohmann::ordered_json;

// The trimmed "name"; else the trimmed "email"; else "Аккаунт".
std::string accountTitle(const std::optional<Json>& me);
// "ID <user_id>", the e-mail (only under a name, so it never shows twice) and
// "Telegram" (a linked Telegram account), those that apply, joined by " · ".
std::string accountSubtitle(const std::optional<Json>& me);

// The subscription's id on the devices endpoints: what follows /api/files/ in
// "vpn_link" up to the next "/", "?" or "#"; else "panel_user_id" as text;
// else "".
std::string panelUserId(const std::optional<Json>& sub);

// The invite bonus in whole roubles: the referral map's "bonus_cents" (3000
// when absent) divided by 100, the remainder dropped.
std::int64_t inviteBonus(const std::optional<Json>& me);
// "+30 ₽".
std::string inviteValue(const std::optional<Json>& me);
// The referral map, when the account has one.
std::optional<Json> referral(const std::optional<Json>& me);

// "balance_str", or "—" before the account has loaded.
std::string balanceText(const std::optional<Json>& me);
// "Хватит примерно на 90 дн." (nothing without "days_left") while the
// subscription is active, otherwise "Подписка не подключена".
std::string daysLine(bool active, const std::optional<Json>& sub);

// The tariff rows show before the account has loaded and while the
// subscription is active; otherwise the two activation rows do.
bool tariffRowsShown(const std::optional<Json>& me, bool active);
// "Базовый · 5 ₽/день".
std::string tariffValue(const std::string& kind);
bool plus(const std::string& kind);

// The connection-mode rows.
struct ModeLook {
  const char* icon;
  std::uint32_t tile;
  const char* title;
  const char* subtitle;
};
ModeLook modeLook(bool proxyRow);
// The mode a row asks for: the switch turned on asks for the row's mode,
// turned off for the other one; pressing the row flips its switch.
bool requestedMode(bool proxyRow, bool switchOn);
// "Напрямую: 2", or "Все идут через VPN".
std::string appsSubtitle(std::size_t directCount);

// The confirmation before switching while connected.
std::string confirmTitle(bool proxy);
std::string confirmText(bool proxy);

// Tile colours the rows use.
inline constexpr std::uint32_t kBlue = 0xFF2F6FED;
inline constexpr std::uint32_t kPurple = 0xFF7048E8;
inline constexpr std::uint32_t kTeal = 0xFF0C8599;
inline constexpr std::uint32_t kGreen = 0xFF2DB352;
inline constexpr std::uint32_t kGrey = 0xFF6B6B73;
inline constexpr std::uint32_t kRed = 0xFFE5302A;
inline constexpr std::uint32_t kOrange = 0xFFF08C00;
inline constexpr std::uint32_t kOrangeRed = 0xFFF76707;
inline constexpr std::uint32_t kTelegramBlue = 0xFF2AABEE;

}  // namespace kovra::profileview
