// What the VPN tab shows, decided without widgets: texts, colours and which
// parts are visible for a given state of the Store. VpnTab only copies these
// into its controls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/vpn.h"
#include "service/server.h"
#include "ui/kit/color.h"

namespace kovra {

// A byte count as text: "512 Б", "1 КБ", "1,5 МБ", "1,00 ГБ".
std::string fmtSize(std::int64_t bytes);

namespace vpnview {

using Json = nlohmann::ordered_json;

// The four looks of the power button.
enum class Power { Off, Connecting, Connected, Error };
Power powerOf(VpnState state);

// The power button's accessible name.
std::string powerLabel(VpnState state);
// The large title under the button, and its colour.
std::string stateTitle(VpnState state);
Tint stateTitleTint(VpnState state);
// The line under the title while not connected (connected shows the clock).
std::string stateLine(VpnState state, const std::string& error);

// The halo behind the button.
Color haloColor(bool connected, bool dark);

// The server card.
std::string serverTitle(const std::optional<Server>& current);
bool serverPingShown(const std::optional<Server>& current);

// One counter of the Store's stats (0 when missing), and the pill texts.
std::int64_t counter(const Json& stats, const char* key);
std::string speedText(const Json& stats, const char* key);  // "1,0 МБ/с"
std::string totalText(const Json& stats, const char* key);  // "5,00 ГБ"
// "Загрузка 1,0 МБ/с в секунду, за сессию 5,00 ГБ"
std::string speedLabel(const std::string& word, const Json& stats, const char* speedKey,
                       const char* totalKey);

// Account part: the tiles unless the account is loaded and not active.
bool tilesShown(const std::optional<Json>& me, bool active);
std::string balanceValue(const std::optional<Json>& me);
std::string balanceFooter(const std::optional<Json>& sub);
std::string tariffFooter(const std::string& kind);

// The connection-check pill.
enum class Check { Busy, Ok, Failed, Idle };
Check checkLook(bool checking, const std::optional<std::string>& text, bool ok);
std::string checkText(bool checking, const std::optional<std::string>& text);
// The pill's text in three pieces for one line: "Интернет работает · ",
// the country (the piece that gives way when the window is narrow) and
// " · 11 мс". A text with no country stays whole in `head`.
struct PillParts {
  std::string head, middle, tail;
  bool operator==(const PillParts&) const = default;
};
PillParts pillParts(const std::string& text);

}  // namespace vpnview
}  // namespace kovra
