/*
 * Turns a JSON file, or the built-in defaults, into one checked Settings value that is cached for
 * the process. The first get() picks a path, reads the file under a size cap, parses it and passes
 * both the JSON and its raw text to fromJson. There a Reader fetches the members: an absent one
 * keeps its default, an unsuitable one throws SettingsError. Values collect in a local object and
 * the cache is filled last, so a failure leaves nothing half applied.
 */
#include "platform/settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <glib.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>

#include "platform/paths.h"
#include "platform/process_wide.h"

namespace kovra {

namespace {

using nlohmann::json;

// Holds the cached settings; null means not loaded yet. A function-local static is built on first
// call, so the order of static initialisation across files does not matter.
std::unique_ptr<Settings>& current() {
  static std::unique_ptr<Settings> s;
  return s;
}

// The number as the file writes it (the parsed value of a number too large
// for any integer type is a rounded floating-point one).
std::string numberAsWritten(const std::string& text, const std::string& member,
                            const json& value) {
  // The quotes are part of the search key, so a longer member name that merely contains this one
  // does not match.
  const std::string key = "\"" + member + "\"";
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    auto p = text.find_first_not_of(" \t\r\n", at + key.size());
    // The same quoted text may also occur as a value; only an occurrence followed by a colon is a
    // member name.
    if (p == std::string::npos || text[p] != ':') continue;
    p = text.find_first_not_of(" \t\r\n", p + 1);
    if (p == std::string::npos) break;
    // Takes the run of characters a JSON number can contain. For "api_port": 18446744073709551616
    // this yields those exact digits, where the parsed double would print in rounded exponent
    // form.
    auto end = text.find_first_not_of("0123456789+-.eE", p);
    std::string written = text.substr(p, (end == std::string::npos ? text.size() : end) - p);
    if (!written.empty()) return written;
  }
  return value.dump();
}

// Typed access to the members of one JSON object. It only borrows the object, the source name and
// the text, so it must not outlive them. The optional-returning getters give nullopt for an absent
// member and throw for a wrong type; an explicit null counts as a wrong type, not as absent.
struct Reader {
  const json& j;
  const std::string& source;
  const std::string* fileText = nullptr;  // the file's text, when read from one

  [[noreturn]] void bad(const std::string& member, const std::string& why) const {
    throw SettingsError(source + ": " + member + ": " + why);
  }

  const json* find(const char* member) const {
    auto it = j.find(member);
    return it == j.end() ? nullptr : &*it;
  }

  std::optional<std::string> text(const char* member) const {
    const json* v = find(member);
    if (!v) return std::nullopt;
    if (!v->is_string()) bad(member, "expected a text, got " + v->dump());
    return v->get<std::string>();
  }

  std::optional<std::string> url(const char* member, bool emptyOk = false) const {
    auto v = text(member);
    // The empty text skips the check only where the caller allows it; elsewhere "" reaches the
    // parser and is refused.
    if (v && !(emptyOk && v->empty())) checkUrl(member, *v);
    return v;
  }

  void checkUrl(const std::string& member, const std::string& v) const {
    GError* e = nullptr;
    GUri* uri = g_uri_parse(v.c_str(), G_URI_FLAGS_NONE, &e);
    if (!uri) {
      std::string why = e->message;
      g_error_free(e);
      bad(member, "not a URL: \"" + v + "\" (" + why + ")");
    }
    std::string scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool hasHost = host && *host;
    g_uri_unref(uri);
    if (scheme != "https" && scheme != "http") bad(member, "not an http(s) URL: \"" + v + "\"");
    if (!hasHost) bad(member, "URL without a host: \"" + v + "\"");
  }

