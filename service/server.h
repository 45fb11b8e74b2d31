// Server: one entry of the account's server catalogue — a display name and
// the complete core configuration the service delivered for it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kovra {

struct Server {
  std::string name;
  // The entry as received (member order kept); never changed after parsing.
  nlohmann::ordered_json config = nlohmann::ordered_json::object();
  // Last latency in milliseconds; 10000 marks a failed measurement.
  std::optional<int> ping;
  bool pinging = false;

  // The automatic-choice entry ("Авто" in the name).
  bool isAuto() const;
  // Servers meant to work on mobile networks ("Живой" in the name).
  bool isLive() const;
  // The configuration as JSON text, the form the engine takes.
  std::string json() const;
  // A short label such as "VLESS · TCP · Reality", "Hysteria2", or "" when
  // the configuration has no proxy outbound.
  std::string protocol() const;
};

// The first outbound whose protocol is one the service uses for its servers
// (vless, vmess, trojan, hysteria, shadowsocks), or none.
std::optional<nlohmann::ordered_json> mainOutbound(const nlohmann::ordered_json& config);

// Display values of a server.
struct ServerView {
  // The name without emoji and pictographs (flags included), blanks
  // collapsed; the name itself when nothing else is left. The high-voltage
  // sign stays.
  static std::string title(const std::string& name);
  static std::string title(const Server& s) { return title(s.name); }
  // Two capital letters from the first flag in the name, or "".
  static std::string code(const std::string& name);
  static std::string code(const Server& s) { return code(s.name); }
};

}  // namespace kovra
