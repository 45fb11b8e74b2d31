// The transport against real loopback servers: host fail-over, the routes
// chosen by Net::vpnUp(), and the bootstrap refresh of the host list.
#include <gtest/gtest.h>

#include "service_fixture.h"
#include "standin/loopback_client.h"
#include "standin/standin_core.h"

namespace kovra::test {
namespace {

using J = nlohmann::ordered_json;

class Transport : public ServiceFixture {
 protected:
  // The address each request to `path` reached, in order.
  std::vector<std::string> reached(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& r : fake->requests())
      if (r.path == path) out.push_back(r.localAddress);
    return out;
  }
};

TEST_F(Transport, UnreachableHostIsSkippedAndTheAnsweringOneIsTriedFirstNextTime) {
  fake->setAddressUp(A, false);
  fake->setReply("GET", "/api/web/me", FakeReply::json(200, R"({"ok":true,"name":"Анна"})"));
  EXPECT_EQ(runSync(Api::me(cancel))["name"], "Анна");
  EXPECT_EQ(apiHost(), B);
  EXPECT_EQ(apiBase(), "https://127.0.0.2:" + std::to_string(fake->port()));

  // A is back, but B answered last: B is asked first.
  fake->setAddressUp(A, true);
  runSync(Api::me(cancel));
  EXPECT_EQ(reached("/api/web/me"), (std::vector<std::string>{B, B}));

  // B goes away: C (next in list order after the current host) answers.
  fake->setAddressUp(B, false);
  auto net = Api::client();
  auto r = runSync(net->get(apiBase() + "/api/web/me", cancel));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.url.find("https://127.0.0.1:"), 0u) << r.url;
  EXPECT_EQ(apiHost(), A);
  net->close();
}

TEST_F(Transport, AnHttpErrorStatusIsAnAnswer) {
  fake->setReply("GET", "/api/web/news", FakeReply::json(500, R"({"error":"panel_error"})"));
  EXPECT_EQ(apiCode(Api::news(cancel)), "panel_error/500");
  EXPECT_EQ(reached("/api/web/news"), (std::vector<std::string>{A}));
}

TEST_F(Transport, AllHostsAndTheRelayFailing) {
  for (auto* h : {A, B, C}) fake->setAddressUp(h, false);
  auto e = failure(Api::me(cancel));
  ASSERT_TRUE(e);
  try {
    std::rethrow_exception(e);
  } catch (const GioError& g) {
    // No servers are cached: the relay has nothing to go through.
    EXPECT_STREQ(g.what(), "нет сохранённых серверов");
  }
  EXPECT_EQ(Api::humanError(e), "Нет соединения с сервером");
  EXPECT_EQ(apiHost(), A);
}

TEST_F(Transport, AUrlOutsideTheHostListIsTriedOnce) {
  FakeService::Options o;
  o.addresses = {"127.0.0.4"};
  o.tls = std::make_pair(TestCa::shared().certFile(), TestCa::shared().keyFile());
  FakeService other(o);
  const std::string url = other.url("/download");
  other.setAddressUp("127.0.0.4", false);
  Net net;
  HttpRequest r;
  r.url = url;
  auto attempts = std::make_shared<int>(0);
  Net::Attempt attempt = [&net, attempts](HttpRequest req, Cancel c) {
    ++*attempts;
    return net.direct().send(std::move(req), c);
  };
  auto e = failure(Net::hosts(r, attempt, cancel));
  ASSERT_TRUE(e);
  EXPECT_EQ(*attempts, 1);
  EXPECT_TRUE(fake->requests().empty());
  net.close();
}

TEST_F(Transport, OnlyNetworkFailuresMoveToTheNextHost) {
  Net::Attempt attempt = [](HttpRequest, Cancel) -> Task<HttpResponse> {
    return [](bool) -> Task<HttpResponse> { throw std::logic_error("not a network failure"); }(true);
  };
  HttpRequest r;
  r.url = apiBase() + "/x";
  EXPECT_THROW(runSync(Net::hosts(r, attempt, cancel)), std::logic_error);
}

TEST_F(Transport, CopyReplacesOnlyTheHost) {
  HttpRequest r;
  r.method = "POST";
  r.url = "https://127.0.0.1:8443/api/web/qr/poll?code=A%20B#frag";
  r.headers = {{"Authorization", "Bearer t"}};
  r.body = "{}";
  r.contentType = "application/json";
  HttpRequest c = Net::copy(r, "127.0.0.3");
  EXPECT_EQ(c.url, "https://127.0.0.3:8443/api/web/qr/poll?code=A%20B#frag");
  EXPECT_EQ(c.method, "POST");
  EXPECT_EQ(c.headers, r.headers);
  EXPECT_EQ(c.body, "{}");
  EXPECT_EQ(Net::hostOf("https://LK.Example.COM:443/x"), "lk.example.com");
}

