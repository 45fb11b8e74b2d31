/*
 * Plays the account side of the fake service: it keeps accounts, session tokens, payments, devices
 * and news in memory and answers requests from them. handle() is the way in; it tries the public
 * documents first, then the sign-in calls, then the calls that need a token, and may return
 * nothing, leaving the reply to its caller. A sign-in ends with a token in tokens_ that leads to
 * an account's e-mail, and accountOf() follows it back on later requests. Once the demo account is
 * set up, money moves through addTransaction(), so a balance and its history change together.
 */
#include "fake_service/standalone.h"

#include <glib.h>

#include <algorithm>
#include <regex>

namespace kovra::test {

namespace {

using J = nlohmann::ordered_json;

FakeReply ok(J body = J::object()) {
  if (!body.contains("ok")) body["ok"] = true;
  return FakeReply::json(200, body.dump());
}

FakeReply refuse(int status, const std::string& code) {
  return FakeReply::json(status, J{{"ok", false}, {"error", code}}.dump());
}

// "2024-05-01T12:00:00Z", `secondsAgo` before now.
std::string stamp(std::int64_t secondsAgo) {
  GDateTime* now = g_date_time_new_now_utc();
  GDateTime* t = g_date_time_add_seconds(now, -static_cast<double>(secondsAgo));
  gchar* s = g_date_time_format(t, "%Y-%m-%dT%H:%M:%SZ");
  std::string out = s;
  g_free(s);
  g_date_time_unref(t);
  g_date_time_unref(now);
  return out;
}

// "2024-05-01 12:00:00" (UTC), the form news items carry.
std::string newsStamp(std::int64_t secondsAgo) {
  // Index 10 is the T between date and time, and the last character is the Z. This relies on the
  // fixed width of stamp()'s format.
  std::string s = stamp(secondsAgo);
  s[10] = ' ';
  s.pop_back();
  return s;
}

// The result is an object for every input: an empty body, broken JSON or a bare array all become
// {}. The handlers rely on this when they call find() and contains() without checks of their own.
J bodyOf(const FakeRequest& r) {
  J j = J::parse(r.body, nullptr, false);
  return j.is_object() ? j : J::object();
}

// A missing key and a value that is not a string both give "", so handlers test one condition for
// absent and empty.
std::string str(const J& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::int64_t pricePerDay(const std::string& kind) { return kind == "base+lte" ? 700 : 500; }

std::pair<std::string, int> splitHostPort(const std::string& s) {
  auto colon = s.rfind(':');
  if (colon == std::string::npos) return {s, 0};
  return {s.substr(0, colon), std::atoi(s.c_str() + colon + 1)};
}

// One server configuration as the service delivers it.
J serverConfig(const std::string& name, const std::string& protocol, const std::string& network,
               const std::string& security, const std::string& vpnServer, int index) {
  auto [host, port] = splitHostPort(vpnServer);
  char uuid[64];
  // A fixed pattern filled from the index, so a server has the same id on each request. Index 3
  // gives 0003 in the second group and 21, hex 0015, at the end:
  // 5f1c2a7e-0003-4b6d-9c3e-8a2f6d1e0015.
  std::snprintf(uuid, sizeof uuid, "5f1c2a7e-%04x-4b6d-9c3e-8a2f6d1e%04x", index, index * 7);
  J out = {{"tag", "proxy"}, {"protocol", protocol}};
  if (protocol == "vless" || protocol == "vmess") {
    J user = {{"id", uuid}};
    if (protocol == "vless") user["encryption"] = "none";
    else user["alterId"] = 0;
    if (protocol == "vless" && security == "reality") user["flow"] = "xtls-rprx-vision";
    out["settings"] = {{"vnext", J::array({{{"address", host}, {"port", port}, {"users", J::array({user})}}})}};
  } else if (protocol == "trojan") {
    out["settings"] = {{"servers", J::array({{{"address", host}, {"port", port}, {"password", uuid}}})}};
  } else if (protocol == "shadowsocks") {
    out["settings"] = {{"servers", J::array({{{"address", host},
                                               {"port", port},
                                               {"method", "2022-blake3-aes-128-gcm"},
                                               {"password", "a2K1utEyXPGtge8gIAy="}}})}};
  } else {  // hysteria
    out["settings"] = {{"version", 2}, {"address", host}, {"port", port}};
  }
  if (protocol != "hysteria" && protocol != "shadowsocks") {
    J stream = {{"network", network}, {"security", security}};
    if (security == "reality")
      stream["realitySettings"] = {{"serverName", "www.microsoft.com"},
                                   {"fingerprint", "chrome"},
                                   {"publicKey", "Zx3l0QbX7m9kVt2sYf8rNw4cJhD6aPqE1uGiK5oLTbM"},
                                   {"shortId", "6ba85179e30d4fc2"}};
    if (security == "tls") stream["tlsSettings"] = {{"serverName", "edge" + std::to_string(index) + ".kovra-vpn.example"}};
    if (network == "ws") stream["wsSettings"] = {{"path", "/ws"}, {"host", "edge" + std::to_string(index) + ".kovra-vpn.example"}};
    if (network == "grpc") stream["grpcSettings"] = {{"serviceName", "kovra"}};
    if (network == "xhttp") stream["xhttpSettings"] = {{"path", "/x"}, {"host", "cdn.kovra-vpn.example"}};
    out["streamSettings"] = stream;
  }
  // A complete core configuration for each server, not a bare outbound. The proxy outbound stands
  // first, which makes it the core's default for traffic no rule claims; private addresses go out
  // directly.
  return {{"remarks", name},
          {"log", {{"loglevel", "warning"}}},
          {"dns", {{"servers", J::array({"1.1.1.1", "8.8.8.8"})}}},
          {"outbounds", J::array({out,
                                  {{"tag", "direct"}, {"protocol", "freedom"}},
                                  {{"tag", "block"}, {"protocol", "blackhole"}}})},
          {"routing", {{"domainStrategy", "AsIs"},
                       {"rules", J::array({{{"type", "field"}, {"ip", J::array({"geoip:private"})}, {"outboundTag", "direct"}}})}}}};
}

}  // namespace

// The data is rebuilt at each start, with times counted back from now. The demo account has to be
// stored under its e-mail, because tokens_ refers to accounts by that key and handle() looks up
// kDemoEmail with at(), which throws if it is missing.
Standalone::Standalone(StandaloneOptions options, FakeService* service)
    : options_(std::move(options)), service_(service) {
  Account demo;
  demo.name = "Анна Демидова";
  demo.email = kDemoEmail;
  demo.password = kDemoPassword;
  demo.phone = kDemoPhone;
  demo.userId = 100245;
  demo.active = true;
  demo.refCode = "ANNA24";
  const std::int64_t day = 86400;
  // Newest first, the order addTransaction() keeps. Each balance follows from the row below: 3500
  // plus 20000 is 23500, less 500 is 23000, and so on up to 45000. A changed amount needs the
  // balances above it and demo.balance changed too.
  demo.transactions = J::array({
      {{"kind", "daily_charge"}, {"amount_cents", -500}, {"balance_after_cents", 45000}, {"created_at", stamp(3 * 3600)}, {"note", "base"}},
      {{"kind", "referral_bonus"}, {"amount_cents", 3000}, {"balance_after_cents", 45500}, {"created_at", stamp(day + 7200)}, {"note", ""}},
      {{"kind", "daily_charge"}, {"amount_cents", -500}, {"balance_after_cents", 42500}, {"created_at", stamp(day + 3 * 3600)}, {"note", "base"}},
      {{"kind", "admin_adjust"}, {"amount_cents", 20000}, {"balance_after_cents", 43000}, {"created_at", stamp(2 * day)}, {"note", "🎁 Подарок к празднику"}},
      {{"kind", "web_activation"}, {"amount_cents", -500}, {"balance_after_cents", 23000}, {"created_at", stamp(5 * day)}, {"note", ""}},
      {{"kind", "topup_platega"}, {"amount_cents", 20000}, {"balance_after_cents", 23500}, {"created_at", stamp(5 * day + 600)}, {"note", ""}},
      {{"kind", "welcome_bonus"}, {"amount_cents", 3500}, {"balance_after_cents", 3500}, {"created_at", stamp(6 * day)}, {"note", ""}},
  });
  demo.balance = 45000;
  accounts_[demo.email] = demo;
  for (const auto& t : options_.tokens) tokens_[t] = demo.email;

  devices_ = J::array({
      {{"device_id", "a1f4c2d9e8b7"}, {"name", "Мой телефон"}, {"title", "Pixel 8"}, {"platform", "android"}, {"last_seen", stamp(240)}, {"is_blocked", false}, {"removed", false}},
      {{"device_id", "ios-5d21e0"}, {"name", "Мама"}, {"title", "iPhone 13"}, {"platform", "ios"}, {"last_seen", stamp(5 * 3600)}, {"is_blocked", false}, {"removed", false}},
      {{"device_id", "win-99ab10"}, {"name", ""}, {"title", "🪟 Windows 11"}, {"platform", "windows"}, {"last_seen", stamp(4 * day)}, {"is_blocked", true}, {"removed", false}},
      {{"device_id", "mac-0c77e3"}, {"name", "Рабочий ноутбук"}, {"title", "macOS 14.4"}, {"platform", "macos"}, {"last_seen", stamp(20 * day)}, {"is_blocked", false}, {"removed", true}},
  });
  // Two unread (today and yesterday) and one read from last year, so the
  // news screen shows every form of date.
  news_ = J::array({
      {{"id", 3}, {"title", "Новые серверы в Нидерландах"}, {"body", "Добавили два сервера в Амстердаме — они уже в списке."}, {"created_at", newsStamp(600)}},
      {{"id", 2}, {"title", "Профилактика 12 мая"}, {"body", "С 03:00 до 03:30 по Москве возможны короткие перерывы. Подключение восстановится само."}, {"created_at", newsStamp(day + 3 * 3600)}},
      {{"id", 1}, {"title", "Добро пожаловать в KOVRA"}, {"body", "Спасибо, что вы с нами! Пригласите друга — получите бонус 30 ₽."}, {"created_at", newsStamp(400 * day)}},
  });
}

// The e-mail must already be a key of accounts_, because accountOf() resolves the token with at().
// An account can hold several tokens at once: signing in again adds one and leaves the earlier
// ones valid.
std::string Standalone::tokenFor(const std::string& email) {
  std::string token = "kvs_" + std::to_string(g_random_int()) + std::to_string(++counter_) +
                      std::to_string(g_random_int());
  tokens_[token] = email;
  return token;
}

std::string Standalone::issueToken() { return tokenFor(kDemoEmail); }

std::int64_t Standalone::balanceCents() const { return accounts_.at(kDemoEmail).balance; }

// Null covers a missing header, one that is not a Bearer token and an unknown token; the caller
// answers all three with 401. The result points into accounts_, so what handlers change through it
// lasts. substr(7) skips "Bearer ".
Standalone::Account* Standalone::accountOf(const FakeRequest& r) {
  auto h = r.header("Authorization");
  if (!h || h->rfind("Bearer ", 0) != 0) return nullptr;
  auto it = tokens_.find(h->substr(7));
  if (it == tokens_.end()) return nullptr;
  return &accounts_.at(it->second);
}

// The balance moves first, so the row records the balance after the change: -500 on 45000 writes
// 44500. The row goes in front, because the transactions call cuts the list from the newest end.
// Callers that charge compare the balance with the price beforehand; this method does not.
void Standalone::addTransaction(Account& a, const std::string& kind, std::int64_t cents,
                                const std::string& note) {
  a.balance += cents;
  J t = {{"kind", kind}, {"amount_cents", cents}, {"balance_after_cents", a.balance},
         {"created_at", stamp(0)}, {"note", note}};
  a.transactions.insert(a.transactions.begin(), t);
}

J Standalone::me(const Account& a, const std::string& base) const {
  char balance[64];
  // 45000 becomes "450,00 ₽": whole rubles, a comma, then two digits of kopecks padded with a
  // zero.
  std::snprintf(balance, sizeof balance, "%lld,%02lld ₽", static_cast<long long>(a.balance / 100),
                static_cast<long long>(a.balance % 100));
  const bool demo = a.email == kDemoEmail;
  // days_left rounds down: 45000 at 500 a day is 90, at 700 a day 64. An account without an active
  // subscription shows 0 whatever its balance.
  J sub = {{"kind", a.kind},
           {"active", a.active},
           {"vpn_link", base + "/api/files/" + std::string(demo ? kPanelId : "u" + std::to_string(a.userId)) + "?sub=1"},
           {"days_left", a.active ? a.balance / pricePerDay(a.kind) : 0},
           {"panel_user_id", demo ? kPanelId : "u" + std::to_string(a.userId)}};
  J ref = {{"code", a.refCode},
           {"link", "https://lk.kovra-vpn.example/r/" + a.refCode},
           {"tg_link", "https://t.me/kovra_vpn_example_bot?start=" + a.refCode},
           {"bonus_cents", 3000},
           {"invited", demo ? 3 : 0},
           {"rewarded", demo ? 2 : 0},
           {"earned_cents", demo ? 6000 : 0},
           {"can_bind", a.canBind}};
  J out = {{"ok", true},
           {"name", a.name},
           {"email", a.email},
           {"user_id", a.userId},
           {"balance_cents", a.balance},
           {"balance_str", balance},
           {"subscription", sub},
           {"ref", ref}};
  if (demo) out["tg_user_id"] = 511204377;
  return out;
}

J Standalone::serverList(const std::string& kind) const {
  struct Entry {
    const char* name;
    const char* protocol;
    const char* network;
    const char* security;
  };
  static const Entry entries[] = {
      {"⚡ Авто", "vless", "tcp", "reality"},
      {"🇸🇪 Швеция", "vless", "tcp", "reality"},
      {"🇫🇮 Финляндия", "vless", "xhttp", "reality"},
      {"🇱🇻 Латвия", "vmess", "ws", "tls"},
      {"🇩🇪 Германия", "vless", "ws", "tls"},
      {"🇵🇱 Польша", "trojan", "tcp", "tls"},
      {"🇳🇱 Нидерланды", "vless", "grpc", "tls"},
      {"🇬🇧 Великобритания", "shadowsocks", "tcp", ""},
      {"🇺🇸 США", "hysteria", "", ""},
      {"🇷🇺 Живой · Москва", "vless", "tcp", "reality"},
      {"🇰🇿 Живой · Алматы", "vless", "httpupgrade", "tls"},
  };
  J list = J::array();
  int i = 0;
  const bool live = !options_.liveForPlusOnly || kind == "base+lte";
  for (const auto& e : entries) {
    // Counted before the filter, so a server's index, and with it its id and host names, does not
    // depend on which entries are left out.
    ++i;
    if (!live && std::string(e.name).find("Живой") != std::string::npos) continue;
    list.push_back(serverConfig(e.name, e.protocol, e.network, e.security, options_.vpnServer, i));
  }
  return list;
}

// handle() has already matched the prefix, so it can be cut off by length. A path ending in /block
// has three parts: panel, device, action. An empty rest splits into no parts at all, hence the
// check before parts[0]. The panel id in the path takes the place of a session token here.
std::optional<FakeReply> Standalone::devicesCall(const FakeRequest& r) {
  // /api/devices/<panel>[/<device>[/<action>]]
  std::vector<std::string> parts;
  gchar** split = g_strsplit(r.path.c_str() + std::string("/api/devices/").size(), "/", -1);
  for (gchar** p = split; *p; ++p) parts.emplace_back(*p);
  g_strfreev(split);
  if (parts.empty() || parts[0] != kPanelId) return refuse(404, "not_found");
  if (parts.size() == 1 && r.method == "GET") {
    int active = 0;
    for (const auto& d : devices_)
      if (!d["is_blocked"].get<bool>() && !d["removed"].get<bool>()) ++active;
    return ok({{"devices", devices_}, {"active", active}, {"max_devices", 5}});
  }
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const J& d) { return parts.size() > 1 && d["device_id"] == parts[1]; });
  if (it == devices_.end()) return refuse(404, "not_found");
  const std::string action = parts.size() > 2 ? parts[2] : "";
  // A plain DELETE keeps the entry and marks it removed, so the device is recognised and turned
  // away when it next asks for servers. With purge=1 the entry is gone, and the device would be
  // added afresh.
  if (r.method == "DELETE" && action.empty()) {
    if (r.param("purge") == "1") devices_.erase(it);
    else (*it)["removed"] = true;
    return FakeReply{204, ""};
  }
  if (r.method != "POST") return refuse(405, "method_not_allowed");
  // The new name comes in the query, not the body; without one the name is cleared. unblock also
  // clears the removed mark, which makes it the way back for a removed device.
  if (action == "name") (*it)["name"] = r.param("name").value_or("");
  else if (action == "block") (*it)["is_blocked"] = true;
  else if (action == "unblock") (*it)["is_blocked"] = false, (*it)["removed"] = false;
  else return refuse(400, "unknown_action");
  return ok();
}

