#include "engine/traffic.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "async/errors.h"
#include "async/join.h"
#include "async/timing.h"
#include "platform/http_client.h"
#include "platform/settings.h"

namespace kovra {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kBodyLimit = 1 << 20;
constexpr std::int64_t kRateCap = std::int64_t{1} << 40;

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Byte counters are kept within [0, 2^62]: far beyond any real traffic, and
// small enough that sums and differences of them never overflow. A core (or
// anything else answering on its metrics port) that reports absurd numbers
// gets clamped values, not undefined arithmetic.
constexpr std::int64_t kCounterMax = std::int64_t{1} << 62;

std::int64_t clampCounter(double v) {
  if (!(v > 0)) return 0;  // negative, zero or NaN
  if (v >= static_cast<double>(kCounterMax)) return kCounterMax;
  return static_cast<std::int64_t>(std::trunc(v));
}

// Both within [0, kCounterMax].
std::int64_t addCounters(std::int64_t a, std::int64_t b) { return b > kCounterMax - a ? kCounterMax : a + b; }

std::int64_t counter(const nlohmann::json& entry, const char* name, const std::string& tag) {
  auto it = entry.find(name);
  if (it == entry.end() || it->is_null()) return 0;
  if (it->is_number_unsigned()) return std::min<std::uint64_t>(it->get<std::uint64_t>(), kCounterMax);
  if (it->is_number_integer()) return std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, kCounterMax);
  if (it->is_number_float()) return clampCounter(it->get<double>());
  throw std::runtime_error("metrics: " + tag + "." + name + " is not a number: " + it->dump());
}

// The trace endpoint is outside input: whatever bytes it sends, the result
// is shown and logged as text.
std::string validUtf8(const std::string& s) {
  gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::int64_t rate(std::int64_t now, std::int64_t prev, double seconds) {
  if (seconds <= 0) return 0;
  double r = std::round(static_cast<double>(now - prev) / seconds);
  if (r < 0) return 0;
  if (r > static_cast<double>(kRateCap)) return kRateCap;
  return static_cast<std::int64_t>(r);
}

// GET a URL through the check client: 5 s for the head, 5 s more for the body.
Task<std::string> fetch(HttpClient& client, std::string url, Cancel cancel) {
  auto response = co_await withTimeout(
      Ms(5000), cancel, [&](Cancel c) { return client.get(url, c); }, "no response head from " + url);
  co_return co_await withTimeout(
      Ms(5000), cancel, [&](Cancel c) { return response.readAll(kBodyLimit, c); }, "body of " + url);
}

// One warm-up fetch through the VPN, then the timed one.
Task<std::pair<std::int64_t, std::string>> timedFetch(HttpClient& client, std::string url,
                                                      Cancel cancel) {
  co_await fetch(client, url, cancel);
  Ms start = Clock::get().now();
  std::string body = co_await fetch(client, url, cancel);
  co_return std::make_pair((Clock::get().now() - start).count(), std::move(body));
}

// The two measurements of a check and what the coordinator needs to know
// about them. Lives in checkConnection's frame until every child has ended.
struct Race {
  std::optional<Json> trace, probe;
  bool traceDone = false, probeDone = false;
  bool traceFirst = false;  // the trace succeeded before the 204 probe did
  CancelSource* wake = nullptr;  // cancelled to wake the coordinator early
  void poke() {
    if (wake) wake->cancel();
  }
};

Task<void> runTrace(HttpClient& client, std::string url, std::map<std::string, std::string> exits,
                    Race& race, Cancel group) {
  try {
    auto [ms, body] = co_await withTimeout(Ms(7000), group, [&](Cancel c) {
      return timedFetch(client, url, c);
    });
    race.trace = Traffic::parseTrace(body, ms, exits);
    if (!race.probe) race.traceFirst = true;
  } catch (const std::exception& e) {
    g_debug("connection check: trace %s: %s", url.c_str(), e.what());
  }
  race.traceDone = true;
  race.poke();
}

Task<void> runProbe(HttpClient& client, std::string url, Race& race, Cancel group) {
  try {
    auto [ms, body] = co_await withTimeout(Ms(7000), group, [&](Cancel c) {
      return timedFetch(client, url, c);
    });
    Json r;
    r["ms"] = ms;
    r["country"] = "";
    r["code"] = "";
    r["ip"] = "";
    race.probe = std::move(r);
  } catch (const std::exception& e) {
    g_debug("connection check: 204 probe %s: %s", url.c_str(), e.what());
  }
  race.probeDone = true;
  race.poke();
}

// Sleeps until `deadline` or until a measurement reports, whichever is first.
Task<void> nap(Race& race, Ms deadline, Cancel cancel) {
  Ms left = deadline - Clock::get().now();
  if (left <= Ms(0)) co_return;
  CancelSource wake(cancel);
  race.wake = &wake;
  try {
    co_await sleep(left, wake.token());
  } catch (const Cancelled&) {
  }
  race.wake = nullptr;
  cancel.throwIfCancelled();
}

// Decides the check: the first success within 7 s; when that is the 204
// probe, up to 1.5 s more for the trace. Ends the measurements when decided.
Task<void> coordinate(Race& race, std::optional<Json>& result, CancelSource& group) {
  const Ms start = Clock::get().now();
  try {
    while (!race.trace && !race.probe && !(race.traceDone && race.probeDone) &&
           Clock::get().now() - start < Ms(7000))
      co_await nap(race, start + Ms(7000), group.token());
    if (race.trace && (race.traceFirst || !race.probe)) {
      result = race.trace;
    } else if (race.probe) {
      const Ms graceEnd = Clock::get().now() + Ms(1500);
      while (!race.traceDone && Clock::get().now() < graceEnd) co_await nap(race, graceEnd, group.token());
      result = race.trace ? race.trace : race.probe;
    }
  } catch (const Cancelled&) {
  }
  group.cancel();
}

}  // namespace

