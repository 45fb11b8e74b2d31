/*
 * Turns a delivered server configuration into the one the local core runs, and reads the host's
 * resolver files and route table for it. build() parses the text, replaces the inbounds and amends
 * the other sections; pinServerAddresses() can then work on that result in place, swapping
 * resolved server names for addresses. Optional members are read as copies through objectMember()
 * and listMember(), so an amended copy has to be stored back in its parent. defaultRouteDevices()
 * yields the device list from which physIfFromRoutes() and foreignVpnFromRoutes() pick.
 */
#include "engine/core_config.h"

#include <gio/gio.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "async/join.h"
#include "async/timing.h"
#include "platform/json_text.h"
#include "platform/sockets.h"

namespace kovra {

using J = nlohmann::ordered_json;

namespace {

std::string kind(const J& j) {
  if (j.is_array()) return "a list";
  if (j.is_object()) return "an object";
  if (j.is_string()) return "a text";
  if (j.is_number()) return "a number";
  if (j.is_boolean()) return "a boolean";
  return "null";
}

// Does not return, so callers can use the value after their type check without an else branch.
[[noreturn]] void wrongType(const std::string& where, const char* wanted, const J& got) {
  throw CoreConfigError("server configuration: " + where + " must be " + wanted + ", not " +
                        kind(got));
}

// An object member that may be absent (or null, which servers use for the
// same thing); any other type is the server's mistake, not ours to guess at.
J objectMember(const J& parent, const char* key, const std::string& where) {
  auto it = parent.find(key);
  if (it == parent.end() || it->is_null()) return J::object();
  if (!it->is_object()) wrongType(where, "an object", *it);
  // A copy: changes to it reach the document only when the caller assigns it back.
  return *it;
}

// Same contract for lists: absent or null gives an empty list, so callers can loop or append
// without a test.
J listMember(const J& parent, const char* key, const std::string& where) {
  auto it = parent.find(key);
  if (it == parent.end() || it->is_null()) return J::array();
  if (!it->is_array()) wrongType(where, "a list", *it);
  return *it;
}

// In Xray, routeOnly true uses the sniffed name for rule matching only and keeps the connection's
// destination; with false the name replaces the destination.
J sniffing(bool routeOnly) {
  J s = J::object();
  s["enabled"] = true;
  s["routeOnly"] = routeOnly;
  s["destOverride"] = {"http", "tls", "quic"};
  return s;
}

J mixedInbound() {
  J in = J::object();
  in["tag"] = "sysproxy";
  in["listen"] = "127.0.0.1";
  in["port"] = CoreConfig::kMixedPort;
  in["protocol"] = "mixed";
  J settings = J::object();
  settings["auth"] = "noauth";
  settings["udp"] = true;
  in["settings"] = settings;
  in["sniffing"] = sniffing(true);
  return in;
}

J tunInbound(const CoreConfig::Inputs& in) {
  J settings = J::object();
  settings["name"] = in.ifName;
  settings["mtu"] = 1500;
  settings["gateway"] = {"172.19.0.1/30", "fdfe:dcba:9876::1/126"};
  // Braces around a single string make a one-element JSON array, not a string. The address is the
  // second usable host of the /30 above.
  settings["dns"] = {"172.19.0.2"};
  // Two /1 halves per family cover all addresses and, being longer prefixes, win over a /0 default
  // route without replacing it.
  J routes = {"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"};
  for (const auto& r : in.dnsRoutes) routes.push_back(r);
  settings["autoSystemRoutingTable"] = routes;
  settings["autoOutboundsInterface"] = "auto";
  J tun = J::object();
  tun["tag"] = "tun";
  tun["protocol"] = "tun";
  tun["settings"] = settings;
  tun["sniffing"] = sniffing(false);
  return tun;
}

// Present in both modes. Its own tag keeps connections made through it out of the app bypass rule,
// which matches only "sysproxy".
J checkInbound() {
  J in = J::object();
  in["tag"] = "check";
  in["listen"] = "127.0.0.1";
  in["port"] = CoreConfig::kCheckPort;
  in["protocol"] = "http";
  return in;
}

// Text after the last newline counts as a line even when empty: "a\n" gives "a" and "", so callers
// must cope with blank lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The lines below are read by hand rather than with std::regex: libstdc++'s
// matcher recurses once per character of a "\S+" match, so one very long
// token in a resolver file would overflow the stack.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// pos may equal the line's length, which gives ""; beyond it substr() would throw.
std::string tokenAt(const std::string& line, std::size_t pos) {
  std::size_t end = pos;
  while (end < line.size() && !isSpace(line[end])) ++end;
  return line.substr(pos, end - pos);
}

// "nameserver ADDRESS" (leading blanks allowed) → ADDRESS, else "".
std::string nameserverOf(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && isSpace(line[i])) ++i;
  static const std::string word = "nameserver";
  if (line.compare(i, word.size(), word) != 0) return "";
  i += word.size();
  if (i >= line.size() || !isSpace(line[i])) return "";
  while (i < line.size() && isSpace(line[i])) ++i;
  return tokenAt(line, i);
}

// A list entry's address need not be a string: the number 42 becomes "42".
std::string addressText(const J& a) { return a.is_string() ? a.get<std::string>() : a.dump(); }

// One place in the configuration that names a server by "address".
struct Target {
  std::size_t outbound;
  const char* list;  // "vnext", "servers", or nullptr for settings.address
  std::size_t index;
  // The name as first written; it is still needed after the address node has been overwritten.
  std::string host;
};

// operator[] would create missing members, so this is only for targets whose settings and entry
// were found while collecting.
J& targetNode(J& outbounds, const Target& t) {
  J& settings = outbounds[t.outbound]["settings"];
  return t.list ? settings[t.list][t.index] : settings;
}

// Takes its arguments by value so that the coroutine owns them while suspended. A failed lookup
// becomes nullopt, so one bad name does not spoil the others.
Task<std::optional<std::string>> resolveOne(CoreConfig::Lookup lookup, std::string host,
                                            Cancel group) {
  std::vector<std::string> addrs;
  try {
    addrs = co_await withTimeout(
        Ms(4000), group, [&](Cancel c) { return lookup(host, c); }, "lookup timed out");
  } catch (const Cancelled&) {
    // Caught ahead of the general handler, so that cancellation is passed on and not taken for an
    // unresolved name.
    throw;
  } catch (const std::exception& e) {
    g_debug("pinning: %s not resolved: %s", host.c_str(), e.what());
    co_return std::nullopt;
  }
  if (addrs.empty()) co_return std::nullopt;
  co_return addrs.front();
}

Task<std::vector<std::string>> lookupSystem(std::string host, Cancel cancel) {
  co_return co_await Sockets::lookupIPv4(std::move(host), Ms(4000), cancel);
}

}  // namespace

