// The fake service's standalone data, driven through the real client: the
// flows the demo and the desktop tests rely on.
#include <gtest/gtest.h>

#include "fake_service/standalone.h"
#include "platform/core_paths.h"
#include "service_fixture.h"
#include "standin/loopback_client.h"
#include "standin/standin_core.h"

namespace kovra::test {
namespace {

using J = nlohmann::ordered_json;

class Demo : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    StandaloneOptions o;
    o.vpnServer = "127.0.0.1:" + std::to_string(serverPort);
    fake->enableStandalone(o);
  }
  // Goes through login, token storage and account fetch in that order: me() is answered with
  // unauthorized/401 until a token has been saved. Returns the account document, from which tests
  // take the balance and the subscription link.
  Json signIn() {
    Json r = runSync(Api::login(Standalone::kDemoEmail, Standalone::kDemoPassword, cancel));
    runSync(Api::saveToken(r["session_token"].get<std::string>(), cancel));
    return runSync(Api::me(cancel));
  }
  // Chosen while the fixture is constructed, so it is already set when SetUp builds the options
  // from it.
  int serverPort = freeTcpPort();
};

TEST_F(Demo, SignInAccountAndServers) {
  EXPECT_EQ(apiCode(Api::login(Standalone::kDemoEmail, "wrong", cancel)), "invalid_credentials/401");
  EXPECT_EQ(apiCode(Api::me(cancel)), "unauthorized/401");
  Json me = signIn();
  EXPECT_EQ(me["email"], Standalone::kDemoEmail);
  EXPECT_EQ(me["subscription"]["active"], true);

  // The identity must be set before the server list is fetched, because that fetch is what puts
  // this device on the account, as the device list below shows.
  Api::setDevice("test-device-1", "Debian 12");
  auto servers = runSync(Api::servers(me["subscription"]["vpn_link"].get<std::string>(), cancel));
  ASSERT_GE(servers.size(), 10u);
  EXPECT_TRUE(servers[0].isAuto());
  int live = 0;
  for (const auto& s : servers) {
    live += s.isLive();
    EXPECT_NE(s.protocol(), "") << s.name;
    if (!s.isAuto()) {
      // The automatic entry is exempt from the two-character code that the other servers must
      // yield.
      EXPECT_EQ(ServerView::code(s).size(), 2u) << s.name;
    }
  }
  EXPECT_EQ(live, 2);

  // This program became one of the account's devices.
  Json devices = runSync(Api::devices(me["subscription"]["panel_user_id"].get<std::string>(), cancel));
  EXPECT_EQ(devices["devices"][0]["device_id"], "test-device-1");
  EXPECT_EQ(devices["devices"][0]["title"], "Debian 12");
  runSync(Api::deviceAction(Standalone::kPanelId, "test-device-1", "rename", "Мой ноутбук", cancel));
  runSync(Api::deviceAction(Standalone::kPanelId, "ios-5d21e0", "block", "", cancel));
  // The list is fetched again because the actions change the service's data, not the copy held
  // here. Index 0 is this program and index 2 the device blocked above, so the checks depend on
  // the list's order.
  devices = runSync(Api::devices(Standalone::kPanelId, cancel));
  EXPECT_EQ(devices["devices"][0]["name"], "Мой ноутбук");
  EXPECT_EQ(devices["devices"][2]["is_blocked"], true);
  EXPECT_EQ(apiCode(Api::deviceAction(Standalone::kPanelId, "nope", "remove", "", cancel)), "device_404/404");
}

TEST_F(Demo, QrSignInIsApprovedAfterAFewPolls) {
  Json start = runSync(Api::qrStart(cancel));
  const std::string code = start["code"];
  EXPECT_EQ(start["ttl"], 180);
  EXPECT_EQ(runSync(Api::qrPoll(code, cancel))["status"], "pending");
  EXPECT_EQ(runSync(Api::qrPoll(code, cancel))["status"], "pending");
  // The third poll is the one that approves, and it carries the session token. The code is then
  // spent: the fourth poll below gets invalid_code/400.
  Json done = runSync(Api::qrPoll(code, cancel));
  EXPECT_EQ(done["status"], "approved");
  runSync(Api::saveToken(done["session_token"].get<std::string>(), cancel));
  EXPECT_EQ(runSync(Api::me(cancel))["email"], Standalone::kDemoEmail);
  EXPECT_EQ(apiCode(Api::qrPoll(code, cancel)), "invalid_code/400");
}

TEST_F(Demo, PhoneSignUpAndTelegramCode) {
  EXPECT_EQ(apiCode(Api::phoneStart("74950001122", cancel)), "invalid_phone/400");
  runSync(Api::phoneStart("79161234567", cancel));
  EXPECT_EQ(apiCode(Api::phoneVerify("79161234567", "0000", cancel)), "invalid_code/400");
  // An unknown number gets no session yet, only a phone_token, which phoneComplete needs along
  // with the profile to open one.
  Json v = runSync(Api::phoneVerify("79161234567", Standalone::kPhoneCode, cancel));
  ASSERT_EQ(v["need_profile"], true);
  Json done = runSync(Api::phoneComplete("79161234567", v["phone_token"], "Пётр", "", "secret1", "", cancel));
  EXPECT_TRUE(done["session_token"].is_string());
  // Known number: straight in.
  EXPECT_TRUE(runSync(Api::phoneVerify(Standalone::kDemoPhone, "1234", cancel))["session_token"].is_string());
  EXPECT_TRUE(runSync(Api::tgLink("424242", cancel))["session_token"].is_string());
}

