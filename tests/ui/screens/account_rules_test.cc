// What the profile tab, the bypass screen, the news screen and the QR sign-in
// decide, as plain functions: tables of inputs and what the user reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/screens/desktop_apps_view.h"
#include "ui/screens/news_view.h"
#include "ui/screens/profile_view.h"
#include "ui/screens/qr_login_view.h"

namespace kovra {
namespace {

using Json = nlohmann::ordered_json;

// A null pointer stands for data that has not arrived and gives nullopt, which the tables keep
// apart from "{}", an object that arrived empty. Text that is not valid JSON makes Json::parse
// throw, so a typo in a table fails the test instead of passing as missing data.
std::optional<Json> parsed(const char* text) {
  if (!text) return std::nullopt;
  return Json::parse(text);
}

TEST(ProfileView, AccountTitleAndSubtitle) {
  struct Case {
    const char* me;
    const char* title;
    const char* subtitle;
  } cases[] = {
      {nullptr, "Аккаунт", ""},
      {R"({})", "Аккаунт", ""},
      {R"({"name": "", "email": ""})", "Аккаунт", ""},
      {R"({"name": "  ", "email": " ann@kovra.example "})", "ann@kovra.example", ""},
      // With a name the e-mail moves under it, after the id.
      {R"({"name": " Анна ", "email": "ann@kovra.example", "user_id": 100245})", "Анна",
       "ID 100245 · ann@kovra.example"},
      {R"({"name": "Анна", "email": "ann@kovra.example", "user_id": "u-7", "tg_user_id": 5112})", "Анна",
       "ID u-7 · ann@kovra.example · Telegram"},
      {R"({"email": "ann@kovra.example", "tg_user_id": 5112})", "ann@kovra.example", "Telegram"},
      {R"({"name": "Анна", "user_id": null, "tg_user_id": null})", "Анна", ""},
      {R"({"name": "Анна", "email": null, "user_id": 1})", "Анна", "ID 1"},
  };
  for (const auto& c : cases) {
    auto me = parsed(c.me);
    EXPECT_EQ(profileview::accountTitle(me), c.title) << (c.me ? c.me : "absent");
    EXPECT_EQ(profileview::accountSubtitle(me), c.subtitle) << (c.me ? c.me : "absent");
  }
}

// The link wins over panel_user_id. The id is what follows "/api/files/" up to the next "/", "?"
// or "#", so "abc/extra" gives "abc". An empty id is passed over and the search goes on:
// "files//x/api/files/late" gives "late". With no id in the link, panel_user_id is used, a number
// turning into text (42 to "42").
TEST(ProfileView, PanelUserIdFromTheLinkOrTheSubscription) {
  struct Case {
    const char* sub;
    const char* id;
  } cases[] = {
      {nullptr, ""},
      {R"({})", ""},
      {R"({"vpn_link": "https://lk.kovra-vpn.example/api/files/demo-7f3a9c?sub=1"})", "demo-7f3a9c"},
      {R"({"vpn_link": "https://h/api/files/abc/extra", "panel_user_id": "other"})", "abc"},
      {R"({"vpn_link": "https://h/api/files/abc#frag"})", "abc"},
      {R"({"vpn_link": "https://h/api/files/", "panel_user_id": 42})", "42"},
      {R"({"vpn_link": "https://h/api/files//x/api/files/late"})", "late"},
      {R"({"vpn_link": "https://h/sub/abc", "panel_user_id": "p-1"})", "p-1"},
      {R"({"vpn_link": null, "panel_user_id": null})", ""},
      {R"({"vpn_link": 17})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(profileview::panelUserId(parsed(c.sub)), c.id) << (c.sub ? c.sub : "absent");
}

// Cents are cut down to whole roubles, not rounded: 4999 gives 49 and 99 gives 0. That 0 is a real
// value and is shown as "+0 ₽"; the default of 30 stands in only where bonus_cents or the whole
// ref is absent. A number sent as text or with a fraction is accepted too: "2500" and 2550.7 both
// give 25.
TEST(ProfileView, InviteBonusInWholeRoubles) {
  struct Case {
    const char* me;
    std::int64_t rub;
    const char* value;
  } cases[] = {
      {nullptr, 30, "+30 ₽"},
      {R"({})", 30, "+30 ₽"},
      {R"({"ref": null})", 30, "+30 ₽"},
      {R"({"ref": {}})", 30, "+30 ₽"},
      {R"({"ref": {"bonus_cents": 5000}})", 50, "+50 ₽"},
      {R"({"ref": {"bonus_cents": 4999}})", 49, "+49 ₽"},
      {R"({"ref": {"bonus_cents": 99}})", 0, "+0 ₽"},
      {R"({"ref": {"bonus_cents": "2500"}})", 25, "+25 ₽"},
      {R"({"ref": {"bonus_cents": 2550.7}})", 25, "+25 ₽"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profileview::inviteBonus(parsed(c.me)), c.rub) << (c.me ? c.me : "absent");
    // The text is checked apart from the number, so the plus sign, the space and the rouble sign
    // are fixed here as well.
    EXPECT_EQ(profileview::inviteValue(parsed(c.me)), c.value) << (c.me ? c.me : "absent");
  }
  // A ref that is not an object counts as no referral, while an empty object counts as one, though
  // both lead to the same default bonus.
  EXPECT_FALSE(profileview::referral(parsed(R"({"ref": "x"})")));
  EXPECT_TRUE(profileview::referral(parsed(R"({"ref": {}})")));
}

TEST(ProfileView, BalanceDaysAndSubscriptionRows) {
  using namespace profileview;
  // The dash covers both an account that is absent and one without balance_str. The balance is
  // shown as the service wrote it, not built from cents.
  EXPECT_EQ(balanceText(std::nullopt), "—");
  EXPECT_EQ(balanceText(parsed(R"({"balance_str": "450,00 ₽"})")), "450,00 ₽");
  EXPECT_EQ(balanceText(parsed(R"({})")), "—");
  // The first argument says whether the subscription is active; the second is the subscription
  // itself.
  EXPECT_EQ(daysLine(true, parsed(R"({"days_left": 90})")), "Хватит примерно на 90 дн.");
  // Active but with no days_left gives an empty line, so the user does not read that 0 days
  // remain.
  EXPECT_EQ(daysLine(true, parsed(R"({})")), "");
  EXPECT_EQ(daysLine(true, std::nullopt), "");
  // Inactive decides first: the 90 days still in the data are not mentioned.
  EXPECT_EQ(daysLine(false, parsed(R"({"days_left": 90})")), "Подписка не подключена");
  // Before the account has loaded the tariff rows show; a loaded account
  // without a subscription gets the activation rows.
  EXPECT_TRUE(tariffRowsShown(std::nullopt, false));
  EXPECT_TRUE(tariffRowsShown(parsed("{}"), true));
  EXPECT_FALSE(tariffRowsShown(parsed("{}"), false));
  EXPECT_EQ(tariffValue("base"), "Базовый · 5 ₽/день");
  EXPECT_EQ(tariffValue("base+lte"), "Plus · 7 ₽/день");
  EXPECT_TRUE(plus("base+lte"));
  EXPECT_FALSE(plus("base"));
}

// The result is true exactly when the row and the switch agree. Turning a row off is therefore a
// request for the other mode: the tunnel row turned off, (false, false), asks for the proxy.
TEST(ProfileView, ModeRowsAskForTheRightMode) {
  using namespace profileview;
  // (row, switch turned to) -> mode asked for (true = proxy).
  EXPECT_TRUE(requestedMode(true, true));
  EXPECT_FALSE(requestedMode(true, false));
  EXPECT_FALSE(requestedMode(false, true));
  EXPECT_TRUE(requestedMode(false, false));
  // These fields are compared as C strings; EXPECT_EQ on two char pointers would compare
  // addresses.
  EXPECT_STREQ(modeLook(false).title, "Режим туннеля");
  EXPECT_STREQ(modeLook(true).subtitle, "Браузеры и программы · 127.0.0.1:10860");
  EXPECT_EQ(appsSubtitle(0), "Все идут через VPN");
  EXPECT_EQ(appsSubtitle(3), "Напрямую: 3");
  // Both confirm functions take the mode being switched to, true for the proxy, not the mode in
  // use now.
  EXPECT_EQ(confirmTitle(true), "Включить режим прокси?");
  EXPECT_EQ(confirmText(false), "VPN снова будет работать для всего компьютера.\n\nVPN отключится.");
}

// ---------------------------------------------------------------- news

std::vector<Json> items(std::initializer_list<int> ids) {
  // The ids keep the order given, and the tables pass them newest first as the boundary rule
  // expects. Each inner pair starts with a string, so the braces build a JSON object rather than
  // an array.
  std::vector<Json> out;
  for (int id : ids) out.push_back({{"id", id}, {"title", "t"}});
  return out;
}

// The boundary is the id of the newest item already read, and a dot marks ids above it. With 12,
// 11, 10 and two unread the item at index 2 gives 10, so 12 and 11 get dots. A count of 0 or below
// gives the newest id, 12, and no dots. A count that covers the whole list gives 0, so every item
// gets one; an empty list also gives 0.
TEST(NewsView, UnreadBoundary) {
  struct Case {
    std::vector<Json> items;
    int unread;
    std::int64_t boundary;
    std::vector<bool> dots;
  } cases[] = {
      {items({12, 11, 10}), 2, 10, {true, true, false}},
      {items({12, 11, 10}), 0, 12, {false, false, false}},
      {items({12, 11, 10}), 3, 0, {true, true, true}},
      {items({12, 11, 10}), 5, 0, {true, true, true}},
      {items({12, 11, 10}), -1, 12, {false, false, false}},
      {items({}), 2, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newsview::unreadBoundary(c.items, c.unread), c.boundary) << c.unread;
    std::vector<bool> dots;
    // The dots are worked out from the expected boundary, not the computed one, so an error in one
    // function does not hide or cause a failure in the other.
    for (const auto& i : c.items) dots.push_back(newsview::unreadDot(i, c.boundary));
    EXPECT_EQ(dots, c.dots) << c.unread;
  }
  // An id sent as text is not converted, and a value that is not an object does not throw: both
  // read as 0.
  EXPECT_EQ(newsview::itemId(Json{{"id", "7"}}), 0);
  EXPECT_EQ(newsview::itemId(Json::array()), 0);
}

// The current time and the zone are passed in, so the results depend neither on the day of the run
// nor on the machine's zone.
TEST(NewsView, DatesInLocalTime) {
  // The present: 15 March 2024, 10:00 in Moscow (UTC+3, no daylight saving).
  GTimeZone* msk = g_time_zone_new_identifier("Europe/Moscow");
  // Stop here if the zone is not known to the system: the dates below are built in it.
  ASSERT_NE(msk, nullptr);
  GDateTime* now = g_date_time_new(msk, 2024, 3, 15, 10, 0, 0);
  struct Case {
    const char* createdAt;
    const char* shown;
  } cases[] = {
      {"2024-03-15 06:05:00", "09:05"},        // today 09:05 local
      {"2024-03-14 21:30:00", "00:30"},        // yesterday in UTC, today here
      {"2024-03-14 20:59:59", "Вчера"},        // 23:59:59 yesterday here
      {"2024-03-13 21:00:00", "Вчера"},        // 00:00 yesterday here
      {"2024-03-13 20:59:59", "13.03"},
      {"2024-01-02 12:00:00", "02.01"},
      {"2023-12-31 12:00:00", "31.12.2023"},  // last year carries its year
      {"2025-01-01 12:00:00", "01.01.2025"},
      {"not a date", "not a date"},
      {"2024-03-15T06:05:00Z", "2024-03-15T06:05:00Z"},  // already ISO: as received
      {"", ""},
  };
  // The text is read as UTC and moved to the zone before its day is compared with today: 21:30 on
  // the 14th becomes 00:30 on the 15th in Moscow and so shows a time. Text in any other form comes
  // back unchanged.
  for (const auto& c : cases) EXPECT_EQ(newsview::newsDate(c.createdAt, now, msk), c.shown) << c.createdAt;
  g_date_time_unref(now);

  // Just after a 23-hour day, 24 hours back is the day before yesterday:
  // yesterday is the calendar's.
  GTimeZone* berlin = g_time_zone_new_identifier("Europe/Berlin");
  ASSERT_NE(berlin, nullptr);
  // 00:30 on 1 April, summer time, is 22:30 UTC on 31 March. Taking off 24 hours lands on 23:30 on
  // 30 March, winter time, so subtracting a day's seconds would name the wrong date.
  GDateTime* afterChange = g_date_time_new(berlin, 2024, 4, 1, 0, 30, 0);
  EXPECT_EQ(newsview::newsDate("2024-03-31 10:00:00", afterChange, berlin), "Вчера");
  EXPECT_EQ(newsview::newsDate("2024-03-30 12:00:00", afterChange, berlin), "30.03");
  g_date_time_unref(afterChange);
  g_time_zone_unref(berlin);
  g_time_zone_unref(msk);
}

// ---------------------------------------------------------------- bypass list

std::vector<std::string> names(const std::vector<RunningApp>& apps) {
  // The order is kept, so the comparisons below check the sequence and not just the membership.
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.name);
  return out;
}

// DirectSet keeps the first of repeated names and the order they came in. Direct programs that are
// not running go on top in that order; steam is running, so it stays in its place in the running
// list and is not listed twice.
TEST(AppsView, EntriesPutStoppedDirectProgramsFirst) {
  std::vector<RunningApp> running = {{"firefox", "firefox"}, {"steam", "steam"}, {"Zoom", "Zoom"}};
  appsview::DirectSet direct({"telegram-desktop", "steam", "discord", "steam"});
  EXPECT_EQ(direct.names(), (std::vector<std::string>{"telegram-desktop", "steam", "discord"}));
  auto e = appsview::entries(direct, running);
  EXPECT_EQ(names(e), (std::vector<std::string>{"telegram-desktop", "discord", "firefox", "steam", "Zoom"}));
  // A stopped program has no running entry to take a title from, so its name serves as the title.
  EXPECT_EQ(e[0].title, "telegram-desktop");
}

// Within each group the order is that of the entries, not of the set: steam was added first, yet
// firefox-esr comes before it.
TEST(AppsView, FilterAndOrder) {
  std::vector<RunningApp> entries = {{"discord", "discord"}, {"firefox", "firefox"}, {"firefox-esr", "Firefox ESR"},
                                     {"steam", "steam"},     {"Zoom", "Zoom"}};
  appsview::DirectSet direct({"steam", "firefox-esr"});
  struct Case {
    const char* search;
    std::vector<std::string> shown;
  } cases[] = {
      {"", {"firefox-esr", "steam", "discord", "firefox", "Zoom"}},  // direct first, each group in order
      {"  FIRE ", {"firefox-esr", "firefox"}},                       // trimmed, any case
      {"esr", {"firefox-esr"}},                                      // by title
      {"zoom", {"Zoom"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(appsview::shown(entries, direct, c.search)), c.shown) << c.search;
}

TEST(AppsView, SubtitleToastAndWhetherToSave) {
  using appsview::DirectSet;
  // With the first argument true the subtitle stays empty, even though the set has a program in
  // it.
  EXPECT_EQ(appsview::subtitle(true, DirectSet({"a"})), "");
  EXPECT_EQ(appsview::subtitle(false, DirectSet()), "Все идут через VPN");
  EXPECT_EQ(appsview::subtitle(false, DirectSet({"a", "b"})), "Напрямую: 2");
  EXPECT_EQ(appsview::rowSubtitle(false), "Через VPN");
  EXPECT_EQ(appsview::rowSubtitle(true), "Напрямую");
  EXPECT_EQ(appsview::savedToast(true), "Список сохранён — VPN переподключается");
  EXPECT_EQ(appsview::savedToast(false), "Список сохранён");

  // Off and on again is no change; the order does not matter.
  DirectSet initial({"a", "b"});
  // A separate copy: the changes to d must leave initial as it was, since it is what d is compared
  // with.
  DirectSet d = initial;
  d.add("c");
  d.remove("c");
  EXPECT_TRUE(d.sameAs(initial));
  DirectSet reordered({"b", "a"});
  EXPECT_TRUE(reordered.sameAs(initial));
  d.remove("a");
  EXPECT_FALSE(d.sameAs(initial));
  d.add("z");
  EXPECT_FALSE(d.sameAs(initial)) << "same size, other names";
}

// ---------------------------------------------------------------- QR sign-in

TEST(QrView, StartReplyAndCountdown) {
  // The code may come as a number and is turned into text. The ttl may come as text; absent or
  // null it is 180, and other values are held between 0 and 86400. The limit has to apply before
  // the conversion to int, because converting a double such as 1e300 to int is undefined.
  struct Case {
    const char* reply;
    std::string code;
    std::string qr;
    int ttl;
  } cases[] = {
      {R"({"code": "AB12", "qr": "https://x/qr?c=AB12", "ttl": 120})", "AB12", "https://x/qr?c=AB12", 120},
      {R"({"code": 5512, "qr": "q"})", "5512", "q", 180},  // no ttl: 3:00
      {R"({"code": "c", "qr": "q", "ttl": "90"})", "c", "q", 90},
      {R"({"code": "c", "qr": "q", "ttl": null})", "c", "q", 180},
      {R"({"code": "c", "qr": "q", "ttl": -5})", "c", "q", 0},
      {R"({"code": "c", "qr": "q", "ttl": 1e300})", "c", "q", 86400},
      {R"({})", "", "", 180},
  };
  for (const auto& c : cases) {
    auto j = Json::parse(c.reply);
    EXPECT_EQ(qrview::code(j), c.code) << c.reply;
    EXPECT_EQ(qrview::qrText(j), c.qr) << c.reply;
    EXPECT_EQ(qrview::ttl(j), c.ttl) << c.reply;
  }
  // Minutes are not padded and seconds take two digits: 65 is 1:05. Below zero the text stays at
  // 0:00.
  EXPECT_EQ(qrview::countdown(180), "Код действует ещё 3:00");
  EXPECT_EQ(qrview::countdown(179), "Код действует ещё 2:59");
  EXPECT_EQ(qrview::countdown(65), "Код действует ещё 1:05");
  EXPECT_EQ(qrview::countdown(0), "Код действует ещё 0:00");
  EXPECT_EQ(qrview::countdown(-3), "Код действует ещё 0:00");
  // Only an error that ends the code may stop the polling; a network failure leaves the code
  // usable.
  EXPECT_TRUE(qrview::codeEnded("expired"));
  EXPECT_TRUE(qrview::codeEnded("invalid_code"));
  EXPECT_FALSE(qrview::codeEnded("network"));
}

}  // namespace
}  // namespace kovra