  std::optional<int> port(const char* member) const {
    const json* v = find(member);
    if (!v) return std::nullopt;
    const auto asWritten = [&] { return fileText ? numberAsWritten(*fileText, member, *v) : v->dump(); };
    // An integer too large for 64 bits is parsed as a double, so huge doubles are let through here
    // to be reported as out of range rather than as no number. 443.5 and 443.0 are small doubles
    // and fail as "expected a port number".
    const bool whole = v->is_number_integer() ||
                       (v->is_number_float() && std::isfinite(v->get<double>()) &&
                        std::abs(v->get<double>()) >= 9.2e18);  // past every integer type
    if (!whole) bad(member, "expected a port number, got " + v->dump());
    // Must come before the signed conversion: an unsigned value above the int64 maximum would turn
    // negative there. Zero and negative numbers are left to the next check.
    if (v->is_number_float() || (v->is_number_unsigned() && v->get<std::uint64_t>() > 65535))
      bad(member, "port out of range: " + asWritten());
    auto n = v->get<std::int64_t>();
    if (n < 1 || n > 65535) bad(member, "port out of range: " + asWritten());
    return static_cast<int>(n);
  }

  // An empty list is returned as such; limits on the number of items are up to the caller.
  std::optional<std::vector<std::string>> texts(const char* member) const {
    const json* v = find(member);
    if (!v) return std::nullopt;
    if (!v->is_array()) bad(member, "expected a list of texts, got " + v->dump());
    std::vector<std::string> out;
    for (const auto& item : *v) {
      if (!item.is_string()) bad(member, "expected a list of texts, got the item " + item.dump());
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

// Accepts letters, digits, dots and inner hyphens, which also lets IPv4 literals through. A port,
// a scheme or an IPv6 literal fails on its colon, and "example.com." fails on the trailing dot.
bool isHostName(const std::string& h) {
  if (h.empty() || h.size() > 253 || h.front() == '.' || h.back() == '.' || h.front() == '-')
    return false;
  // The unsigned type matters: isalnum is undefined for negative values, which bytes of non-ASCII
  // text would give where char is signed.
  for (unsigned char c : h)
    if (!std::isalnum(c) && c != '.' && c != '-') return false;
  return true;
}

bool isIpv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

}  // namespace

Settings Settings::defaults() { return Settings{}; }

Settings Settings::fromJson(const nlohmann::json& j, const std::string& source) {
  return fromJson(j, source, nullptr);
}

Settings Settings::fromJson(const nlohmann::json& j, const std::string& source,
                            const std::string* text) {
  // Reader looks members up by name and relies on this check; an array or a bare value has no
  // members and would otherwise pass as all defaults.
  if (!j.is_object()) throw SettingsError(source + ": expected a JSON object");
  Reader r{j, source, text};
  Settings s;
  bool siteGiven = false;

  if (auto v = r.texts("api_hosts")) {
    // Keeps apiHosts non-empty, which the front() call at the end depends on.
    if (v->empty()) r.bad("api_hosts", "the list is empty");
    for (const auto& h : *v)
      if (!isHostName(h)) r.bad("api_hosts", "not a host name: \"" + h + "\"");
    s.apiHosts = *v;
  }
  if (auto v = r.port("api_port")) s.apiPort = *v;
  if (auto v = r.url("hosts_list_url")) s.hostsListUrl = *v;
  if (auto v = r.texts("probe_urls")) {
    if (v->size() != 2) r.bad("probe_urls", "expected two URLs, got " + std::to_string(v->size()));
    for (const auto& u : *v) r.checkUrl("probe_urls", u);
    s.probeUrls = *v;
  }
  if (auto v = r.text("latency_probe_host")) {
    if (!isHostName(*v)) r.bad("latency_probe_host", "not a host name: \"" + *v + "\"");
    s.latencyProbeHost = *v;
  }
  if (auto v = r.port("latency_probe_port")) s.latencyProbePort = *v;
  if (auto v = r.url("trace_url")) s.traceUrl = *v;
  if (auto v = r.url("bot_link")) s.botLink = *v;
  if (auto v = r.url("support_link")) s.supportLink = *v;
  if (auto v = r.text("account_site_host")) {
    if (!isHostName(*v)) r.bad("account_site_host", "not a host name: \"" + *v + "\"");
    s.accountSiteHost = *v;
    siteGiven = true;
  }
  if (const json* v = r.find("exit_addresses")) {
    if (!v->is_object()) r.bad("exit_addresses", "expected an object, got " + v->dump());
    for (const auto& [ip, code] : v->items()) {
      if (!isIpv4(ip)) r.bad("exit_addresses", "not an IPv4 address: \"" + ip + "\"");
      if (!code.is_string()) r.bad("exit_addresses", ip + ": expected a country code, got " + code.dump());
      std::string c = code.get<std::string>();
      if (c.size() != 2 || !std::isalpha(static_cast<unsigned char>(c[0])) ||
          !std::isalpha(static_cast<unsigned char>(c[1])))
        r.bad("exit_addresses", ip + ": not a two-letter country code: \"" + c + "\"");
      // Codes are stored in upper case whatever the file uses: "de" becomes "DE".
      for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      s.exitAddresses[ip] = c;
    }
  }
  if (auto v = r.url("update_manifest_url", /*emptyOk=*/true)) s.updateManifestUrl = *v;
  // The account site follows the first API host unless the file says
  // otherwise, so a deployment that only changes its hosts stays consistent.
  if (!siteGiven) s.accountSiteHost = s.apiHosts.front();
  return s;
}

Settings Settings::load(const std::string& path) {
  // Read at most one byte past the limit: a huge file (or a device) must
  // not be taken into memory whole.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw SettingsError(path + ": cannot be read: " + g_strerror(errno));
  struct stat st {};
  // Checks the opened descriptor, not the path, so the file tested is the one read. A directory
  // can be opened read-only and is turned away here.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw SettingsError(path + ": not a regular file");
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A signal interrupted the read before any data arrived; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SettingsError(path + ": cannot be read: " + g_strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after each append, so the text can pass the limit by at most one buffer. A file of
    // exactly 1 MiB is accepted; one byte more throws.
    if (text.size() > kMaxFileSize)
      throw SettingsError(path + ": larger than " + std::to_string(kMaxFileSize / 1024) +
                          " KiB; not a settings file");
  }
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows up as a discarded value. An empty file ends here
  // too.
  if (j.is_discarded()) throw SettingsError(path + ": not valid JSON");
  return fromJson(j, path, &text);
}

std::string Settings::sourcePath() {
  // An empty variable counts as unset. A non-empty one is returned without checking that the file
  // exists, so a wrong path becomes an error in load() instead of a quiet fall back to the
  // defaults.
  if (const char* env = g_getenv("KOVRA_SETTINGS"); env && *env) return env;
  std::string beside;
  try {
    beside = exeDir() + "/data/settings.json";
  } catch (const std::exception&) {
    return "";
  }
  return g_file_test(beside.c_str(), G_FILE_TEST_EXISTS) ? beside : "";
}

const Settings& Settings::get() {
  auto& s = current();
  if (!s) {
    std::string path = sourcePath();
    // If load() throws, the pointer stays null and the next call starts over, including the choice
    // of path. References handed out earlier stay valid until setForTest or resetForTest replaces
    // the object.
    s = std::make_unique<Settings>(path.empty() ? defaults() : load(path));
  }
  return *s;
}

nlohmann::ordered_json Settings::toJson() const {
  nlohmann::ordered_json j;
  j["api_hosts"] = apiHosts;
  j["api_port"] = apiPort;
  j["hosts_list_url"] = hostsListUrl;
  j["probe_urls"] = probeUrls;
  j["latency_probe_host"] = latencyProbeHost;
  j["latency_probe_port"] = latencyProbePort;
  j["trace_url"] = traceUrl;
  j["bot_link"] = botLink;
  j["support_link"] = supportLink;
  // Written even when it was derived, so reading the output back keeps this host instead of
  // following api_hosts again.
  j["account_site_host"] = accountSiteHost;
  // Set to an object first, so an empty table comes out as {}, a form fromJson accepts.
  j["exit_addresses"] = nlohmann::ordered_json::object();
  for (const auto& [ip, code] : exitAddresses) j["exit_addresses"][ip] = code;
  j["update_manifest_url"] = updateManifestUrl;
  return j;
}

void Settings::setForTest(Settings s) { current() = std::make_unique<Settings>(std::move(s)); }

void Settings::resetForTest() { current().reset(); }

namespace {
// The variable exists only so that its initialiser runs at start-up and registers the reset
// function.
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Platform, "Settings", &Settings::resetForTest);
}  // namespace

}  // namespace kovra
