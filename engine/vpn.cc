/*
 * Converts the connection status to and from its JSON form. One table pairs states with their
 * texts and is searched in both directions, so a state written by toJson reads back unchanged,
 * while fromJson throws on a malformed map rather than filling in defaults.
 */
#include "engine/vpn.h"

#include <ostream>
#include <stdexcept>

namespace kovra {

namespace {

// A new VpnState needs a row here: without one, toText falls through to "stopped".
constexpr std::pair<VpnState, const char*> kNames[] = {
    {VpnState::Stopped, "stopped"},
    {VpnState::Connecting, "connecting"},
    {VpnState::Connected, "connected"},
    {VpnState::Error, "error"},
};

// The result refers into `map`, so it must not outlive it.
const nlohmann::ordered_json& member(const nlohmann::ordered_json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end()) throw std::invalid_argument(std::string("state map without \"") + key + "\"");
  return *it;
}

std::string text(const nlohmann::ordered_json& map, const char* key) {
  const auto& v = member(map, key);
  if (!v.is_string())
    throw std::invalid_argument(std::string("state map: \"") + key + "\" is not a text: " + v.dump());
  return v.get<std::string>();
}

}  // namespace

const char* toText(VpnState state) {
  for (const auto& [s, name] : kNames)
    if (s == state) return name;
  return "stopped";
}

std::optional<VpnState> vpnStateFromText(std::string_view text) {
  for (const auto& [s, name] : kNames)
    if (text == name) return s;
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, VpnState state) { return out << toText(state); }

nlohmann::ordered_json VpnStatus::toJson() const {
  // ordered_json keeps insertion order, so these assignments fix the order of the entries.
  nlohmann::ordered_json m = nlohmann::ordered_json::object();
  m["state"] = toText(state);
  m["error"] = error;
  m["server"] = server;
  m["since"] = since;
  return m;
}

VpnStatus VpnStatus::fromJson(const nlohmann::ordered_json& map) {
  // Checked first because find() on a non-object returns end(), which would misreport an array as
  // lacking "state".
  if (!map.is_object()) throw std::invalid_argument("state map is not an object: " + map.dump());
  VpnStatus s;
  const std::string name = text(map, "state");
  auto state = vpnStateFromText(name);
  if (!state) throw std::invalid_argument("state map: unknown state \"" + name + "\"");
  s.state = *state;
  s.error = text(map, "error");
  s.server = text(map, "server");
  const auto& since = member(map, "since");
  // Accepts signed and unsigned integers; 5.0 is a float and is rejected, as is null.
  if (!since.is_number_integer())
    throw std::invalid_argument("state map: \"since\" is not an integer: " + since.dump());
  s.since = since.get<std::int64_t>();
  return s;
}

}  // namespace kovra