Traffic::Traffic(Env env) : env_(std::move(env)) {}

Traffic::~Traffic() = default;

Traffic::Totals Traffic::parseMetrics(const nlohmann::json& doc) {
  if (!doc.is_object()) throw std::runtime_error("metrics: not a JSON object");
  Totals t;
  auto stats = doc.find("stats");
  if (stats == doc.end() || !stats->is_object()) return t;
  auto outbound = stats->find("outbound");
  if (outbound == stats->end() || !outbound->is_object()) return t;
  for (auto it = outbound->begin(); it != outbound->end(); ++it) {
    if (it->is_null()) continue;
    if (!it->is_object()) throw std::runtime_error("metrics: outbound " + it.key() + " is not an object");
    t.down = addCounters(t.down, counter(*it, "downlink", it.key()));
    t.up = addCounters(t.up, counter(*it, "uplink", it.key()));
  }
  return t;
}

Json Traffic::sample(Totals totals, Ms now) {
  if (rx0_ < 0) {
    rx0_ = totals.down;
    tx0_ = totals.up;
    rxPrev_ = totals.down;
    txPrev_ = totals.up;
    lastAt_ = now;
  }
  double seconds = static_cast<double>((now - lastAt_).count()) / 1000.0;
  Json m;
  m["down"] = rate(totals.down, rxPrev_, seconds);
  m["up"] = rate(totals.up, txPrev_, seconds);
  m["downTotal"] = totals.down - rx0_;
  m["upTotal"] = totals.up - tx0_;
  rxPrev_ = totals.down;
  txPrev_ = totals.up;
  lastAt_ = now;
  return m;
}

