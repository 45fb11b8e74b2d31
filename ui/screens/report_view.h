// What the support report carries, decided without widgets: the refusal of
// a too-short description, and each entry of the report map in its order —
// the program, the account, the engine's own diagnostics (the last 40 lines
// of the core's output at most), the servers' latencies or why there are
// none, and the check through the VPN.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra::reportview {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxText = 1000;
inline constexpr std::size_t kLogLines = 40;
inline constexpr const char* kPingsWhileOn = "не проверялся — VPN включён";
inline constexpr const char* kPingsFailed = "не удалось проверить";
inline constexpr const char* kCheckFailed = "нет ответа через VPN";

// The description as sent (trimmed), or none when it is too short (fewer
// than 3 characters).
std::optional<std::string> description(const std::string& typed);

// "0.9.12 (35)".
std::string appText();

// "app", "platform", "selected", "subscription", "balance".
Json head(const std::string& selected, bool active, const std::string& kind, const std::optional<Json>& me);

// Adds the engine's entries ("model", "network", "state", "vpn_mode",
// "server", "error", "log") in the order the engine gave them; anything else
// it might carry stays out, and the log keeps only its last 40 lines.
void addEngine(Json& report, const Json& deviceInfo);

// Server name → "85 мс", "нет ответа" (10000 and above) or "—" (no result).
Json pings(const std::vector<std::string>& names, const std::vector<int>& results);

// "ok 42 мс, выход NL 203.0.113.7" from the engine's connection check.
std::string check(const Json& result);

}  // namespace kovra::reportview
