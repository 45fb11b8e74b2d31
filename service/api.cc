/*
 * Client for the service's web API: it turns each endpoint into an HTTP request and the reply into
 * JSON or an ApiError with a short code. Most endpoints build a request and hand it to call(),
 * which puts one time limit around sending, reading and Api::decode(). Device actions and the
 * server list have reply formats of their own and go through deviceCall() and fetchServers(). The
 * session token and device identity live in one process-wide ApiState; load() fills in the token,
 * so it must finish before calls that use auth(). humanError() turns a failure into text for the
 * user.
 */
#include "service/api.h"

#include <glib.h>

#include <array>
#include <utility>

#include "platform/device.h"
#include "platform/prefs.h"
#include "platform/process_wide.h"
#include "platform/secrets.h"
#include "platform/settings.h"
#include "service/api_hosts.h"
#include "platform/json_text.h"
#include "service/trust_context.h"

namespace kovra {

namespace {

// The token is kept in Secrets, the other two in Prefs. Changing a string orphans what earlier
// runs stored under it.
constexpr const char* kTokenKey = "session_token";
constexpr const char* kServersKey = "servers_cache";
constexpr const char* kHostsKey = "api_hosts";

// Nothing locks this state, so it must be used from one thread. An empty device field means it has
// not been asked for yet.
struct ApiState {
  std::optional<std::string> token;
  std::optional<std::string> deviceId;
  std::optional<std::string> deviceModel;
};

ApiState& st() {
  static ApiState s;
  return s;
}

// Background work of the service client (the start-up host refresh).
Scope*& scopePtr() {
  // Held by pointer so that resetForTest() can delete it and the next scope() call can start a new
  // one.
  static Scope* s = nullptr;
  return s;
}
Scope& scope() {
  if (!scopePtr()) scopePtr() = new Scope();
  return *scopePtr();
}

// Asks Device once and keeps the answer until setDevice() or resetForTest() replaces it.
std::string deviceIdValue() {
  if (!st().deviceId) st().deviceId = Device::deviceId();
  return *st().deviceId;
}
std::string deviceModelValue() {
  if (!st().deviceModel) st().deviceModel = Device::deviceModel();
  return *st().deviceModel;
}

// A string comes back without its quotes; anything else as JSON text, so 42 gives "42" and null
// gives "null". Callers for whom null means absent must test for it first.
std::string asText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// The path is appended as it is, so it needs its leading slash and any escaping already done.
// apiBase() is read now, when the request is built.
HttpRequest request(std::string method, std::string path, HttpHeaders headers = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = apiBase() + path;
  r.headers = std::move(headers);
  return r;
}

HttpRequest jsonRequest(std::string path, const Json& body, HttpHeaders headers = {}) {
  HttpRequest r = request("POST", std::move(path), std::move(headers));
  r.body = body.dump();
  r.contentType = "application/json";
  return r;
}

// Takes the response by reference, so it must outlive the returned task. An oversized body becomes
// bad_response with the HTTP status; other errors pass through unchanged.
Task<std::string> readBody(HttpResponse& r, std::size_t limit, Cancel cancel) {
  try {
    co_return co_await r.readAll(limit, cancel);
  } catch (const HttpBodyTooLarge&) {
    throw ApiError("bad_response", r.status);
  }
}

Task<Json> sendAndDecode(HttpRequest req, Cancel cancel) {
  auto sending = Net::i().send(std::move(req), cancel);
  HttpResponse r = co_await sending;
  auto decoding = Api::decode(r, cancel);
  co_return co_await decoding;
}

// One service call: the whole of it (every host, the relay, the body) under
// `limit`.
Task<Json> call(HttpRequest req, Ms limit, Cancel cancel) {
  // Built first, because the lambda below moves req away. That lambda moves the request out again,
  // so it can serve a single run.
  std::string what = req.method + " " + Net::hostOf(req.url) + ": no answer in time";
  auto limited = withTimeout(
      limit, cancel,
      [r = std::move(req)](Cancel c) mutable { return sendAndDecode(std::move(r), c); },
      std::move(what));
  co_return co_await limited;
}

// Judged by the status alone: 404 throws device_404, which has no entry in kMessages and is shown
// to the user as the bare code.
Task<void> deviceCall(HttpRequest req, Cancel cancel) {
  auto sending = Net::i().send(std::move(req), cancel);
  HttpResponse r = co_await sending;
  const int status = r.status;
  r.close();  // the reply body is of no interest
  if (status >= 400) throw ApiError("device_" + std::to_string(status), status);
}

struct ServersReply {
  int status = 0;
  std::string body;
};

// Returns the status instead of throwing, so servers() can name the error itself. The body stays
// empty unless the status is 200.
Task<ServersReply> fetchServers(HttpRequest req, Cancel cancel) {
  auto sending = Net::i().send(std::move(req), cancel);
  HttpResponse r = co_await sending;
  ServersReply out;
  out.status = r.status;
  if (r.status != 200) {
    r.close();
    co_return out;
  }
  auto reading = readBody(r, Api::kServersLimit, cancel);
  out.body = co_await reading;
  co_return out;
}

// The size must equal the number of rows. With too few rows the rest would hold null pointers,
// which humanErrorFor() would compare with a string; too many do not compile.
constexpr std::array<std::pair<const char*, const char*>, 24> kMessages{{
    {"invalid_phone", "Введите российский мобильный номер"},
    {"too_many_attempts", "Слишком много попыток. Попробуйте позже"},
    {"call_failed", "Не удалось позвонить. Попробуйте ещё раз"},
    {"invalid_code", "Неверный код"},
    {"expired", "Код устарел — запросите новый"},
    {"invalid_credentials", "Неверный логин или пароль"},
    {"email_taken", "Этот email уже зарегистрирован"},
    {"already_registered", "Этот email уже зарегистрирован — войдите по паролю"},
    {"invalid_email", "Проверьте адрес почты"},
    {"not_verified", "Почта ещё не подтверждена — откройте ссылку из письма"},
    {"invalid_amount", "Сумма — от 50 до 15 000 ₽"},
    {"ref_not_allowed", "Код можно ввести только в первые 7 дней, до первого пополнения"},
    {"weak_password", "Пароль: минимум 6 символов"},
    {"name_required", "Введите имя"},
    {"unauthorized", "Сессия истекла — войдите снова"},
    {"insufficient_balance", "Недостаточно средств на балансе"},
    {"same_tariff", "Этот тариф уже подключён"},
    {"no_subscription", "Нет активной подписки — сначала подключите тариф"},
    {"panel_error", "Сервер не смог сменить тариф — попробуйте позже"},
    {"device_limit", "Превышен лимит устройств — удалите старые в боте @durudari"},
    {"device_removed", "Это устройство удалено в боте — верните его в разделе «Устройства»"},
    {"sub_inactive", "Подписка не активна"},
    {"bad_response", "Сервер ответил неожиданно — попробуйте позже"},
    {"network", "Нет соединения с сервером"},
}};

}  // namespace

// The base class is initialised first and still reads c, so moving it into code afterwards is
// sound. The what() text looks like "service error expired (HTTP 400)".
ApiError::ApiError(std::string c, int s)
    : std::runtime_error("service error " + c + " (HTTP " + std::to_string(s) + ")"),
      code(std::move(c)),
      status(s) {}

// ---------------------------------------------------------------- session

const std::optional<std::string>& Api::token() { return st().token; }

// Without a token the header is still sent, with nothing after "Bearer ".
HttpHeaders Api::auth() { return {{"Authorization", "Bearer " + st().token.value_or("")}}; }

namespace {
// Detached work owns its token: the scope's own may be replaced or freed
// (resetForTest) while the refresh still runs.
Task<void> refreshHostsWith(Cancel cancel) { co_await Api::refreshHosts(cancel); }
}  // namespace

// The saved hosts are applied before the refresh starts, so requests can use them meanwhile. The
// refresh is spawned and not awaited, so load() does not wait for the network.
Task<void> Api::load(Cancel cancel) {
  auto loading = Secrets::load(kTokenKey, cancel);
  st().token = co_await loading;
  setHosts(Prefs::i().getList(kHostsKey));
  Scope& s = scope();
  s.spawn(refreshHostsWith(s.token()), "host list refresh");
}

Task<void> Api::saveToken(std::optional<std::string> token, Cancel cancel) {
  // Memory changes first: if storing fails, the exception reaches the caller but this run already
  // uses the new token.
  st().token = token;
  if (token) {
    auto storing = Secrets::store(kTokenKey, *token, cancel);
    co_await storing;
  } else {
    auto removing = Secrets::remove(kTokenKey, cancel);
    co_await removing;
    // The cached list came with the old session, so it goes too. This runs after the secret is
    // removed; if that throws, the cache stays.
    Prefs::i().remove(kServersKey);
    // Interrupted writes may have left copies of the token beside the file.
    Prefs::i().removeStaleTemporaries();
  }
}

// ---------------------------------------------------------------- hosts

bool Api::setHosts(const std::optional<std::vector<std::string>>& hosts) {
  return setApiHosts(hosts);
}

std::unique_ptr<Net> Api::client() { return std::make_unique<Net>(); }

namespace {

// An empty optional means there was no usable answer, while an empty list is an answer and is
// passed on. The client pointer must stay valid until the task ends.
Task<std::optional<std::vector<std::string>>> fetchHostList(HttpClient* client, std::string url,
                                                            Cancel cancel) {
  auto sending = client->get(std::move(url), cancel);
  HttpResponse r = co_await sending;
  if (r.status != 200) co_return std::nullopt;
  std::string body = co_await r.readAll(64 * 1024, cancel);
  auto doc = parseJsonText(body);
  if (!doc || !doc->is_object()) co_return std::nullopt;
  auto it = doc->find("hosts");
  if (it == doc->end() || !it->is_array()) co_return std::nullopt;
  std::vector<std::string> hosts;
  for (const auto& h : *it) hosts.push_back(asText(h));
  co_return hosts;
}

}  // namespace

// Failures are logged and swallowed, so the hosts in use stay as they were. The lambda refers to
// the local client, which is why the fetch is awaited here and the client closed last, after
// success and failure alike.
Task<void> Api::refreshHosts(Cancel cancel) {
  trustContext();
  HttpClientOptions o;
  o.connectTimeout = Ms(10000);
  HttpClient client(std::move(o));
  try {
    std::string url = Settings::get().hostsListUrl;
    // The time makes each URL different, so a cache on the way cannot answer with an old copy.
    // "list.json" becomes "list.json?t=1700000000000"; an address that already has a query gets
    // "&t=" instead.
    url += (url.find('?') == std::string::npos ? "?t=" : "&t=") +
           std::to_string(Clock::get().epochMs());
    auto fetching = withTimeout(
        Ms(20000), cancel,
        [&client, url](Cancel c) { return fetchHostList(&client, url, c); },
        std::string("host list: no answer in time"));
    auto hosts = co_await fetching;
    // Saved only when setHosts() returns true, and what is saved is apiHosts(), not the raw reply.
    if (hosts && setHosts(*hosts)) Prefs::i().setList(kHostsKey, apiHosts());
  } catch (const std::exception& e) {
    g_debug("host list refresh failed: %s", e.what());
  }
  client.close();
}

// ---------------------------------------------------------------- envelope

Json Api::decode(int status, std::string_view body) {
  // A body that is not a JSON object, such as an HTML error page with status 502, gives
  // bad_response with that status.
  auto doc = parseJsonText(body);
  if (!doc || !doc->is_object()) throw ApiError("bad_response", status);
  auto ok = doc->find("ok");
  // Only a boolean false refuses; a missing "ok" or one of another type leaves the decision to the
  // status. So 200 with {"ok":false,"error":"expired"} throws expired, and 500 with {} throws
  // error.
  const bool refused = ok != doc->end() && ok->is_boolean() && !ok->get<bool>();
  if (status <= 399 && !refused) return std::move(*doc);
  auto err = doc->find("error");
  std::string code = err == doc->end() ? "" : asText(*err);
  // An empty code would give the user "Ошибка: " and nothing else.
  throw ApiError(code.empty() ? "error" : code, status);
}

Task<Json> Api::decode(HttpResponse& response, Cancel cancel) {
  auto reading = readBody(response, kReplyLimit, cancel);
  std::string body = co_await reading;
  co_return decode(response.status, body);
}

std::string Api::humanErrorFor(const std::string& code) {
  // Kept out of kMessages because its text needs a host name from the settings at run time.
  if (code == "no_password")
    return "Для этой почты нужно задать пароль на сайте " + Settings::get().accountSiteHost;
  for (const auto& [c, m] : kMessages)
    if (code == c) return m;
  // A code without a message is shown as it is, so an unfamiliar one can still be reported.
  return "Ошибка: " + code;
}

std::string Api::humanError(const std::exception& error) {
  // Anything that is not an ApiError, a timeout included, reads as a lost connection.
  if (auto* a = dynamic_cast<const ApiError*>(&error)) return humanErrorFor(a->code);
  return humanErrorFor("network");
}

std::string Api::humanError(std::exception_ptr error) {
  // Rethrowing is the way to look inside an exception_ptr. Null and exceptions not derived from
  // std::exception end at the network text.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return humanError(e);
  } catch (...) {
  }
  return humanErrorFor("network");
}

