// Traffic: two read-only views of the running connection — the core's byte
// counters turned into speeds and totals, and an end-to-end check that finds
// the response time and the exit country through the VPN.
//
// The engine owns one Traffic (DesktopVpn::traffic()); its stats and
// checkConnection forward to it, and DesktopVpn::coreConfig calls
// resetBaseline() at every start so the totals count from the new
// connection's first sample.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "async/cancel.h"
#include "async/clock.h"
#include "async/task.h"
#include "platform/ports.h"

namespace kovra {

class HttpClient;

class Traffic {
 public:
  struct Env {
    // True while the engine reports the connection as up.
    std::function<bool()> connected;
    // The core's metrics document and its check inbound (an HTTP proxy).
    std::string metricsUrl = "http://127.0.0.1:" + std::to_string(Ports::kMetrics) + "/debug/vars";
    std::string checkProxy = "http://127.0.0.1:" + std::to_string(Ports::kCheck);
  };

  explicit Traffic(Env env);
  ~Traffic();
  Traffic(const Traffic&) = delete;
  Traffic& operator=(const Traffic&) = delete;

  // {"down", "up", "downTotal", "upTotal"} in bytes per second and bytes
  // since the connection's first sample; an empty object when not connected
  // or when the counters cannot be read. Never fails (except cancellation).
  // The once-a-second poll keeps one connection to the core's metrics
  // endpoint open between samples; it is dropped on a failure and when the
  // connection is down.
  Task<nlohmann::ordered_json> stats(Cancel cancel);

  // The four entries always present: those of stats(), 0 where missing.
  Task<nlohmann::ordered_json> vpnStats(Cancel cancel);
  static nlohmann::ordered_json completeStats(const nlohmann::ordered_json& m);

  // Forget the first sample: the next one starts the totals again.
  void resetBaseline() { rx0_ = -1; }

  // {"ms", "country", "code", "ip"} measured through the check inbound.
  // Throws std::runtime_error("нет ответа через VPN") when neither the trace
  // endpoint nor the 204 probe answers within 7 s.
  Task<nlohmann::ordered_json> checkConnection(Cancel cancel);

  // Sum of "downlink" and "uplink" over every outbound of a metrics
  // document (an object). Throws std::runtime_error for a counter that is
  // not a number; missing sections count as zero.
  struct Totals {
    std::int64_t down = 0, up = 0;
  };
  static Totals parseMetrics(const nlohmann::json& doc);

  // The check result for a trace body ("key=value" lines with "ip=" and
  // "loc="), using the exit-address table and the country names.
  static nlohmann::ordered_json parseTrace(const std::string& body, std::int64_t ms,
                                           const std::map<std::string, std::string>& exitTable);

  // Russian name of a two-letter country code, or none.
  static std::optional<std::string> countryName(const std::string& code);

  // The rate arithmetic of one sample, kept apart so it can be checked
  // without a core: updates the baseline and returns the stats object.
  nlohmann::ordered_json sample(Totals totals, Ms now);

 private:
  Env env_;
  // Shared with the polls in flight: dropping it never pulls the client from
  // under a request.
  std::shared_ptr<HttpClient> metrics_;
  std::int64_t rx0_ = -1, tx0_ = 0, rxPrev_ = 0, txPrev_ = 0;
  Ms lastAt_{0};
};

}  // namespace kovra