J CoreConfig::build(const std::string& text, bool proxy, const Inputs& in) {
  // Copying a deeply nested document recurses once per level: refuse what no
  // real configuration looks like before it can exhaust the stack.
  if (!jsonDepthWithin(text, kMaxJsonDepth))
    throw CoreConfigError("server configuration is nested more than " + std::to_string(kMaxJsonDepth) +
                          " levels deep");
  J cfg;
  try {
    cfg = J::parse(text);
  } catch (const J::exception& e) {
    throw CoreConfigError(std::string("server configuration is not valid JSON: ") + e.what());
  }
  // Lists and bare values are valid JSON too, so the parser lets them through.
  if (!cfg.is_object()) wrongType("the whole text", "a JSON object", cfg);

  // The delivered inbounds are dropped whole; what remains is one for the mode's traffic and one
  // for checks.
  cfg["inbounds"] = J::array({proxy ? mixedInbound() : tunInbound(in), checkInbound()});

  J metrics = J::object();
  metrics["tag"] = "metrics_out";
  metrics["listen"] = "127.0.0.1:" + std::to_string(kMetricsPort);
  cfg["metrics"] = metrics;
  // In Xray the presence of "stats" turns counting on, even when empty; the outbound counters also
  // need the two policy flags below.
  cfg["stats"] = J::object();

  J policy = objectMember(cfg, "policy", "\"policy\"");
  J system = objectMember(policy, "system", "\"policy\".\"system\"");
  system["statsOutboundUplink"] = true;
  system["statsOutboundDownlink"] = true;
  // Has to precede the next line, which copies policy into cfg.
  policy["system"] = system;
  cfg["policy"] = policy;

  // Empty in tunnel mode whatever the inputs hold. The "app-direct" outbound and the rule naming
  // it both depend on this list, so neither appears without the other.
  const std::vector<std::string> bypass = proxy ? in.directApps : std::vector<std::string>{};
  J outbounds = listMember(cfg, "outbounds", "\"outbounds\"");
  // Appended, not put in front: Xray sends traffic that no rule matches to the first outbound,
  // which should stay the server's.
  if (!proxy) outbounds.push_back(J{{"protocol", "dns"}, {"tag", "dns-out"}});
  if (!bypass.empty()) outbounds.push_back(J{{"protocol", "freedom"}, {"tag", "app-direct"}});
  cfg["outbounds"] = outbounds;

  J routing = objectMember(cfg, "routing", "\"routing\"");
  J serverRules = listMember(routing, "rules", "\"routing\".\"rules\"");
  // Xray takes the first matching rule, so the program's own rules go in ahead of the server's.
  J rules = J::array();
  if (!bypass.empty()) {
    J r = J::object();
    r["type"] = "field";
    r["inboundTag"] = {"sysproxy"};
    r["process"] = bypass;
    r["outboundTag"] = "app-direct";
    rules.push_back(r);
  }
  // Hands DNS queries from the TUN to the core's DNS; without this rule they would be routed by
  // the server's rules like other traffic.
  if (!proxy) {
    J r = J::object();
    r["type"] = "field";
    r["inboundTag"] = {"tun"};
    r["port"] = "53";
    r["outboundTag"] = "dns-out";
    rules.push_back(r);
  }
  for (std::size_t i = 0; i < serverRules.size(); ++i) {
    const J& rule = serverRules[i];
    if (!rule.is_object())
      wrongType("rule " + std::to_string(i) + " of \"routing\".\"rules\"", "an object", rule);
    // The server's metrics inbound went away with its other inbounds; a rule
    // still pointing at it would only confuse the core.
    auto tag = rule.find("inboundTag");
    // Searching the dumped text covers a single string as well as a list. One hit drops the whole
    // rule: ["metrics_in","other"] goes too.
    std::string tagText = (tag == rule.end()) ? "[]" : tag->dump();
    if (tagText.find("metrics_in") != std::string::npos) continue;
    rules.push_back(rule);
  }
  routing["rules"] = rules;
  cfg["routing"] = routing;

  J dns = objectMember(cfg, "dns", "\"dns\"");
  // Overrides the server's choice; its other DNS members stay.
  dns["queryStrategy"] = "UseIPv4";
  cfg["dns"] = dns;

  J log = objectMember(cfg, "log", "\"log\"");
  log["loglevel"] = in.debug ? "debug" : "warning";
  cfg["log"] = log;
  return cfg;
}

