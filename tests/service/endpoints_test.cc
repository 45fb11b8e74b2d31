// Every endpoint sends exactly its request and decodes its reply; the server
// list's refusals and cache; the session token's keeping.
#include <gtest/gtest.h>

#include <functional>

#include "service_fixture.h"

namespace kovra::test {
namespace {

using J = nlohmann::ordered_json;

// Signs in before each test by saving a token, so a request that should carry the Authorization
// header can be told from one that should not. The save needs the fixture's own setup to have run
// first.
class Endpoints : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    runSync(Api::saveToken(std::string("tok-123"), cancel));
  }
  // Copies the newest recorded request into last_ and returns a reference to that copy. The next
  // call overwrites it, so a reference kept from an earlier call then shows the newer request.
  const FakeRequest& last() {
    EXPECT_FALSE(fake->requests().empty());
    last_ = fake->requests().back();
    return last_;
  }
  FakeRequest last_;
};

struct Case {
  std::string name;
  // Starts the call with the given cancel token. The result is brought to Json, through asJson
  // where the endpoint returns something else, so that one table can hold them all.
  std::function<Task<Json>(Cancel)> call;
  std::string method;
  std::string target;  // path and query as sent
  // True when the bearer token must be sent; false means that the header must be absent, although
  // a token is saved.
  bool auth;
  std::optional<std::string> body;  // exact JSON text sent, none: no body
};

// The task is taken by value, so the coroutine frame owns it while it is awaited. A call without a
// result gives an empty object.
Task<Json> asJson(Task<void> t) {
  co_await t;
  co_return Json::object();
}
Task<Json> asJson(Task<std::string> t) {
  std::string s = co_await t;
  co_return Json{{"value", s}};
}
// Only the number of entries is kept, which is enough to see which ones the endpoint let through.
Task<Json> asJson(Task<std::vector<Json>> t) {
  auto v = co_await t;
  co_return Json{{"count", v.size()}};
}

