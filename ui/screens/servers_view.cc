/*
 * Turns server records into plain values for display and keeps no state between calls. Typed text
 * goes through query() first, because matches() lowers only the server's side and expects the
 * search text already normalised. group() then copies the matching servers into its lists in input
 * order, and the row functions work on one server at a time.
 */
#include "ui/screens/servers_view.h"

#include "ui/kit/country_flag.h"
#include "ui/kit/palette.h"
#include "ui/screens/text.h"

namespace kovra::serversview {

namespace {

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

BadgeLook badgeLook(const Server* server) {
  if (!server || server->isAuto()) return {BadgeLook::Kind::Auto, {}};
  // Tested before the country code, so a live server whose country has a flag still gets the
  // plane.
  if (has(server->name, "Живой") || has(server->name, "✈")) return {BadgeLook::Kind::Plane, {}};
  const std::string code = ServerView::code(*server);
  if (CountryFlag::has(code)) return {BadgeLook::Kind::Flag, code};
  if (code.empty()) return {BadgeLook::Kind::Globe, {}};
  return {BadgeLook::Kind::Letters, code};
}

PingLook pingLook(const Server& s) {
  // A running measurement hides the previous value.
  if (s.pinging) return {PingLook::Kind::Spinner, {}, {}};
  if (!s.ping) return {PingLook::Kind::Nothing, {}, {}};
  const int ms = *s.ping;
  if (ms >= 10000) return {PingLook::Kind::Text, "нет связи", tint::red};
  // Both limits are inclusive: 299 is green, 300 and 799 are amber, 800 is red.
  Tint t = ms <= 299 ? tint::green : ms <= 799 ? tint::amber : tint::red;
  return {PingLook::Kind::Text, std::to_string(ms) + " мс", t};
}

std::string query(const std::string& searchText) { return screens::lower(screens::trim(searchText)); }

bool matches(const Server& server, const std::string& q) {
  if (q.empty()) return true;
  return has(screens::lower(ServerView::title(server)), q.c_str()) || has(screens::lower(server.name), q.c_str());
}

Groups group(const std::vector<Server>& servers, const std::string& q) {
  Groups g;
  for (const auto& s : servers) {
    if (!matches(s, q)) continue;
    const bool isAuto = has(s.name, "Авто");
    const bool isLive = has(s.name, "Живой");
    // The groups can overlap: a name with both words goes into autos and live.
    if (isAuto) g.autos.push_back(s);
    if (!isAuto && !isLive) g.countries.push_back(s);
    if (isLive) g.live.push_back(s);
  }
  return g;
}

bool liveOfferShown(bool liveEmpty, bool active, const std::string& kind, const std::string& q) {
  // A search alone can empty the live group, so the offer requires an empty query.
  return liveEmpty && active && kind != "base+lte" && q.empty();
}

std::string rowTitle(const Server& s) { return has(s.name, "Авто") ? "Авто" : ServerView::title(s); }

std::string rowSubtitle(const Server& s) {
  return has(s.name, "Авто") ? "Сам выбирает самый быстрый" : s.protocol();
}

bool selected(const Server& s, const std::optional<Server>& current) {
  return current && current->name == s.name;
}

std::string nothingFound(const std::string& searchText) {
  return "Ничего не нашлось по запросу «" + searchText + "»";
}

}  // namespace kovra::serversview