CoreConfig::Lookup CoreConfig::systemLookup() { return &lookupSystem; }

// cfg is held by reference across the lookups, so the caller must keep it alive and untouched
// until the task ends. Malformed settings throw before anything is written, but a malformed
// streamSettings is met only in the writing pass, so a configuration must not be used after a
// throw.
Task<void> CoreConfig::pinServerAddresses(J& cfg, Lookup lookup, Cancel cancel) {
  // Gives the reference something to bind to when "outbounds" is absent or null, without adding
  // that member to cfg.
  J empty = J::array();
  J& outbounds = cfg.contains("outbounds") && !cfg["outbounds"].is_null() ? cfg["outbounds"] : empty;
  if (!outbounds.is_array()) wrongType("\"outbounds\"", "a list", outbounds);

  std::vector<Target> targets;
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    const J& ob = outbounds[i];
    const std::string where = "outbound " + std::to_string(i);
    if (!ob.is_object()) wrongType(where, "an object", ob);
    auto settings = ob.find("settings");
    if (settings == ob.end() || settings->is_null()) continue;
    if (!settings->is_object()) wrongType(where + " \"settings\"", "an object", *settings);
    for (const char* list : {"vnext", "servers"}) {
      J entries = listMember(*settings, list, where + " \"" + list + "\"");
      for (std::size_t k = 0; k < entries.size(); ++k) {
        const J& e = entries[k];
        if (!e.is_object())
          wrongType(where + " \"" + list + "\" entry " + std::to_string(k), "an object", e);
        auto addr = e.find("address");
        if (addr == e.end() || addr->is_null()) continue;
        targets.push_back({i, list, k, addressText(*addr)});
      }
    }
    // The third form keeps the address directly in settings; here only a string counts.
    auto addr = settings->find("address");
    if (addr != settings->end() && addr->is_string())
      targets.push_back({i, nullptr, 0, addr->get<std::string>()});
  }

  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& t : targets) {
    // IPv4 and IPv6 literals need no lookup.
    if (t.host.empty() || g_hostname_is_ip_address(t.host.c_str())) continue;
    // Targets a, b, a give the names a, b: each name is looked up once, in order of first
    // appearance.
    if (seen.insert(t.host).second) names.push_back(t.host);
  }
  if (names.empty()) co_return;

  CancelSource group(cancel);
  std::vector<Task<std::optional<std::string>>> lookups;
  for (const auto& n : names) lookups.push_back(resolveOne(lookup, n, group.token()));
  auto results = co_await whenAll(std::move(lookups), group);

  std::map<std::string, std::string> resolved;
  // Results are matched to names by position, so names must not change after the lookups are
  // built.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (results[i]) resolved[names[i]] = *results[i];
  if (resolved.empty()) co_return;

  for (const auto& t : targets) {
    // Literal addresses and names that failed to resolve are not in the map and stay as they are.
    auto hit = resolved.find(t.host);
    if (hit == resolved.end()) continue;
    // Named here because t means the transport's settings object inside the loop below.
    const std::string& host = t.host;
    targetNode(outbounds, t)["address"] = hit->second;

    J& ob = outbounds[t.outbound];
    const std::string where = "outbound " + std::to_string(t.outbound);
    // An outbound with two servers passes here twice; a name filled in for the first counts as
    // present for the second and stays.
    J stream = objectMember(ob, "streamSettings", where + " \"streamSettings\"");
    // TLS and HTTP-level host checks must keep seeing the name the server's
    // certificate and front end expect, not the address we now dial.
    if (stream.value("security", J()) == "tls") {
      J tls = objectMember(stream, "tlsSettings", where + " \"tlsSettings\"");
      // An empty name is no name: TLS would go out without one.
      auto sn = tls.find("serverName");
      if (sn == tls.end() || sn->is_null() || (sn->is_string() && sn->get<std::string>().empty()))
        tls["serverName"] = host;
      stream["tlsSettings"] = tls;
    }
    static const std::pair<const char*, const char*> transports[] = {
        {"wsSettings", "ws"}, {"xhttpSettings", "xhttp"}, {"httpupgradeSettings", "httpupgrade"}};
    for (const auto& [member, network] : transports) {
      // Either sign is enough: network "ws" without "wsSettings" gets that member created.
      if (!stream.contains(member) && stream.value("network", J()) != network) continue;
      J t = objectMember(stream, member, where + " \"" + member + "\"");
      auto h = t.find("host");
      // A Host header the server's front end was given counts too: the core
      // would prefer a "host" member we added over it.
      bool hostHeader = false;
      auto headers = t.find("headers");
      if (headers != t.end() && headers->is_object())
        for (const auto& [name, value] : headers->items())
          if (g_ascii_strcasecmp(name.c_str(), "host") == 0 && value.is_string() &&
              !value.get<std::string>().empty())
            hostHeader = true;
      if (!hostHeader &&
          (h == t.end() || h->is_null() || (h->is_string() && h->get<std::string>().empty())))
        t["host"] = host;
      stream[member] = t;
    }
    // Stored even if nothing was amended, so an outbound without the member gains an empty object.
    ob["streamSettings"] = stream;
  }

  J dns = objectMember(cfg, "dns", "\"dns\"");
  J hosts = objectMember(dns, "hosts", "\"dns\".\"hosts\"");
  for (const auto& n : names) {
    auto hit = resolved.find(n);
    // An entry the server supplied for the name wins over the looked-up address.
    if (hit != resolved.end() && !hosts.contains(n)) hosts[n] = hit->second;
  }
  dns["hosts"] = hosts;
  cfg["dns"] = dns;
}