Task<Json> Traffic::stats(Cancel cancel) {
  if (!env_.connected || !env_.connected()) {
    metrics_.reset();
    co_return Json::object();
  }
  if (!metrics_) {
    HttpClientOptions options;
    options.connectTimeout = Ms(1000);
    metrics_ = std::make_shared<HttpClient>(options);
  }
  std::shared_ptr<HttpClient> client = metrics_;
  std::optional<Totals> totals;
  bool failed = false;
  try {
    auto response = co_await withTimeout(Ms(2000), cancel, [&](Cancel c) {
      return client->get(env_.metricsUrl, c);
    });
    // The body is a few hundred bytes from loopback; a core that stalls
    // half-way must not hold the once-a-second poll for long either.
    std::string body = co_await withTimeout(Ms(2000), cancel, [&](Cancel c) {
      return response.readAll(kBodyLimit, c);
    });
    totals = parseMetrics(nlohmann::json::parse(body));
  } catch (const Cancelled&) {
    if (metrics_ == client) metrics_.reset();
    throw;
  } catch (const std::exception& e) {
    g_debug("traffic statistics: %s", e.what());
    failed = true;
  }
  // A connection in an unknown state is not reused: the next poll starts
  // afresh.
  if (failed && metrics_ == client) metrics_.reset();
  if (!totals) co_return Json::object();
  co_return sample(*totals, Clock::get().now());
}

Json Traffic::completeStats(const Json& m) {
  Json out;
  for (const char* key : {"down", "up", "downTotal", "upTotal"}) {
    std::int64_t v = 0;
    if (m.is_object()) {
      auto it = m.find(key);
      if (it != m.end() && it->is_number_integer()) v = it->get<std::int64_t>();
      else if (it != m.end() && it->is_number_float()) v = static_cast<std::int64_t>(it->get<double>());
    }
    out[key] = v;
  }
  return out;
}

Task<Json> Traffic::vpnStats(Cancel cancel) { co_return completeStats(co_await stats(cancel)); }

std::optional<std::string> Traffic::countryName(const std::string& code) {
  static const std::map<std::string, std::string> names{
      {"DE", "Германия"}, {"FI", "Финляндия"},      {"FR", "Франция"}, {"GB", "Великобритания"},
      {"US", "США"},      {"PL", "Польша"},         {"SE", "Швеция"},  {"LV", "Латвия"},
      {"NL", "Нидерланды"}, {"RU", "Россия"},       {"EE", "Эстония"}, {"LT", "Литва"},
      {"KZ", "Казахстан"}, {"TR", "Турция"},        {"AT", "Австрия"}, {"CH", "Швейцария"}};
  auto it = names.find(code);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

Json Traffic::parseTrace(const std::string& body, std::int64_t ms,
                         const std::map<std::string, std::string>& exitTable) {
  std::string loc, ip;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("loc=", 0) == 0) loc = validUtf8(trim(line.substr(4)));
    if (line.rfind("ip=", 0) == 0) ip = validUtf8(trim(line.substr(3)));
  }
  auto exit = exitTable.find(ip);
  std::string code = exit != exitTable.end() ? exit->second : loc;
  Json r;
  r["ms"] = ms;
  r["country"] = countryName(code).value_or(code);
  r["code"] = code;
  r["ip"] = ip;
  return r;
}

Task<Json> Traffic::checkConnection(Cancel cancel) {
  const Settings& settings = Settings::get();
  HttpClientOptions options;
  options.proxy = env_.checkProxy;
  options.connectTimeout = Ms(5000);
  HttpClient client(options);

  Race race;
  std::optional<Json> result;
  CancelSource group(cancel);
  std::vector<Task<void>> parts;
  parts.push_back(runTrace(client, settings.traceUrl, settings.exitAddresses, race, group.token()));
  parts.push_back(runProbe(client, settings.probeUrls.at(0), race, group.token()));
  parts.push_back(coordinate(race, result, group));
  co_await whenAll(std::move(parts), group);
  client.close();
  cancel.throwIfCancelled();
  if (!result) throw std::runtime_error("нет ответа через VPN");
  co_return std::move(*result);
}

}  // namespace kovra