// ---------------------------------------------------------------- hostile hosts

// Hosts that take a request and never answer, on the manual clock: virtual
// time moves a quarter second at a time, and only once the requests that
// are due have reached the service.
class Hanging : public Transport {
 protected:
  struct Outcome {
    std::exception_ptr error;
    Ms took{0};
  };
  Outcome drive(Task<void> call, const std::string& path, std::function<std::size_t(Ms)> dueBy) {
    bool done = false;
    Outcome out;
    Scope scope;
    const Ms start = clock.clock.now();
    scope.spawn([](Task<void> t, bool& d, Outcome& o, Ms from, ManualClock& c) -> Task<void> {
      try {
        co_await t;
      } catch (...) {
        o.error = std::current_exception();
      }
      o.took = c.now() - from;
      d = true;
    }(std::move(call), done, out, start, clock.clock));
    while (!done && clock.clock.now() - start < Ms(60000)) {
      const std::size_t due = dueBy(clock.clock.now() - start);
      EXPECT_TRUE(waitFor([&] { return done || fake->count(path) >= due; }))
          << path << ": " << due << " requests due at " << (clock.clock.now() - start).count() << " ms";
      if (!done) clock.clock.advance(Ms(250));
      drainLoop();
    }
    EXPECT_TRUE(done);
    return out;
  }
  ManualClockScope clock;
};

TEST_F(Hanging, OnlyReadsAreSentAgainAfterAHostTookThemAndFellSilent) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::function<Task<void>(Cancel)> call;
    bool read;
  };
  auto discard = [](auto task) -> Task<void> { co_await task; };
  const std::vector<Case> cases = {
      {"me", "GET", "/api/web/me", [=](Cancel c) { return discard(Api::me(c)); }, true},
      {"news", "GET", "/api/web/news", [=](Cancel c) { return discard(Api::news(c)); }, true},
      {"transactions", "GET", "/api/web/transactions",
       [=](Cancel c) { return discard(Api::transactions(c)); }, true},
      {"login", "POST", "/api/web/login", [=](Cancel c) { return discard(Api::login("a@b.ru", "secret1", c)); },
       false},
      {"phone/start", "POST", "/api/web/phone/start",
       [=](Cancel c) { return Api::phoneStart("+79001234567", c); }, false},
      {"change-tariff", "POST", "/api/web/change-tariff",
       [=](Cancel c) { return discard(Api::changeTariff("base+lte", c)); }, false},
      {"topup", "POST", "/api/web/topup", [=](Cancel c) { return discard(Api::topup(500, c)); }, false},
      {"activate", "POST", "/api/web/activate-subscription",
       [=](Cancel c) { return Api::activate("base", c); }, false},
      {"device block", "POST", "/api/devices/p1/d1/block",
       [=](Cancel c) { return Api::deviceAction("p1", "d1", "block", "", c); }, false},
  };
  runSync(Api::saveToken(std::string("t"), cancel));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->clearRequests();
    fake->setReply(c.method, c.path, FakeReply::hanging());
    // A read goes to the next host every 2 s; a write stays with the host
    // that took it.
    auto dueBy = [read = c.read](Ms t) -> std::size_t {
      if (!read) return 1;
      return 1 + (t >= Net::kStagger ? 1 : 0) + (t >= 2 * Net::kStagger ? 1 : 0);
    };
    Outcome o = drive(c.call(cancel), c.path, dueBy);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(Api::humanError(o.error), "Нет соединения с сервером");
    EXPECT_EQ(fake->count(c.path), c.read ? 3u : 1u);
    // No server is cached, so the relay has no share of its own: every host
    // keeps its whole attempt. A write waits for its one host only.
    if (c.read) {
      EXPECT_GE(o.took, 2 * Net::kStagger + Net::kDirectAttempt);
      EXPECT_LE(o.took, 2 * Net::kStagger + Net::kDirectAttempt + Ms(250));
    } else {
      EXPECT_GE(o.took, Net::kDirectAttempt);
      EXPECT_LE(o.took, Net::kDirectAttempt + Ms(250));
    }
  }
}

TEST_F(Hanging, AWriteMovesOnWhenTheHostNeverTookIt) {
  // A refuses; B and C take it: B first, and only B.
  fake->setAddressUp(A, false);
  fake->setReply("POST", "/api/web/login", FakeReply::json(200, R"({"session_token":"s1"})"));
  auto reply = runSync(Api::login("a@b.ru", "secret1", cancel));
  EXPECT_EQ(reply["session_token"], "s1");
  EXPECT_EQ(reached("/api/web/login"), std::vector<std::string>{B});
  EXPECT_EQ(apiHost(), B);
}