const std::vector<std::string>& CoreConfig::defaultResolverFiles() {
  static const std::vector<std::string> files = {"/run/systemd/resolve/resolv.conf",
                                                 "/etc/resolv.conf"};
  return files;
}

std::vector<std::string> CoreConfig::systemDnsRoutes(const std::vector<std::string>& files) {
  std::vector<std::string> routes;
  std::set<std::string> seen;
  for (const auto& path : files) {
    std::ifstream f(path);
    if (!f) continue;
    std::stringstream ss;
    ss << f.rdbuf();
    for (const auto& line : splitLines(ss.str())) {
      std::string text = nameserverOf(line);
      // Cuts the zone: "fe80::1%eth0" becomes "fe80::1". Without a '%' the whole text is kept.
      text = text.substr(0, text.find('%'));
      GInetAddress* a = text.empty() ? nullptr : g_inet_address_new_from_string(text.c_str());
      if (!a) continue;
      bool usable = !g_inet_address_get_is_loopback(a) && !g_inet_address_get_is_link_local(a);
      // The canonical spelling makes duplicates comparable: "2001:DB8:0::1" and "2001:db8::1" both
      // give "2001:db8::1/128".
      gchar* canon = g_inet_address_to_string(a);
      std::string route = std::string(canon) +
                          (g_inet_address_get_family(a) == G_SOCKET_FAMILY_IPV4 ? "/32" : "/128");
      g_free(canon);
      g_object_unref(a);
      if (usable && seen.insert(route).second) routes.push_back(route);
    }
  }
  return routes;
}