// ---------------------------------------------------------------- calls

// The endpoints build their request eagerly and hand back the call's task:
// no coroutine frame of their own, and no JSON literals inside coroutines
// (which g++ 12 cannot compile).

namespace {

// Drops the reply but still awaits it, so an ApiError reaches the caller.
Task<void> discard(Task<Json> t) { co_await t; }

Task<std::string> paymentUrl(Task<Json> t) {
  Json reply = co_await t;
  auto it = reply.find("payment_url");
  // A missing or null address gives an empty string and not an error, so the caller has to check
  // for it.
  if (it == reply.end() || it->is_null()) co_return std::string();
  co_return asText(*it);
}

Task<std::vector<Json>> transactionList(Task<Json> t) {
  Json reply = co_await t;
  std::vector<Json> out;
  auto it = reply.find("transactions");
  // A missing list counts as empty, and entries that are not objects are skipped.
  if (it != reply.end() && it->is_array())
    for (auto& item : *it)
      if (item.is_object()) out.push_back(std::move(item));
  co_return out;
}

}  // namespace

Task<Json> Api::post(std::string path, Json body, Cancel cancel) {
  return call(jsonRequest(std::move(path), body), Ms(25000), cancel);
}

// auth() is read at the moment of the call, so a token saved while the request is under way does
// not affect it.
Task<Json> Api::postAuth(std::string path, Json body, Cancel cancel) {
  return call(jsonRequest(std::move(path), body, auth()), Ms(25000), cancel);
}

