/*
 * Derives display text from a server entry's name and core configuration. For the label,
 * mainOutbound picks one outbound and protocol() builds words from its protocol, network and
 * security values. For the name, codePoints decodes the UTF-8 once, then title() filters the
 * result and code() looks for flag letters in it. Nothing here changes the entry, so the calls
 * need no order.
 */
#include "service/server.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace kovra {

namespace {

constexpr std::array<const char*, 5> kProxyProtocols{"vless", "vmess", "trojan", "hysteria",
                                                     "shadowsocks"};

std::string text(const nlohmann::ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "null";
  return v.dump();
}

std::vector<gunichar> codePoints(const std::string& s) {
  std::vector<gunichar> out;
  const char* p = s.c_str();
  const char* end = p + s.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // Invalid and cut-off sequences advance by one byte, so decoding picks up again at the next
    // valid character.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;  // names come from parsed JSON, so this is only defensive
      continue;
    }
    out.push_back(c);
    p = g_utf8_next_char(p);
  }
  return out;
}

bool isPictograph(gunichar c) {
  // Must come before the ranges, since 0x2600 to 0x27BF contains it. The joiner and variation
  // selector below are dropped too, or they would stay behind invisibly; flag letters fall under
  // the last range.
  if (c == 0x26A1) return false;  // the high-voltage sign of the automatic entry
  return c == 0x200D || c == 0xFE0F || (c >= 0x2190 && c <= 0x21FF) ||
         (c >= 0x2600 && c <= 0x27BF) || c >= 0x1F000;
}

}  // namespace

bool Server::isAuto() const { return name.find("Авто") != std::string::npos; }

bool Server::isLive() const { return name.find("Живой") != std::string::npos; }

std::string Server::json() const { return config.dump(); }

std::optional<nlohmann::ordered_json> mainOutbound(const nlohmann::ordered_json& config) {
  if (!config.is_object()) return std::nullopt;
  auto it = config.find("outbounds");
  if (it == config.end() || !it->is_array()) return std::nullopt;
  // Malformed entries are skipped instead of ending the search, so a usable outbound after them is
  // still found.
  for (const auto& o : *it) {
    if (!o.is_object()) continue;
    auto p = o.find("protocol");
    if (p == o.end() || !p->is_string()) continue;
    const auto& proto = p->get_ref<const std::string&>();
    if (std::find(kProxyProtocols.begin(), kProxyProtocols.end(), proto) != kProxyProtocols.end())
      return o;
  }
  return std::nullopt;
}

std::string Server::protocol() const {
  const auto out = mainOutbound(config).value_or(nlohmann::ordered_json::object());
  std::string p = out.contains("protocol") ? text(out["protocol"]) : "";
  if (p.empty()) return "";
  if (p == "hysteria") return "Hysteria2";

  nlohmann::ordered_json stream = nlohmann::ordered_json::object();
  if (auto s = out.find("streamSettings"); s != out.end() && s->is_object()) stream = *s;
  std::string network = "tcp";
  if (auto n = stream.find("network"); n != stream.end()) network = text(*n);
  static const std::array<std::pair<const char*, const char*>, 6> kWords{{
      {"tcp", "TCP"},
      {"raw", "TCP"},
      {"ws", "WebSocket"},
      {"xhttp", "XHTTP"},
      {"grpc", "gRPC"},
      {"httpupgrade", "HTTPUpgrade"},
  }};
  // A network without an entry in the table is shown as received. Trojan over "ws" with "tls"
  // gives "TROJAN · WebSocket · TLS"; without stream settings it gives "TROJAN · TCP".
  std::string transport = network;
  for (const auto& [k, v] : kWords)
    if (network == k) transport = v;
  std::string security;
  if (auto s = stream.find("security"); s != stream.end() && s->is_string()) {
    if (*s == "reality") security = "Reality";
    else if (*s == "tls") security = "TLS";
  }

  std::string upper = p;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string label = upper + " · " + transport;
  if (!security.empty()) label += " · " + security;
  return label;
}

std::string ServerView::title(const std::string& name) {
  std::string kept;
  bool pendingSpace = false;
  for (gunichar c : codePoints(name)) {
    if (isPictograph(c)) continue;
    if (g_unichar_isspace(c)) {
      // A blank is only remembered here and written before the next kept character, so none leads
      // or trails: "A", blank, rocket, blank, "B" gives "A B".
      pendingSpace = !kept.empty();
      continue;
    }
    if (pendingSpace) kept += ' ';
    pendingSpace = false;
    char buf[6];
    kept.append(buf, g_unichar_to_utf8(c, buf));
  }
  return kept.empty() ? name : kept;
}

std::string ServerView::code(const std::string& name) {
  std::string out;
  for (gunichar c : codePoints(name)) {
    if (c < 0x1F1E6 || c > 0x1F1FF) continue;
    // Maps regional indicators to ASCII: 0x1F1E9 - 0x1F1A5 = 0x44, "D". A single indicator yields
    // no code.
    out += static_cast<char>(c - 0x1F1A5);
    if (out.size() == 2) return out;
  }
  return "";
}

}  // namespace kovra
