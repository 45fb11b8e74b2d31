/*
 * Turns connection, traffic, account and check state into ready texts, colours and choices, with
 * free functions that keep no state between calls. A traffic figure goes from the JSON through
 * counter to fmtSize, and speedText, totalText and speedLabel add their words around it. The title
 * and its colour both go through powerOf, so they cannot disagree about which look a state has.
 * Missing stats or account data gives a zero, a dash or a blank.
 */
#include "ui/screens/vpn_tab_view.h"

#include <cmath>
#include <cstdio>

#include "ui/kit/palette.h"
#include "ui/screens/tariff.h"
#include "ui/screens/text.h"

namespace kovra {

namespace {

// printf's fixed-point rounding, with the comma as the decimal mark.
std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  std::string s = buf;
  // snprintf takes its decimal mark from the C locale; where that is already a comma, the loop
  // finds nothing to change.
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

std::string text(const nlohmann::ordered_json& v) { return screens::asText(v); }

}  // namespace

// Bytes and kilobytes are whole numbers, the latter cut rather than rounded: 2047 gives "1 КБ".
// Larger units are rounded by fixed, so 1572864 gives "1,5 МБ". A negative count takes the first
// branch and is printed as bytes.
std::string fmtSize(std::int64_t n) {
  constexpr std::int64_t kKb = 1024, kMb = 1048576, kGb = 1073741824;
  if (n < kKb) return std::to_string(n) + " Б";
  if (n < kMb) return std::to_string(n / kKb) + " КБ";
  if (n < kGb) return fixed(double(n) / kMb, 1) + " МБ";
  return fixed(double(n) / kGb, 2) + " ГБ";
}

namespace vpnview {

Power powerOf(VpnState state) {
  if (state == VpnState::Connected) return Power::Connected;
  if (state == VpnState::Connecting) return Power::Connecting;
  if (state == VpnState::Error) return Power::Error;
  // A state not named above looks like Off, and so gets the "not connected" title too.
  return Power::Off;
}

std::string powerLabel(VpnState state) {
  return state == VpnState::Connected || state == VpnState::Connecting ? "Отключить VPN" : "Подключить VPN";
}

std::string stateTitle(VpnState state) {
  switch (powerOf(state)) {
    case Power::Connected: return "Подключено";
    case Power::Connecting: return "Подключение…";
    case Power::Error: return "Не удалось подключиться";
    case Power::Off: break;
  }
  return "Не подключено";
}

Tint stateTitleTint(VpnState state) {
  switch (powerOf(state)) {
    case Power::Connected: return tint::green;
    case Power::Error: return tint::red;
    default: return tint::text;
  }
}

std::string stateLine(VpnState state, const std::string& error) {
  // An error without a message falls through to the hint to press the button, so the line is never
  // blank.
  if (state == VpnState::Error && !error.empty()) return error;
  if (state == VpnState::Connecting) return "Ищем быстрый путь к серверу";
  return "Нажмите на кнопку, чтобы включить";
}

Color haloColor(bool connected, bool dark) {
  if (connected) return tint::greenFill.get(dark).withOpacity(dark ? 0.28 : 0.32);
  return C::brand.withOpacity(dark ? 0.30 : 0.18);
}

std::string serverTitle(const std::optional<Server>& current) {
  if (!current) return "Нет серверов";
  if (current->isAuto()) return "Авто — самый быстрый";
  return ServerView::title(*current);
}

bool serverPingShown(const std::optional<Server>& current) { return current && !current->isAuto(); }

// A missing key or a value that is not a number counts as 0, so the pills then read "0 Б". A
// fractional number loses its fraction.
std::int64_t counter(const Json& stats, const char* key) {
  if (!stats.is_object()) return 0;
  auto it = stats.find(key);
  if (it == stats.end() || !it->is_number()) return 0;
  if (it->is_number_float()) return std::int64_t(it->get<double>());
  return it->get<std::int64_t>();
}

std::string speedText(const Json& stats, const char* key) { return fmtSize(counter(stats, key)) + "/с"; }

std::string totalText(const Json& stats, const char* key) { return fmtSize(counter(stats, key)); }

std::string speedLabel(const std::string& word, const Json& stats, const char* speedKey, const char* totalKey) {
  return word + " " + speedText(stats, speedKey) + " в секунду, за сессию " + totalText(stats, totalKey);
}

// While the account is still unknown the tiles stay; only a loaded, inactive account hides them.
bool tilesShown(const std::optional<Json>& me, bool active) { return !me || active; }

std::string balanceValue(const std::optional<Json>& me) {
  // No account gives a dash, while an account without the key gives an empty text.
  if (!me || !me->is_object()) return "—";
  auto it = me->find("balance_str");
  return it == me->end() ? "" : text(*it);
}

std::string balanceFooter(const std::optional<Json>& sub) {
  if (sub && sub->is_object()) {
    auto it = sub->find("days_left");
    if (it != sub->end() && !it->is_null()) return "хватит на " + text(*it) + " дн.";
  }
  // A blank keeps the tile's height when there is nothing to say.
  return " ";
}

std::string tariffFooter(const std::string& kind) { return std::to_string(Tariff::price(kind)) + " ₽ в день"; }

Check checkLook(bool checking, const std::optional<std::string>& text, bool ok) {
  // A running check wins over the text of an earlier one, and ok counts only once there is a text.
  if (checking) return Check::Busy;
  if (text) return ok ? Check::Ok : Check::Failed;
  return Check::Idle;
}

std::string checkText(bool checking, const std::optional<std::string>& text) {
  if (checking) return "Проверяем…";
  if (text) return *text;
  return "Проверить подключение";
}

PillParts pillParts(const std::string& text) {
  static const std::string dot = " · ";
  const auto first = text.find(dot);
  const auto last = text.rfind(dot);
  // With no separator, or just one, there is no middle piece to cut out, so the text stays whole.
  if (first == std::string::npos || first == last) return {text, "", ""};
  // Offsets are in bytes, and the separator takes 4 in UTF-8. For "A · B · C" first is 1 and last
  // is 6: head is bytes 0 to 4, "A · ", middle is one byte at 5, "B", and tail is " · C". Joined
  // again, the pieces give the input.
  return {text.substr(0, first + dot.size()), text.substr(first + dot.size(), last - first - dot.size()),
          text.substr(last)};
}

}  // namespace vpnview
}  // namespace kovra