TEST_F(Endpoints, EachSendsExactlyItsRequest) {
  const std::vector<Case> cases{
      {"me", [](Cancel c) { return Api::me(c); }, "GET", "/api/web/me", true, std::nullopt},
      {"activate", [](Cancel c) { return asJson(Api::activate("base+lte", c)); }, "POST",
       "/api/web/activate-subscription", true, R"({"kind":"base+lte"})"},
      {"topup", [](Cancel c) { return asJson(Api::topup(500, c)); }, "POST", "/api/web/topup",
       true, R"({"amount_rub":500})"},
      {"changeTariff", [](Cancel c) { return Api::changeTariff("base", c); }, "POST",
       "/api/web/change-tariff", true, R"({"kind":"base"})"},
      {"devices", [](Cancel c) { return Api::devices("u/1 2", c); }, "GET",
       "/api/devices/u%2F1%202", false, std::nullopt},
      {"transactions", [](Cancel c) { return asJson(Api::transactions(c)); }, "GET",
       "/api/web/transactions?limit=200", true, std::nullopt},
      {"login", [](Cancel c) { return Api::login("a@b.ru", "", c); }, "POST",
       "/api/web/login", false, R"({"email":"a@b.ru","password":""})"},
      {"emailSignup", [](Cancel c) { return asJson(Api::emailSignup("Аня", "a@b.ru", "secret1", "", c)); },
       "POST", "/api/send-verify", false,
       R"({"name":"Аня","email":"a@b.ru","password":"secret1","purpose":"signup","ref":""})"},
      {"phoneStart", [](Cancel c) { return asJson(Api::phoneStart("79990001122", c)); }, "POST",
       "/api/web/phone/start", false, R"({"phone":"79990001122"})"},
      {"phoneVerify", [](Cancel c) { return Api::phoneVerify("79990001122", "1234", c); }, "POST",
       "/api/web/phone/verify", false, R"({"phone":"79990001122","code":"1234"})"},
      {"phoneComplete",
       [](Cancel c) { return Api::phoneComplete("79990001122", "pt", "Аня", "", "secret1", "REF1", c); },
       "POST", "/api/web/phone/complete", false,
       R"({"phone":"79990001122","phone_token":"pt","name":"Аня","email":"","password":"secret1","ref":"REF1"})"},
      {"qrStart", [](Cancel c) { return Api::qrStart(c); }, "POST", "/api/web/qr/start", false,
       R"({"device":"linux 0.9.12"})"},
      {"qrPoll", [](Cancel c) { return Api::qrPoll("AB CD&1", c); }, "GET",
       "/api/web/qr/poll?code=AB+CD%261", false, std::nullopt},
      {"tgLink", [](Cancel c) { return Api::tgLink("123456", c); }, "POST", "/api/web/tg-link",
       false, R"({"code":"123456"})"},
      {"refBind", [](Cancel c) { return asJson(Api::refBind("FRIEND1", c)); }, "POST",
       "/api/web/ref/bind", true, R"({"code":"FRIEND1"})"},
      {"report", [](Cancel c) { return asJson(Api::report("не работает", Json{{"state", "error"}, {"log", {"a"}}}, c)); },
       "POST", "/api/web/report", true, R"({"text":"не работает","info":{"state":"error","log":["a"]}})"},
      {"news", [](Cancel c) { return Api::news(c); }, "GET", "/api/web/news", true, std::nullopt},
      {"newsRead", [](Cancel c) { return Api::newsRead(7, c); }, "POST", "/api/web/news/read",
       true, R"({"last_id":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The query is cut off because the fake server picks its reply by method and path alone.
    const std::string path = c.target.substr(0, c.target.find('?'));
    // The reply has to be registered under the decoded path: "/api/devices/u%2F1%202" is served as
    // "/api/devices/u/1 2". GLib returns a newly allocated string, so it is copied and then freed
    // with g_free.
    gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
    const std::string served = decoded;
    g_free(decoded);
    // One reply serves every endpoint: topup reads payment_url, transactions reads its list, and
    // the others need only the envelope.
    fake->setReply(c.method, served, FakeReply::json(200, R"({"ok":true,"payment_url":"https://pay.example/1","transactions":[{"kind":"topup"},7]})"));
    Json reply = runSync(c.call(cancel));
    const FakeRequest& r = last();
    EXPECT_EQ(r.method, c.method);
    // The server sees the path decoded.
    EXPECT_EQ(r.path, served);
    // Unlike the path, the query is compared still encoded, for example "code=AB+CD%261" for "AB
    // CD&1".
    EXPECT_EQ(r.query, c.target.find('?') == std::string::npos ? "" : c.target.substr(c.target.find('?') + 1));
    // An empty optional equals only an absent header, so a token sent to an endpoint that does not
    // need it fails here.
    EXPECT_EQ(r.header("Authorization"), c.auth ? std::optional<std::string>("Bearer tok-123") : std::nullopt);
    if (c.body) {
      // The text is compared byte for byte, so the order of the members in the request counts as
      // well.
      EXPECT_EQ(r.body, *c.body);
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(r.body, "");
    }
    if (c.name == "topup") {
      EXPECT_EQ(reply["value"], "https://pay.example/1");
    }
    if (c.name == "transactions") {
      // The reply lists one object and the number 7. The number is dropped, which leaves a count
      // of 1.
      EXPECT_EQ(reply["count"], 1);
    }
  }
}

TEST_F(Endpoints, TopupWithoutAPaymentAddressGivesAnEmptyText) {
  // A successful reply without payment_url is not an error; the caller has to handle the empty
  // text. A refusal still arrives as an ApiError, which apiCode shows as "code/status".
  fake->setReply("POST", "/api/web/topup", FakeReply::json(200, R"({"ok":true})"));
  EXPECT_EQ(runSync(Api::topup(100, cancel)), "");
  fake->setReply("POST", "/api/web/topup", FakeReply::json(400, R"({"ok":false,"error":"invalid_amount"})"));
  EXPECT_EQ(apiCode(Api::topup(10, cancel)), "invalid_amount/400");
}

TEST_F(Endpoints, RepliesThatAreNotTheEnvelope) {
  // The HTTP status is kept next to the code even when the body is unusable: the HTML page gives
  // bad_response/502. A refusal inside a 200 reply keeps its own code. The last two bodies are one
  // over kReplyLimit and one with a broken UTF-8 sequence, where \xc3 is not followed by a
  // continuation byte.
  const std::vector<std::pair<FakeReply, std::string>> cases{
      {FakeReply(502, "<html><h1>Bad Gateway</h1></html>", "text/html"), "bad_response/502"},
      {FakeReply::json(200, "[1,2]"), "bad_response/200"},
      {FakeReply::json(200, R"({"ok":false,"error":"same_tariff"})"), "same_tariff/200"},
      {FakeReply::json(401, R"({"error":"unauthorized"})"), "unauthorized/401"},
      {FakeReply::json(200, std::string(Api::kReplyLimit + 10, ' ')), "bad_response/200"},
      {FakeReply::json(200, "{\"name\":\"\xc3\x28\"}"), "bad_response/200"},
  };
  for (const auto& [reply, want] : cases) {
    fake->setReply("GET", "/api/web/me", reply);
    EXPECT_EQ(apiCode(Api::me(cancel)), want);
  }
}

TEST_F(Endpoints, TheWholeCallIsLimited) {
  // The manual clock is in place before the call starts, so the time limit runs on it and the test
  // does not wait for real seconds.
  ManualClockScope clock;
  fake->setReply("GET", "/api/web/qr/poll", FakeReply::hanging());
  std::exception_ptr error;
  bool done = false;
  Scope scope;
  // The coroutine gets everything as parameters, which live in its frame. Captures would live in
  // the temporary lambda, which is destroyed at the end of this statement while the coroutine is
  // still suspended. The flag and the error are declared before the scope and so outlive it.
  scope.spawn([](bool& d, std::exception_ptr& e, Cancel c) -> Task<void> {
    try {
      co_await Api::qrPoll("X", c);
    } catch (...) {
      e = std::current_exception();
    }
    d = true;
  }(done, error, scope.token()));
  // The clock may move only once the request has reached the server; otherwise the test would not
  // cover a call that is waiting for its reply.
  ASSERT_TRUE(waitFor([&] { return fake->count("/api/web/qr/poll") == 1; }));
  clock.clock.advance(Ms(14900));
  // Lets the loop handle whatever is due, so that a limit that fired too early would show in the
  // next check.
  drainLoop();
  EXPECT_FALSE(done);
  // The total is now 15100 ms. Pending at 14900 and ended here, the limit lies between the two,
  // around 15 seconds.
  clock.clock.advance(Ms(200));
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_THROW(std::rethrow_exception(error), TimedOut);
  EXPECT_EQ(Api::humanError(error), "Нет соединения с сервером");
}

// ---------------------------------------------------------------- devices

TEST_F(Endpoints, DeviceActions) {
  struct DCase {
    std::string action, name, method, path, query;
  };
  // Both ids need escaping: the slash in "d/1" must not split the path, and the fake server shows
  // it decoded. The new name travels in the query with "+" for the blank, not in a body. Removing
  // and purging are the same DELETE and differ only in "purge=1".
  const std::vector<DCase> cases{
      {"rename", "Мой ноутбук", "POST", "/api/devices/p 1/d/1/name", "name=%D0%9C%D0%BE%D0%B9+%D0%BD%D0%BE%D1%83%D1%82%D0%B1%D1%83%D0%BA"},
      {"remove", "", "DELETE", "/api/devices/p 1/d/1", ""},
      {"purge", "", "DELETE", "/api/devices/p 1/d/1", "purge=1"},
      {"block", "", "POST", "/api/devices/p 1/d/1/block", ""},
      {"unblock", "", "POST", "/api/devices/p 1/d/1/unblock", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // An empty 204 is a success, so device actions do not expect the JSON envelope that the other
    // endpoints decode.
    fake->setReply(c.method, c.path, FakeReply(204, ""));
    runSync(Api::deviceAction("p 1", "d/1", c.action, c.name, cancel));
    const FakeRequest& r = last();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.header("Authorization"));
  }
  // The code is built from the status: 404 gives "device_404", and the "not_found" in the body is
  // not used.
  fake->setReply("DELETE", "/api/devices/p 1/d/1", FakeReply::json(404, R"({"error":"not_found"})"));
  EXPECT_EQ(apiCode(Api::deviceAction("p 1", "d/1", "remove", "", cancel)), "device_404/404");
  // Status 399 with a body that is not JSON still counts as done. Success is judged by the status
  // alone, and apiCode gives "ok" when nothing is thrown.
  fake->setReply("POST", "/api/devices/p 1/d/1/block", FakeReply::text(399, "odd"));
  EXPECT_EQ(apiCode(Api::deviceAction("p 1", "d/1", "block", "", cancel)), "ok");
}

// ---------------------------------------------------------------- servers

class Servers : public Endpoints {
 protected:
  // The list is fetched from a full address that already has a query, and "sub=1" must arrive
  // unchanged.
  std::string url() const { return fake->url("/api/files/p1?sub=1"); }
};

TEST_F(Servers, SendsTheDeviceAndStoresAGoodList) {
  Api::setDevice("0123abcd", "Debian 12");
  // The leading blanks and the stray 3 are there to tell the raw text from the parsed list:
  // parsing skips the 3, while the cache has to keep both.
  fake->setReply("GET", "/api/files/p1", FakeReply::json(200, R"(  [{"remarks":"🇩🇪 Германия","outbounds":[]}, 3])"));
  auto list = runSync(Api::servers(url(), cancel));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "🇩🇪 Германия");
  const FakeRequest& r = last();
  EXPECT_EQ(r.header("User-Agent"), "KOVRA-client/0.9.12/linux/0123abcd");
  // The model is percent-encoded for the header, so its blank is sent as %20.
  EXPECT_EQ(r.header("X-Device-Model"), "Debian%2012");
  EXPECT_EQ(r.query, "sub=1");
  // The cache holds the reply exactly as received and is parsed again when read, which gives one
  // server here too.
  EXPECT_EQ(Prefs::i().getString("servers_cache"), R"(  [{"remarks":"🇩🇪 Германия","outbounds":[]}, 3])");
  EXPECT_EQ(runSync(Api::cachedServers(cancel)).size(), 1u);

  // An empty model is not sent; "[]" is a good, empty list.
  Api::setDevice("0123abcd", "");
  fake->setReply("GET", "/api/files/p1", FakeReply::json(200, "[]"));
  EXPECT_TRUE(runSync(Api::servers(url(), cancel)).empty());
  EXPECT_FALSE(last().header("X-Device-Model"));
  // An empty list replaces the stored one, so servers that are gone do not come back from the
  // cache.
  EXPECT_EQ(Prefs::i().getString("servers_cache"), "[]");
}

TEST_F(Servers, RefusalsAndBadRepliesNeverTouchTheCache) {
  // A known old list is stored first, so that any write or removal by a failed fetch can be seen.
  Prefs::i().setString("servers_cache", R"([{"remarks":"old"}])");
  // A failing status wins over the body: 403 with a valid "[]" is still sub_403. In a 200 reply
  // the notices are recognised plain or percent-encoded, even with broken escapes. The device
  // notice is checked ahead of the subscription one, as the text naming both gives device_removed.
  // The last body is a valid empty list except for its size, two bytes over kServersLimit, so only
  // the limit refuses it.
  const std::vector<std::pair<FakeReply, std::string>> cases{
      {FakeReply::text(403, "[]"), "sub_403/403"},
      {FakeReply::text(404, "nope"), "sub_404/404"},
      {FakeReply::text(200, "ВАШ ЛИМИТ УСТРОЙСТВ ИСЧЕРПАН"), "device_limit/200"},
      {FakeReply::text(200, Api::encodeComponent("⛔ ЛИМИТ УСТРОЙСТВ")), "device_limit/200"},
      {FakeReply::text(200, "УСТРОЙСТВО УДАЛЕНО, ПОДПИСКА"), "device_removed/200"},
      {FakeReply::text(200, "ПОДПИСКА%20НЕ%20АКТИВНА%zz%E"), "sub_inactive/200"},
      {FakeReply::text(200, "%D0%9F%D0%9E%D0%94%D0%9F%D0%98%D0%A1%D0%9A%D0%90%"), "sub_inactive/200"},
      {FakeReply(200, "<html>maintenance</html>", "text/html"), "bad_response/200"},
      {FakeReply::json(200, R"({"servers":[]})"), "bad_response/200"},
      {FakeReply::json(200, "[{\"remarks\":"), "bad_response/200"},
      {FakeReply::json(200, "[" + std::string(Api::kServersLimit, ' ') + "]"), "bad_response/200"},
  };
  for (const auto& [reply, want] : cases) {
    fake->setReply("GET", "/api/files/p1", reply);
    EXPECT_EQ(apiCode(Api::servers(url(), cancel)), want) << reply.body.substr(0, 40);
    EXPECT_EQ(Prefs::i().getString("servers_cache"), R"([{"remarks":"old"}])");
  }
}

TEST_F(Servers, AnUnreadableCacheReadsAsEmpty) {
  // Broken text and a missing entry both give an empty list and no exception, so a damaged cache
  // cannot stop a caller.
  Prefs::i().setString("servers_cache", "[{broken");
  EXPECT_TRUE(runSync(Api::cachedServers(cancel)).empty());
  Prefs::i().remove("servers_cache");
  EXPECT_TRUE(runSync(Api::cachedServers(cancel)).empty());
}

// ---------------------------------------------------------------- session

TEST_F(Endpoints, SigningOutRemovesTheTokenAndTheServers) {
  EXPECT_EQ(Api::token(), "tok-123");
  EXPECT_EQ(Api::auth(), (HttpHeaders{{"Authorization", "Bearer tok-123"}}));
  Prefs::i().setString("servers_cache", "[]");
  // Saving no token is how signing out is done. The server list goes with it, because it belongs
  // to the account that was signed in.
  runSync(Api::saveToken(std::nullopt, cancel));
  EXPECT_FALSE(Api::token());
  EXPECT_FALSE(Prefs::i().contains("session_token"));
  EXPECT_FALSE(Prefs::i().contains("servers_cache"));
  // A fresh start finds nothing.
  Api::resetForTest();
  // The in-memory state was just reset, so load reads only what is stored. Finding no token shows
  // that it was removed there and not merely forgotten by the process.
  runSync(Api::load(cancel));
  EXPECT_FALSE(Api::token());
}

TEST_F(Endpoints, WithoutASecretServiceTheTokenSurvivesInThePreferences) {
  // Drops the copy in memory but leaves the stored one, so the token checked below can only have
  // come from load.
  Api::resetForTest();
  runSync(Api::load(cancel));
  EXPECT_EQ(Api::token(), "tok-123");
  // The preferences file holds the session token here, so only its owner may read or write it.
  EXPECT_EQ(fileMode(Prefs::i().path()), 0600);
}

}  // namespace
}  // namespace kovra::test