std::optional<FakeReply> Standalone::paymentPage(const FakeRequest& r) {
  auto page = [](int status, const std::string& body) {
    return FakeReply{status,
                     "<!doctype html><html lang=ru><meta charset=utf-8>"
                     "<meta name=viewport content=\"width=device-width\"><title>Оплата через СБП</title>"
                     "<body style=\"font-family:sans-serif;max-width:26em;margin:3em auto;text-align:center\">" +
                         body + "</body></html>",
                     "text/html; charset=utf-8"};
  };
  const std::string id = r.path.substr(5);
  auto it = payments_.find(id);
  if (it == payments_.end()) return page(404, "<h1>Платёж не найден</h1>");
  Payment& pay = it->second;
  const std::string amount = std::to_string(pay.amountRub) + " ₽";
  // paid is set together with the credit, so pressing the button twice or reloading the page adds
  // the money once. A top-up of 300 rubles adds 30000 cents.
  if (r.method == "POST" && !pay.paid) {
    pay.paid = true;
    addTransaction(accounts_.at(pay.email), "topup_platega", pay.amountRub * 100);
  } else if (r.method != "GET" && r.method != "POST") {
    return page(405, "<h1>Так нельзя</h1>");
  }
  if (pay.paid)
    return page(200, "<h1>Оплата " + amount + " прошла</h1><p>Деньги зачислены на баланс. Можно вернуться в приложение.</p>");
  return page(200, "<h1>Оплата " + amount + "</h1><p>Демо-банк: отсканировать QR-код здесь нечем, "
                   "поэтому просто нажмите кнопку.</p><form method=post action=\"/pay/" + id +
                   "\"><button type=submit style=\"font-size:1.3em;padding:.5em 2em\">Оплатить</button></form>");
}