Task<Json> Api::me(Cancel cancel) {
  return call(request("GET", "/api/web/me", auth()), Ms(25000), cancel);
}

Task<void> Api::activate(std::string kind, Cancel cancel) {
  return discard(
      call(jsonRequest("/api/web/activate-subscription", {{"kind", kind}}, auth()), Ms(40000), cancel));
}

// The amount is sent as given; no range is checked here.
Task<std::string> Api::topup(std::int64_t amountRub, Cancel cancel) {
  return paymentUrl(
      call(jsonRequest("/api/web/topup", {{"amount_rub", amountRub}}, auth()), Ms(40000), cancel));
}

Task<Json> Api::changeTariff(std::string kind, Cancel cancel) {
  return call(jsonRequest("/api/web/change-tariff", {{"kind", kind}}, auth()), Ms(40000), cancel);
}

Task<Json> Api::devices(std::string panelUserId, Cancel cancel) {
  // Encoding keeps an id within one path segment: "a/b" becomes "a%2Fb".
  return call(request("GET", "/api/devices/" + encodeComponent(panelUserId)), Ms(25000), cancel);
}

// An action without a branch of its own becomes the last path segment of a POST, so an unknown one
// is sent and not rejected here. The name is used by rename alone. For ids u1 and d1, purge sends
// DELETE /api/devices/u1/d1?purge=1.
Task<void> Api::deviceAction(std::string panelUserId, std::string deviceId, std::string action,
                             std::string name, Cancel cancel) {
  const std::string device =
      "/api/devices/" + encodeComponent(panelUserId) + "/" + encodeComponent(deviceId);
  HttpRequest r;
  if (action == "rename") {
    r = request("POST", device + "/name?name=" + encodeQueryComponent(name));
  } else if (action == "remove") {
    r = request("DELETE", device);
  } else if (action == "purge") {
    r = request("DELETE", device + "?purge=1");
  } else {
    r = request("POST", device + "/" + encodeComponent(action));
  }
  return deviceCall(std::move(r), cancel);
}