// The payment page shows the amount and an "Оплатить" button; sending its
// form credits the account, once.
TEST_F(Demo, TopUpRaisesTheBalanceOnceThePaymentPageIsPaid) {
  // Balances are in hundredths while topup() takes whole roubles, so a top-up of 500 must add 500
  // * 100 = 50000. An amount of 49 is turned down.
  const std::int64_t before = signIn()["balance_cents"];
  EXPECT_EQ(apiCode(Api::topup(49, cancel)), "invalid_amount/400");
  const std::string page = runSync(Api::topup(500, cancel));
  ASSERT_EQ(page.rfind("https://", 0), 0u);
  // Creating the payment must leave the balance alone; only the form sent below may raise it.
  EXPECT_EQ(runSync(Api::me(cancel))["balance_cents"], before);
  {
    HttpClient browser;
    auto r = runSync(browser.get(page, cancel));
    EXPECT_EQ(r.status, 200);
    const std::string html = runSync(r.readAll(1 << 20, cancel));
    EXPECT_NE(html.find("Оплата 500 ₽"), std::string::npos) << html;
    EXPECT_NE(html.find(">Оплатить</button>"), std::string::npos) << html;
    EXPECT_EQ(runSync(Api::me(cancel))["balance_cents"], before) << "looking at the page pays nothing";
    // The form is sent twice, as a reloaded page would do. Both replies report success, yet the
    // balance check afterwards allows one credit of 50000, not 100000.
    for (int i = 0; i < 2; ++i) {
      auto paid = runSync(browser.post(page, "", "application/x-www-form-urlencoded", cancel));
      EXPECT_EQ(paid.status, 200);
      EXPECT_NE(runSync(paid.readAll(1 << 20, cancel)).find("прошла"), std::string::npos);
    }
    auto unknown = runSync(browser.get(page + "x", cancel));
    EXPECT_EQ(unknown.status, 404);
    browser.close();
  }
  EXPECT_EQ(runSync(Api::me(cancel))["balance_cents"], before + 50000) << "paid once";
  auto history = runSync(Api::transactions(cancel));
  EXPECT_EQ(history[0]["kind"], "topup_platega");
  EXPECT_EQ(history[0]["amount_cents"], 50000);
}

// With the live servers kept for Plus, a base account gets none of them.
TEST_F(Demo, LiveServersCanBeKeptForPlus) {
  // Replaces the options given in SetUp before anyone signs in. The struct starts afresh, so the
  // server address has to be filled in again.
  StandaloneOptions o;
  o.vpnServer = "127.0.0.1:" + std::to_string(serverPort);
  o.liveForPlusOnly = true;
  fake->enableStandalone(o);
  Json me = signIn();
  const std::string link = me["subscription"]["vpn_link"];
  // Fetches the list anew on each call with the same link, so the step from 0 to 2 comes from the
  // tariff change alone.
  auto live = [&] {
    int n = 0;
    for (const auto& s : runSync(Api::servers(link, cancel))) n += s.isLive();
    return n;
  };
  EXPECT_EQ(live(), 0);
  runSync(Api::changeTariff("base+lte", cancel));
  EXPECT_EQ(live(), 2);
}

TEST_F(Demo, TariffNewsAndReferral) {
  signIn();
  // The demo account starts on "base", so asking for it again is an error and only the move to
  // "base+lte" is charged.
  EXPECT_EQ(apiCode(Api::changeTariff("base", cancel)), "same_tariff/400");
  EXPECT_EQ(runSync(Api::changeTariff("base+lte", cancel))["charged_cents"], 200);
  Json news = runSync(Api::news(cancel));
  EXPECT_EQ(news["unread"], 2);
  EXPECT_EQ(runSync(Api::newsRead(3, cancel))["unread"], 0);
  runSync(Api::refBind("FRIEND1", cancel));
  // A referral code can be bound once; a second, different code is refused and does not replace
  // the first.
  EXPECT_EQ(apiCode(Api::refBind("FRIEND2", cancel)), "ref_not_allowed/403");
  // Has no expectation of its own: an exception from the call would fail the test.
  runSync(Api::report("Не подключается", Json{{"state", "error"}}, cancel));
}

// A demo connection really works: a core built from one of the demo servers
// (here the relay core) reaches the service through the local VPN server.
TEST_F(Demo, ItsServersLeadThroughTheLocalVpnServer) {
  // The relay core needs this port for itself, and a foreign listener would also defeat the final
  // wait for it to close.
  ASSERT_FALSE(portAccepts(Boot::kPort));
  TempDir serverDir, coreDir;
  J config = {{"log", {{"loglevel", "warning"}}},
              {"inbounds", {{{"tag", "in"}, {"listen", "127.0.0.1"}, {"port", serverPort}, {"protocol", "http"}}}},
              {"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}}};
  StandinCore server(config, serverDir.path());
  ASSERT_TRUE(server.waitStarted());
  installStandinCore(coreDir.path());
  CorePaths::setCoreDirForTest(coreDir.path());
  Json me = signIn();
  // The result is dropped on purpose. The fetch has to happen while the service still answers
  // directly, because the relay picks its way out from the cached server list.
  runSync(Api::servers(me["subscription"]["vpn_link"].get<std::string>(), cancel));

  fake->setRefuseOwnProcess(true);
  EXPECT_EQ(runSync(Api::me(cancel))["email"], Standalone::kDemoEmail);
  // The relay tries live servers ahead of the others, so a live one is recorded as the server that
  // worked.
  EXPECT_EQ(Boot::i().lastGood(), "🇷🇺 Живой · Москва");
  // Stops the relay core and waits for its port to close, since other tests begin by asserting
  // that the port is free.
  Boot::resetForTest();
  EXPECT_TRUE(waitFor([] { return !portAccepts(Boot::kPort); }));
}

}  // namespace
}  // namespace kovra::test