// ---------------------------------------------------------------- VPN route

class VpnRoute : public Transport {};

TEST_F(VpnRoute, WithTheVpnPortDeadRequestsGoDirectly) {
  ASSERT_FALSE(portAccepts(Net::kVpnPort));
  Net::setVpnUp(true);
  fake->setReply("GET", "/api/web/me", FakeReply::json(200, R"({"ok":true})"));
  runSync(Api::me(cancel));
  EXPECT_EQ(fake->count("/api/web/me"), 1u);
}

TEST_F(VpnRoute, WhileConnectedRequestsCrossTheVpnCore) {
  TempDir dir;
  // The running VPN core's "check" inbound, leaving directly (the stand-in
  // is another process, so the service lets it in).
  J config = {{"log", {{"loglevel", "warning"}}},
              {"inbounds", {{{"tag", "check"}, {"listen", "127.0.0.1"}, {"port", Net::kVpnPort}, {"protocol", "http"}}}},
              {"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}}};
  StandinCore core(config, dir.path());
  ASSERT_TRUE(core.waitStarted());
  fake->setRefuseOwnProcess(true);
  fake->setReply("GET", "/api/web/me", FakeReply::json(200, R"({"ok":true,"via":"vpn"})"));

  Net::setVpnUp(true);
  EXPECT_EQ(runSync(Api::me(cancel))["via"], "vpn");
  EXPECT_EQ(fake->refused(), 0u);

  // The same request with the VPN off goes directly, which this network
  // blocks — and with no cached servers the relay cannot help.
  Net::setVpnUp(false);
  EXPECT_TRUE(failure(Api::me(cancel)));
  EXPECT_EQ(fake->refused(), 3u);
}

// ---------------------------------------------------------------- bootstrap

class Bootstrap : public Transport {
 protected:
  void serveHosts(int status, std::string body) {
    fake->setReply("GET", "/orvik-app/hosts.json", FakeReply(status, std::move(body)));
  }
};

TEST_F(Bootstrap, AdoptsAndStoresTheValidatedList) {
  serveHosts(200, R"({"hosts":[" API.Kovra.Test ","https://x.kovra.test","y.kovra.test:443",
                               "under_score.kovra.test","single","dot.kovra.test.","127.0.0.2",42]})");
  runSync(Api::refreshHosts(cancel));
  const std::vector<std::string> want{"api.kovra.test", "127.0.0.2"};
  EXPECT_EQ(apiHosts(), want);
  EXPECT_EQ(Prefs::i().getList("api_hosts"), want);
  // The current host was not in the new list.
  EXPECT_EQ(apiHost(), "api.kovra.test");
  auto q = fake->requests().back().param("t");
  ASSERT_TRUE(q);
  EXPECT_GT(std::stoll(*q), 1'600'000'000'000LL);
}

TEST_F(Bootstrap, BadDocumentsChangeNothing) {
  const std::vector<std::pair<int, std::string>> bad{
      {200, R"({"hosts":["https://a.kovra.test","nodot","a_b.kovra.test"]})"},
      {200, R"({"hosts":"a.kovra.test"})"},
      {200, R"(["a.kovra.test"])"},
      {200, "<html>blocked</html>"},
      {500, R"({"hosts":["a.kovra.test"]})"},
      {200, R"({"hosts":[")" + std::string(200000, 'a') + R"(.kovra.test"]})"},
  };
  for (const auto& [status, body] : bad) {
    serveHosts(status, body);
    runSync(Api::refreshHosts(cancel));
    EXPECT_EQ(apiHosts(), (std::vector<std::string>{A, B, C})) << body.substr(0, 60);
    EXPECT_FALSE(Prefs::i().contains("api_hosts"));
  }
}

TEST_F(Bootstrap, LoadAdoptsTheStoredListAndRefreshesInTheBackground) {
  Prefs::i().setList("api_hosts", {"127.0.0.3", "127.0.0.2"});
  serveHosts(200, R"({"hosts":["127.0.0.2","127.0.0.1"]})");
  runSync(Api::load(cancel));
  EXPECT_EQ(apiHosts(), (std::vector<std::string>{C, B}));
  EXPECT_EQ(apiHost(), C);
  ASSERT_TRUE(waitFor([] { return Prefs::i().getList("api_hosts") ==
                                  std::vector<std::string>{"127.0.0.2", "127.0.0.1"}; }));
  EXPECT_EQ(apiHosts(), (std::vector<std::string>{B, A}));
  EXPECT_EQ(apiHost(), B);
}

}  // namespace
}  // namespace kovra::test