Task<std::vector<Json>> Api::transactions(Cancel cancel) {
  return transactionList(
      call(request("GET", "/api/web/transactions?limit=200", auth()), Ms(25000), cancel));
}

// The reply is only handed back; no token in it is kept. Storing one takes a separate saveToken().
Task<Json> Api::login(std::string email, std::string password, Cancel cancel) {
  return post("/api/web/login", {{"email", email}, {"password", password}}, cancel);
}

Task<void> Api::emailSignup(std::string name, std::string email, std::string password,
                            std::string ref, Cancel cancel) {
  return discard(post("/api/send-verify",
                      {{"name", name},
                       {"email", email},
                       {"password", password},
                       {"purpose", "signup"},
                       {"ref", ref}},
                      cancel));
}

Task<void> Api::phoneStart(std::string phone, Cancel cancel) {
  return discard(post("/api/web/phone/start", {{"phone", phone}}, cancel));
}

Task<Json> Api::phoneVerify(std::string phone, std::string code, Cancel cancel) {
  return post("/api/web/phone/verify", {{"phone", phone}, {"code", code}}, cancel);
}

Task<Json> Api::phoneComplete(std::string phone, std::string phoneToken, std::string name,
                              std::string email, std::string password, std::string ref,
                              Cancel cancel) {
  return post("/api/web/phone/complete",
              {{"phone", phone},
               {"phone_token", phoneToken},
               {"name", name},
               {"email", email},
               {"password", password},
               {"ref", ref}},
              cancel);
}