std::vector<std::string> CoreConfig::defaultRouteDevices(const std::string& text) {
  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", addresses
  // in hexadecimal; a default route has destination and mask 0.
  std::vector<std::string> devices;
  bool header = true;
  for (const auto& line : splitLines(text)) {
    if (std::exchange(header, false)) continue;
    std::vector<std::string> fields;
    std::size_t i = 0;
    // Eight fields reach as far as the mask, at index 7; a shorter or blank line is skipped below.
    while (fields.size() < 8) {
      while (i < line.size() && isSpace(line[i])) ++i;
      if (i >= line.size()) break;
      fields.push_back(tokenAt(line, i));
      i += fields.back().size();
    }
    if (fields.size() < 8) continue;
    const auto zero = [](const std::string& hex) {
      return !hex.empty() && hex.find_first_not_of('0') == std::string::npos;
    };
    if (!zero(fields[1]) || !zero(fields[7]) || fields[0] == "*") continue;
    devices.push_back(fields[0]);
  }
  return devices;
}

// Order alone decides; route metrics are not compared.
std::optional<std::string> CoreConfig::physIfFromRoutes(const std::vector<std::string>& devices,
                                                        const std::string& ownIf) {
  for (const auto& name : devices)
    if (name != ownIf) return name;
  return std::nullopt;
}

std::optional<std::string> CoreConfig::foreignVpnFromRoutes(const std::vector<std::string>& devices,
                                                            const std::string& ownIf) {
  static const char* const vpnPrefixes[] = {"tun",      "tap",   "wg",      "utun",    "sing",
                                            "clash",    "hiddify", "karing", "nekoray", "amn",
                                            "outline",  "xray",  "v2ray"};
  for (const auto& name : devices) {
    if (name == ownIf) continue;
    // Matches at the start of the name only and by case: "wg0" and "tun1" are hits, "mytun" is
    // not.
    for (const char* prefix : vpnPrefixes)
      if (name.rfind(prefix, 0) == 0) return name;
  }
  return std::nullopt;
}

}  // namespace kovra
