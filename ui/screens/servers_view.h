// What the servers tab and the server badges show, decided without widgets:
// the badge and latency looks, search matching and the three groups.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/server.h"
#include "ui/kit/color.h"

namespace kovra::serversview {

inline constexpr std::uint32_t kAutoOrange = 0xFFF59F00;
inline constexpr std::uint32_t kPlaneViolet = 0xFF7048E8;

// Which badge leads a server (serverBadge's rules, first that applies).
struct BadgeLook {
  enum class Kind { Auto, Plane, Flag, Globe, Letters };
  Kind kind = Kind::Auto;
  std::string code;  // Flag and Letters
  bool operator==(const BadgeLook&) const = default;
};
BadgeLook badgeLook(const Server* server);

// The latency text of a server (PingText's rules).
struct PingLook {
  enum class Kind { Spinner, Nothing, Text };
  Kind kind = Kind::Nothing;
  std::string text;
  Tint tint;
};
PingLook pingLook(const Server& server);

// The search text as matched: surrounding white space removed, lower case.
std::string query(const std::string& searchText);
// Empty query, or the title or the name contains it (both in lower case).
bool matches(const Server& server, const std::string& query);

struct Groups {
  std::vector<Server> autos;      // "Авто" in the name
  std::vector<Server> countries;  // neither "Авто" nor "Живой"
  std::vector<Server> live;       // "Живой" in the name
  bool empty() const { return autos.empty() && countries.empty() && live.empty(); }
};
Groups group(const std::vector<Server>& servers, const std::string& query);

// The offer of the live servers instead of an empty live group.
bool liveOfferShown(bool liveEmpty, bool active, const std::string& kind, const std::string& query);

// A row's texts.
std::string rowTitle(const Server& server);
std::string rowSubtitle(const Server& server);
// Whether a row carries the check mark.
bool selected(const Server& server, const std::optional<Server>& current);

// The footnote when nothing matches; the text as typed.
std::string nothingFound(const std::string& searchText);

}  // namespace kovra::serversview