Task<Json> Api::qrStart(Cancel cancel) {
  return post("/api/web/qr/start", {{"device", std::string(Device::kAbi) + " " + Device::kVersion}},
              cancel);
}

// Makes one request per call; repeating it is up to the caller.
Task<Json> Api::qrPoll(std::string code, Cancel cancel) {
  return call(request("GET", "/api/web/qr/poll?code=" + encodeQueryComponent(code)), Ms(15000),
              cancel);
}

Task<Json> Api::tgLink(std::string code, Cancel cancel) {
  return post("/api/web/tg-link", {{"code", code}}, cancel);
}

Task<void> Api::refBind(std::string code, Cancel cancel) {
  return discard(call(jsonRequest("/api/web/ref/bind", {{"code", code}}, auth()), Ms(20000), cancel));
}

Task<void> Api::report(std::string text, Json info, Cancel cancel) {
  return discard(postAuth("/api/web/report", {{"text", text}, {"info", std::move(info)}}, cancel));
}

Task<Json> Api::news(Cancel cancel) {
  return call(request("GET", "/api/web/news", auth()), Ms(25000), cancel);
}

Task<Json> Api::newsRead(std::int64_t lastId, Cancel cancel) {
  return postAuth("/api/web/news/read", {{"last_id", lastId}}, cancel);
}

// ---------------------------------------------------------------- catalogue

std::vector<Server> Api::parseServers(std::string_view text) {
  auto doc = parseJsonText(text);
  // Status 200 is nominal here, since the text may come from the cache as well as from a reply. An
  // empty array is valid and gives an empty list.
  if (!doc || !doc->is_array()) throw ApiError("bad_response", 200);
  std::vector<Server> out;
  for (auto& e : *doc) {
    if (!e.is_object()) continue;
    Server s;
    auto r = e.find("remarks");
    s.name = (r == e.end() || r->is_null()) ? "Сервер" : asText(*r);
    // Moved last, because r points into e and is read above.
    s.config = std::move(e);
    out.push_back(std::move(s));
  }
  return out;
}

