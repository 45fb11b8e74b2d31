// Api: the client of the service's web API.
//
// Keeps the session token, builds every request, sends it through the shared
// transport (Net), decodes the service's reply envelope and turns failures
// into ApiError codes that humanError() maps to the message the user sees.
// Every operation either returns its value or throws: ApiError for
// service-level failures and malformed replies, otherwise the transport's or
// the time limit's own error (which humanError() calls "network").
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/async.h"
#include "platform/http_client.h"
#include "service/net.h"
#include "service/server.h"

namespace kovra {

using Json = nlohmann::ordered_json;

// A failed service call: a short machine code ("invalid_code", "sub_403",
// "bad_response" …) and the HTTP status (200 for a refusal inside a
// successful reply).
struct ApiError : std::runtime_error {
  ApiError(std::string code, int status);
  std::string code;
  int status;
};

class Api {
 public:
  // Reply bodies larger than these are refused as "bad_response".
  static constexpr std::size_t kReplyLimit = 4 * 1024 * 1024;
  static constexpr std::size_t kServersLimit = 16 * 1024 * 1024;

  // ---- session

  // Reads the session token, adopts the stored host list and starts the
  // bootstrap refresh of the host list in the background.
  static Task<void> load(Cancel cancel);
  // Keeps `token` in memory and in the secret store; none signs out: the
  // token and the cached server list are removed.
  static Task<void> saveToken(std::optional<std::string> token, Cancel cancel);
  static const std::optional<std::string>& token();
  // {"Authorization": "Bearer <token>"}.
  static HttpHeaders auth();

  // ---- hosts

  static bool setHosts(const std::optional<std::vector<std::string>>& hosts);
  // Fetches the bootstrap hosts document and adopts and stores its list.
  // Never fails.
  static Task<void> refreshHosts(Cancel cancel);
  // A transport of its own (the update download); the service calls share
  // Net::i().
  static std::unique_ptr<Net> client();

  // ---- envelope and messages

  // The reply object; throws ApiError "bad_response" for a body that is not
  // a JSON object, or the service's "error" code for a status above 399 or
  // "ok": false.
  static Json decode(int status, std::string_view body);
  // Reads the body (at most kReplyLimit bytes) and decodes it.
  static Task<Json> decode(HttpResponse& response, Cancel cancel);

  // The Russian message for any failure.
  static std::string humanError(const std::exception& error);
  static std::string humanError(std::exception_ptr error);
  static std::string humanErrorFor(const std::string& code);

  // ---- generic calls (paths are appended to apiBase())

  static Task<Json> post(std::string path, Json body, Cancel cancel);
  static Task<Json> postAuth(std::string path, Json body, Cancel cancel);

  // ---- account endpoints

  static Task<Json> me(Cancel cancel);
  static Task<void> activate(std::string kind, Cancel cancel);
  // The payment page's address, "" when the reply has none.
  static Task<std::string> topup(std::int64_t amountRub, Cancel cancel);
  static Task<Json> changeTariff(std::string kind, Cancel cancel);
  static Task<Json> devices(std::string panelUserId, Cancel cancel);
  // "rename", "remove", "purge", or another action word ("block",
  // "unblock"). Fails with ApiError "device_<status>" for a status of 400 or
  // above.
  static Task<void> deviceAction(std::string panelUserId, std::string deviceId,
                                 std::string action, std::string name, Cancel cancel);
  static Task<std::vector<Json>> transactions(Cancel cancel);
  static Task<Json> login(std::string email, std::string password, Cancel cancel);
  static Task<void> emailSignup(std::string name, std::string email, std::string password,
                                std::string ref, Cancel cancel);
  static Task<void> phoneStart(std::string phone, Cancel cancel);
  static Task<Json> phoneVerify(std::string phone, std::string code, Cancel cancel);
  static Task<Json> phoneComplete(std::string phone, std::string phoneToken, std::string name,
                                  std::string email, std::string password, std::string ref,
                                  Cancel cancel);
  static Task<Json> qrStart(Cancel cancel);
  static Task<Json> qrPoll(std::string code, Cancel cancel);
  static Task<Json> tgLink(std::string code, Cancel cancel);
  static Task<void> refBind(std::string code, Cancel cancel);
  static Task<void> report(std::string text, Json info, Cancel cancel);
  static Task<Json> news(Cancel cancel);
  static Task<Json> newsRead(std::int64_t lastId, Cancel cancel);

  // ---- server catalogue

  // Fetches the personal server list; a good list (a JSON array) replaces
  // the cache. Refusals give "device_limit", "device_removed",
  // "sub_inactive", other bodies "bad_response", other statuses "sub_<status>".
  static Task<std::vector<Server>> servers(std::string url, Cancel cancel);
  // Throws ApiError "bad_response" when `text` is not a JSON array.
  static std::vector<Server> parseServers(std::string_view text);
  // The cached list; empty when nothing (usable) is cached.
  static Task<std::vector<Server>> cachedServers(Cancel cancel);
  static std::vector<Server> cachedServersNow();

  // ---- device identity sent with the server-list request

  // Read once at start; until then the engine's values are read on demand.
  static void setDevice(std::string deviceId, std::string deviceModel);
  // The device id the service knows this installation by (as sent).
  static std::string deviceId();
  // "KOVRA-client/0.9.12/linux/<device id>".
  static std::string userAgent();

  // ---- encoding helpers

  // Every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
  static std::string encodeComponent(std::string_view s);
  // The same, with blanks as "+" (query values).
  static std::string encodeQueryComponent(std::string_view s);
  // Percent escapes decoded; a broken escape is kept as it stands.
  static std::string decodePercent(std::string_view s);

  // Forgets the token, the device identity and background work (tests).
  static void resetForTest();
};

}  // namespace kovra
