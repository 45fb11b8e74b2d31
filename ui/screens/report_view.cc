/*
 * Builds the support report as an ordered map, entry by entry, without touching widgets or waiting
 * for anything. The caller starts with head(), merges the engine's answer into it and then stores
 * the latency map and the check line under their own keys. Insertion order is the order in the
 * report.
 */
#include "ui/screens/report_view.h"

#include "platform/device.h"
#include "ui/screens/text.h"

namespace kovra::reportview {

namespace {

std::string textOf(const Json& map, const char* key) {
  if (!map.is_object()) return "";
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return "";
  return screens::asText(*it);
}

constexpr const char* kEngineKeys[] = {"model", "network", "state", "vpn_mode", "server", "error", "log"};

bool engineKey(const std::string& key) {
  for (const char* k : kEngineKeys)
    if (key == k) return true;
  return false;
}

}  // namespace

std::optional<std::string> description(const std::string& typed) {
  std::string text = screens::trim(typed);
  // The length is taken after trimming, so "  ab " counts as 2 and is refused.
  if (screens::length(text) < 3) return std::nullopt;
  return text;
}

std::string appText() { return std::string(Device::kVersion) + " (" + std::to_string(Device::kBuild) + ")"; }

Json head(const std::string& selected, bool active, const std::string& kind, const std::optional<Json>& me) {
  Json r = Json::object();
  r["app"] = appText();
  r["platform"] = "linux";
  r["selected"] = selected;
  r["subscription"] = active ? "активна (" + kind + ")" : std::string("не активна");
  r["balance"] = me ? textOf(*me, "balance_str") : std::string();
  return r;
}

void addEngine(Json& report, const Json& info) {
  if (!info.is_object()) return;
  for (auto it = info.begin(); it != info.end(); ++it) {
    // Only the listed keys pass, so an entry the engine gains later stays out of the report until
    // it is added to kEngineKeys.
    if (!engineKey(it.key())) continue;
    if (it.key() == "log") {
      Json lines = Json::array();
      if (it->is_array()) {
        const std::size_t n = it->size();
        // With 100 lines the copy starts at 60 and takes 40. With 10 it starts at 0; the
        // comparison comes first because 10 - 40 would wrap around in an unsigned type.
        for (std::size_t i = n > kLogLines ? n - kLogLines : 0; i < n; ++i) lines.push_back((*it)[i]);
      }
      report["log"] = lines;
    } else {
      report[it.key()] = *it;
    }
  }
}

Json pings(const std::vector<std::string>& names, const std::vector<int>& results) {
  Json map = Json::object();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A short result list leaves the remaining servers with a dash. Servers sharing a name share
    // one entry, and the later one wins.
    if (i >= results.size()) map[names[i]] = "—";
    else if (results[i] < 10000) map[names[i]] = std::to_string(results[i]) + " мс";
    else map[names[i]] = "нет ответа";
  }
  return map;
}

std::string check(const Json& result) {
  return "ok " + textOf(result, "ms") + " мс, выход " + textOf(result, "country") + " " + textOf(result, "ip");
}

}  // namespace kovra::reportview