// Takes a complete URL and does not go through call(), because a good reply is a JSON array and
// Api::decode() accepts objects only.
Task<std::vector<Server>> Api::servers(std::string url, Cancel cancel) {
  HttpRequest req;
  req.method = "GET";
  req.url = std::move(url);
  req.headers.emplace_back("User-Agent", userAgent());
  // The model may hold characters a header cannot carry, so it is percent-encoded. An empty one
  // leaves the header out.
  if (std::string model = deviceModelValue(); !model.empty())
    req.headers.emplace_back("X-Device-Model", encodeComponent(model));

  auto fetching = withTimeout(
      Ms(25000), cancel,
      [r = std::move(req)](Cancel c) mutable { return fetchServers(std::move(r), c); },
      std::string("server list: no answer in time"));
  ServersReply reply = co_await fetching;
  if (reply.status != 200) throw ApiError("sub_" + std::to_string(reply.status), reply.status);

  const std::string& body = reply.body;
  // Blanks before the bracket are allowed. The first other character decides whether the body is
  // read as a list or as a refusal text.
  const auto start = body.find_first_not_of(" \t\r\n\f\v");
  if (start != std::string::npos && body[start] == '[') {
    // Parsed before it is stored: a list that cannot be read must not replace
    // a cache that can.
    std::vector<Server> list = parseServers(body);
    Prefs::i().setString(kServersKey, body);
    co_return list;
  }

  // A plain-text refusal, sometimes percent-encoded.
  const std::string text = decodePercent(body);
  // The first match wins, so a text that names both the device limit and the subscription reports
  // the limit. The comparison is by exact upper-case text.
  if (contains(text, "ЛИМИТ УСТРОЙСТВ")) throw ApiError("device_limit", 200);
  if (contains(text, "УСТРОЙСТВО УДАЛЕНО")) throw ApiError("device_removed", 200);
  if (contains(text, "ПОДПИСКА")) throw ApiError("sub_inactive", 200);
  throw ApiError("bad_response", 200);
}

// Reads the cache without waiting, for callers outside a coroutine. No cache and an unreadable one
// both give an empty list.
std::vector<Server> Api::cachedServersNow() {
  auto text = Prefs::i().getString(kServersKey);
  if (!text) return {};
  try {
    return parseServers(*text);
  } catch (const ApiError&) {
    // Only a body that parsed is ever stored; a file edited by hand must not
    // keep the program from starting.
    g_debug("cached server list is unreadable; ignored");
    return {};
  }
}

Task<std::vector<Server>> Api::cachedServers(Cancel cancel) {
  cancel.throwIfCancelled();
  co_return cachedServersNow();
}

void Api::setDevice(std::string deviceId, std::string deviceModel) {
  st().deviceId = std::move(deviceId);
  st().deviceModel = std::move(deviceModel);
  // Must follow the two assignments, since userAgent() reads the new id. Net is handed the
  // finished string and would otherwise keep the old one.
  Net::i().setUserAgent(userAgent());
}

std::string Api::deviceId() { return deviceIdValue(); }

std::string Api::userAgent() {
  return std::string("KOVRA-client/") + Device::kVersion + "/" + Device::kAbi + "/" + deviceIdValue();
}

// ---------------------------------------------------------------- encoding

std::string Api::encodeComponent(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would give a negative index into hex. The letter й is the
  // bytes D0 B9 and becomes "%D0%B9".
  for (unsigned char c : s) {
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Api::encodeQueryComponent(std::string_view s) {
  std::string out;
  std::size_t from = 0;
  // Blanks become "+" and a literal plus becomes "%2B": "a b+c" gives "a+b%2Bc". The <= lets a
  // trailing blank finish with an empty last piece, so "a " gives "a+".
  while (from <= s.size()) {
    auto blank = s.find(' ', from);
    out += encodeComponent(s.substr(from, blank == std::string_view::npos ? blank : blank - from));
    if (blank == std::string_view::npos) break;
    out += '+';
    from = blank + 1;
  }
  return out;
}

std::string Api::decodePercent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present, so "100%" and "%zz" pass through unchanged. A "+" is not turned
    // back into a blank.
    if (s[i] == '%' && i + 2 < s.size() && g_ascii_isxdigit(s[i + 1]) &&
        g_ascii_isxdigit(s[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(s[i + 1]) * 16 + g_ascii_xdigit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Clears the token and the cached device values; the next use of each reads it anew.
void Api::resetForTest() {
  st() = ApiState{};
  delete scopePtr();
  scopePtr() = nullptr;
}

namespace {
// Initialised before main() so that the reset is registered without a call from elsewhere; the
// value itself is not read.
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Service, "Api", &Api::resetForTest);
}  // namespace

}  // namespace kovra