// The order of the checks is part of the logic: what needs no token comes before accountOf(), and
// after it a request without a valid token gets 401. base is put in front of the links that lead
// back to this service. An empty result means that the path or its method is not known here.
std::optional<FakeReply> Standalone::handle(const FakeRequest& r, const std::string& base) {
  const std::string& p = r.path;
  const J body = bodyOf(r);

  // ---- documents outside the API
  if (p == "/orvik-app/hosts.json") {
    J hosts = J::array();
    for (const auto& h : options_.hosts.empty() ? service_->addresses() : options_.hosts) hosts.push_back(h);
    return FakeReply::json(200, J{{"hosts", hosts}}.dump());
  }
  if (p == "/app/version.json") {
    J m = {{"version", options_.updateBuild > 35 ? "0.9.13" : "0.9.12"},
           {"build", options_.updateBuild},
           {"min_build", options_.updateMinBuild},
           {"notes", "Быстрее подключение, исправления в списке серверов."}};
    if (!options_.updatePackage.empty()) {
      m["linux"] = base + "/app/kovra-vpn.deb";
      // The digest the program checks the download against.
      gchar* data = nullptr;
      gsize len = 0;
      if (g_file_get_contents(options_.updatePackage.c_str(), &data, &len, nullptr)) {
        gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data), len);
        m["sha256"] = sum;
        g_free(sum);
        g_free(data);
      }
    }
    return FakeReply::json(200, m.dump());
  }
  if (p == "/app/kovra-vpn.deb" && !options_.updatePackage.empty()) {
    gchar* data = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(options_.updatePackage.c_str(), &data, &len, nullptr)) return refuse(404, "not_found");
    // Built from pointer and length, because a package holds zero bytes at which a plain C string
    // would end.
    FakeReply reply{200, std::string(data, len), "application/vnd.debian.binary-package"};
    g_free(data);
    return reply;
  }
  if (p == "/open-source.html") {
    return FakeReply{200,
                     "<!doctype html><meta charset=utf-8><title>Открытые компоненты</title>"
                     "<h1>Открытые компоненты</h1><p>Xray-core (MPL-2.0), GTK и gtkmm (LGPL-2.1), GLib (LGPL-2.1), "
                     "libsoup (LGPL-2.0), nlohmann/json (MIT), libqrencode (LGPL-2.1).</p>",
                     "text/html; charset=utf-8"};
  }
  if (p.rfind("/pay/", 0) == 0) return paymentPage(r);
  if (p.rfind("/api/files/", 0) == 0) {
    // 11 is the length of /api/files/. The path comes without its query, so the ?sub=1 of vpn_link
    // does not disturb the comparison.
    if (p.substr(11) != kPanelId) return FakeReply::text(404, "Not found");
    // The asking program becomes one of the account's devices.
    if (auto ua = r.header("User-Agent"); ua && ua->rfind("KOVRA-client/", 0) == 0) {
      std::string id = ua->substr(ua->rfind('/') + 1);
      // The header is taken as percent-encoded. A broken escape makes GLib return null, and null
      // or empty both fall back to Linux; g_free accepts null.
      gchar* model = g_uri_unescape_string(r.header("X-Device-Model").value_or("").c_str(), nullptr);
      std::string title = model && *model ? model : "Linux";
      g_free(model);
      auto it = std::find_if(devices_.begin(), devices_.end(), [&](const J& d) { return d["device_id"] == id; });
      if (it == devices_.end()) {
        devices_.insert(devices_.begin(), J{{"device_id", id}, {"name", ""}, {"title", title}, {"platform", "linux"},
                                            {"last_seen", stamp(0)}, {"is_blocked", false}, {"removed", false}});
      } else {
        (*it)["last_seen"] = stamp(0);
        // A device marked removed is refused with a text and status 200, not an error status, so
        // the client has to look at the body. last_seen has been renewed by then.
        if ((*it)["removed"].get<bool>()) return FakeReply::text(200, "%D0%A3%D0%A1%D0%A2%D0%A0%D0%9E%D0%99%D0%A1%D0%A2%D0%92%D0%9E%20%D0%A3%D0%94%D0%90%D0%9B%D0%95%D0%9D%D0%9E");
      }
    }
    // Checked after the device was noted, so the asking program appears in the device list even
    // when it is refused.
    if (!options_.serversRefusal.empty()) return FakeReply::text(200, options_.serversRefusal);
    return FakeReply::json(200, serverList(accounts_.at(kDemoEmail).kind).dump());
  }
  if (p.rfind("/api/devices/", 0) == 0) return devicesCall(r);

  // ---- sign-in (no token needed)
  if (p == "/api/web/login" && r.method == "POST") {
    auto it = accounts_.find(str(body, "email"));
    if (it == accounts_.end() || it->second.password != str(body, "password")) return refuse(401, "invalid_credentials");
    return ok({{"session_token", tokenFor(it->first)}});
  }
  if (p == "/api/send-verify" && r.method == "POST") {
    const std::string name = str(body, "name"), email = str(body, "email"), password = str(body, "password");
    if (name.empty()) return refuse(400, "name_required");
    if (!std::regex_match(email, std::regex(R"([^@\s]+@[^@\s]+\.[^@\s]+)"))) return refuse(400, "invalid_email");
    if (password.size() < 6) return refuse(400, "weak_password");
    if (accounts_.count(email)) return refuse(409, "email_taken");
    Account a;
    a.name = name;
    a.email = email;
    a.password = password;
    a.userId = 100300 + static_cast<std::int64_t>(accounts_.size());
    a.refCode = "NEW" + std::to_string(a.userId % 1000);
    // The bonus has to be booked before the copy into accounts_, or the stored account would lack
    // it. No token is issued here; the client signs in through /api/web/login.
    addTransaction(a, "welcome_bonus", 3500);
    accounts_[email] = a;
    return ok();
  }
  if (p == "/api/web/phone/start" && r.method == "POST") {
    const std::string phone = str(body, "phone");
    if (!std::regex_match(phone, std::regex("79[0-9]{9}"))) return refuse(400, "invalid_phone");
    return ok();
  }
  if (p == "/api/web/phone/verify" && r.method == "POST") {
    const std::string phone = str(body, "phone");
    if (str(body, "code") != kPhoneCode) return refuse(400, "invalid_code");
    for (auto& [email, a] : accounts_)
      if (a.phone == phone) return ok({{"need_profile", false}, {"session_token", tokenFor(email)}});
    std::string pt = "pt_" + std::to_string(g_random_int());
    phoneTokens_[pt] = phone;
    return ok({{"need_profile", true}, {"phone_token", pt}});
  }
  if (p == "/api/web/phone/complete" && r.method == "POST") {
    auto pt = phoneTokens_.find(str(body, "phone_token"));
    // The token is bound to the phone it was issued for. The refusals below leave it in place, so
    // the client can correct the form and try again.
    if (pt == phoneTokens_.end() || pt->second != str(body, "phone")) return refuse(400, "expired");
    if (str(body, "name").empty()) return refuse(400, "name_required");
    if (str(body, "password").size() < 6) return refuse(400, "weak_password");
    std::string email = str(body, "email");
    if (email.empty()) email = pt->second + "@phone.kovra-vpn.example";
    if (accounts_.count(email)) return refuse(409, "email_taken");
    Account a;
    a.name = str(body, "name");
    a.email = email;
    a.password = str(body, "password");
    a.phone = pt->second;
    a.userId = 100300 + static_cast<std::int64_t>(accounts_.size());
    a.refCode = "NEW" + std::to_string(a.userId % 1000);
    addTransaction(a, "welcome_bonus", 3500);
    accounts_[email] = a;
    // Erased only now, because pt->second is still read above; after this the token cannot open a
    // second account.
    phoneTokens_.erase(pt);
    return ok({{"session_token", tokenFor(email)}});
  }
  if (p == "/api/web/qr/start" && r.method == "POST") {
    static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    // The upper bound of g_random_int_range is excluded, so 32 covers exactly the 32 characters of
    // the alphabet; the two must change together.
    for (int i = 0; i < 8; ++i) code += alphabet[g_random_int_range(0, 32)];
    qr_[code] = Qr{};
    return ok({{"code", code}, {"qr", "https://lk.kovra-vpn.example/qr?c=" + code}, {"ttl", 180}});
  }
  if (p == "/api/web/qr/poll" && r.method == "GET") {
    auto it = qr_.find(r.param("code").value_or(""));
    if (it == qr_.end()) return refuse(400, "invalid_code");
    // With qrApproveAfter at 3, the first two polls are pending and the third is approved. The
    // code is erased with the approval, so a further poll gets invalid_code.
    if (++it->second.polls < options_.qrApproveAfter) return ok({{"status", "pending"}});
    qr_.erase(it);
    return ok({{"status", "approved"}, {"session_token", issueToken()}});
  }
  if (p == "/api/web/tg-link" && r.method == "POST") {
    if (!std::regex_match(str(body, "code"), std::regex("[0-9]{6}"))) return refuse(400, "invalid_code");
    return ok({{"session_token", issueToken()}});
  }

  // ---- the account (token needed)
  if (p.rfind("/api/web/", 0) != 0) return std::nullopt;
  Account* a = accountOf(r);
  if (!a) return refuse(401, "unauthorized");

  if (p == "/api/web/me" && r.method == "GET") return ok(me(*a, base));
  if (p == "/api/web/activate-subscription" && r.method == "POST") {
    // Unlike change-tariff below, which refuses unknown kinds, this treats anything but base+lte
    // as base.
    const std::string kind = str(body, "kind") == "base+lte" ? "base+lte" : "base";
    if (a->active && a->kind == kind) return refuse(400, "same_tariff");
    if (a->balance < pricePerDay(kind)) return refuse(402, "insufficient_balance");
    a->active = true;
    a->kind = kind;
    addTransaction(*a, "web_activation", -pricePerDay(kind));
    return ok();
  }
  if (p == "/api/web/change-tariff" && r.method == "POST") {
    const std::string kind = str(body, "kind");
    if (kind != "base" && kind != "base+lte") return refuse(400, "bad_kind");
    if (!a->active) return refuse(400, "no_subscription");
    if (a->kind == kind) return refuse(400, "same_tariff");
    // Only the step up to a dearer tariff is charged: from base to base+lte 700 less 500 is 200.
    // The way back would be -200 and is raised to 0, so nothing is refunded. a->kind has to be
    // read before it is overwritten below.
    const std::int64_t charge = std::max<std::int64_t>(0, pricePerDay(kind) - pricePerDay(a->kind));
    if (a->balance < charge) return refuse(402, "insufficient_balance");
    a->kind = kind;
    if (charge > 0) addTransaction(*a, "daily_charge", -charge, kind == "base+lte" ? "lte" : "base");
    return ok({{"charged_cents", charge}});
  }
  if (p == "/api/web/topup" && r.method == "POST") {
    auto amount = body.find("amount_rub");
    if (amount == body.end() || !amount->is_number_integer() || *amount < 50 || *amount > 15000)
      return refuse(400, "invalid_amount");
    std::string id = "p" + std::to_string(g_random_int()) + std::to_string(++counter_);
    // No money moves yet; paymentPage() credits the account when the link is opened and the button
    // pressed.
    payments_[id] = Payment{a->email, amount->get<std::int64_t>()};
    return ok({{"payment_url", base + "/pay/" + id}});
  }
  if (p == "/api/web/transactions" && r.method == "GET") {
    J list = J::array();
    // The list is newest first, so the limit keeps the latest rows. A limit that is not a number
    // parses as 0 and gives an empty list.
    std::size_t limit = std::strtoul(r.param("limit").value_or("200").c_str(), nullptr, 10);
    for (const auto& t : a->transactions)
      if (list.size() < limit) list.push_back(t);
    return ok({{"transactions", list}});
  }
  if (p == "/api/web/ref/bind" && r.method == "POST") {
    const std::string code = str(body, "code");
    // Binding works once: success clears canBind, and me() reports that as can_bind.
    if (!a->canBind) return refuse(403, "ref_not_allowed");
    if (code.empty() || code == a->refCode) return refuse(400, "invalid_code");
    a->canBind = false;
    return ok();
  }
  if (p == "/api/web/report" && r.method == "POST") {
    if (str(body, "text").empty() && !body.contains("info")) return refuse(400, "empty_report");
    // counter_ also feeds tokens and payment ids, so ticket numbers rise but can skip values.
    return ok({{"ticket", "R-" + std::to_string(10000 + ++counter_)}});
  }
  if (p == "/api/web/news" && r.method == "GET") {
    int unread = 0;
    for (const auto& n : news_)
      if (n["id"].get<std::int64_t>() > lastReadNews_) ++unread;
    return ok({{"items", news_}, {"unread", unread}, {"last_read_id", lastReadNews_}});
  }
  if (p == "/api/web/news/read" && r.method == "POST") {
    // max() keeps the mark from moving back when an older id arrives; without a usable last_id the
    // call just reports the count.
    auto last = body.find("last_id");
    if (last != body.end() && last->is_number_integer())
      lastReadNews_ = std::max(lastReadNews_, last->get<std::int64_t>());
    int unread = 0;
    for (const auto& n : news_)
      if (n["id"].get<std::int64_t>() > lastReadNews_) ++unread;
    return ok({{"unread", unread}});
  }
  return std::nullopt;
}

}  // namespace kovra::test
