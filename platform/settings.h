// Settings: the deployment settings of this installation.
//
// Everything that differs between deployments (service hosts, probe
// endpoints, links, the exit-address table) lives in one JSON file instead of
// the code, so tests and the demo can point the program at loopback services.
// Where the file comes from:
//   1. the file named by the environment variable KOVRA_SETTINGS, when set;
//   2. otherwise <directory of the running executable>/data/settings.json,
//      when it exists;
//   3. otherwise the built-in defaults.
// Members missing from a file keep their defaults; unknown members are
// ignored. A file that cannot be used is an error, never silently replaced by
// the defaults: it would send the program to the wrong hosts.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovra {

// A settings file that cannot be used. The message names the file and, where
// it applies, the member ("/opt/kovra/data/settings.json: api_port: ...").
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Settings {
  // A settings file is a few kilobytes; anything past this is not one.
  static constexpr std::size_t kMaxFileSize = 1024 * 1024;

  // Host names (or IPv4 literals) of the service's web API, tried in order.
  // JSON: "api_hosts", a non-empty list of texts.
  std::vector<std::string> apiHosts{"lk.kovra-vpn.example", "kovra-vpn.example"};
  // JSON: "api_port", 1..65535.
  int apiPort = 443;
  // Where the bootstrap hosts list is fetched from. JSON: "hosts_list_url".
  std::string hostsListUrl = "https://storage.example-cdn.net/orvik-app/hosts.json";
  // The two public "/generate_204" endpoints of the online check.
  // JSON: "probe_urls", exactly two http(s) URLs.
  std::vector<std::string> probeUrls{"https://www.gstatic.com/generate_204",
                                     "https://cp.cloudflare.com/generate_204"};
  // Host and port the latency probe measures through each server.
  // JSON: "latency_probe_host", "latency_probe_port".
  std::string latencyProbeHost = "www.gstatic.com";
  int latencyProbePort = 80;
  // Answers with the exit address and country. JSON: "trace_url".
  std::string traceUrl = "https://www.cloudflare.com/cdn-cgi/trace";
  // Telegram links. JSON: "bot_link", "support_link".
  std::string botLink = "https://t.me/kovra_vpn_example_bot";
  std::string supportLink = "https://t.me/kovra_vpn_example_support";
  // The account web site named in messages. JSON: "account_site_host";
  // defaults to the first API host.
  std::string accountSiteHost = "lk.kovra-vpn.example";
  // Known exit addresses: IPv4 text → two-letter country code (upper case).
  // JSON: "exit_addresses", an object of texts.
  std::map<std::string, std::string> exitAddresses;
  // The update manifest's URL; "" lets the update code derive it.
  // JSON: "update_manifest_url", "" or an http(s) URL.
  std::string updateManifestUrl;

  // The settings of this run, loaded on first use (see above) and kept.
  // Throws SettingsError for a bad file (again on every call until fixed).
  static const Settings& get();
  // Reads one file; members it lacks keep the defaults. Throws SettingsError
  // (also for a missing or unreadable file).
  static Settings load(const std::string& path);
  // Applies the members of `j` over the defaults; `source` names the origin
  // in error messages.
  static Settings fromJson(const nlohmann::json& j, const std::string& source);
  // The same, with the file's text for messages that quote it.
  static Settings fromJson(const nlohmann::json& j, const std::string& source,
                           const std::string* text);
  static Settings defaults();
  // The file get() would read, or "" when it would use the defaults.
  static std::string sourcePath();

  // Every member, in the order above.
  nlohmann::ordered_json toJson() const;

  // Tests: replace what get() returns / forget it so the next get() loads
  // again from the environment.
  static void setForTest(Settings s);
  static void resetForTest();

  bool operator==(const Settings&) const = default;
};

}  // namespace kovra
