// What the devices, referral and support report pages say for a given input,
// without a display.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/screens/devices_view.h"
#include "ui/screens/referral_view.h"
#include "ui/screens/report_view.h"

namespace kovra {
namespace {

using Json = nlohmann::ordered_json;
namespace dv = devicesview;
namespace rv = referralview;
namespace rp = reportview;

// 2025-03-05 12:00:00 UTC (15:00 in Moscow).
constexpr std::int64_t kNow = 1741176000;

// Owns the one zone reference that the date cases pass on as `tz`, and gives it back when the test
// ends. Handing the zone in keeps the expected clock times free of the machine's own zone. Use it
// by its `tz`, since a copy of the struct would release the same reference twice.
struct Moscow {
  GTimeZone* tz = g_time_zone_new_identifier("Europe/Moscow");
  ~Moscow() { g_time_zone_unref(tz); }
};

// Turns a Unix time into UTC text, so iso(kNow - 300) gives "2025-03-05T11:55:00Z". GLib allocates
// the text, so it is copied into a std::string before g_free, and the date object is released as
// well.
std::string iso(std::int64_t t) {
  GDateTime* dt = g_date_time_new_from_unix_utc(t);
  gchar* s = g_date_time_format_iso8601(dt);
  std::string out = s;
  g_free(s);
  g_date_time_unref(dt);
  return out;
}

// ---------------------------------------------------------------- devices

TEST(Devices, SummaryNamesTheLimit) {
  // A limit of zero or below means there is none, and then only the count is named. With a limit
  // the remainder is max - active, as in 3 - 2 = 1. From active == max upwards, 4 of 3 included,
  // the text says the limit is full, so a negative remainder is not shown.
  struct Case {
    std::int64_t active, max;
    const char* text;
  } cases[] = {
      {2, 0, "Подключено: 2"},
      {0, 0, "Подключено: 0"},
      {5, -1, "Подключено: 5"},
      {2, 3, "Подключено 2 из 3 — можно добавить ещё 1"},
      {0, 5, "Подключено 0 из 5 — можно добавить ещё 5"},
      {3, 3, "Подключено 3 из 3 — лимит заполнен, удалите ненужное"},
      {4, 3, "Подключено 4 из 3 — лимит заполнен, удалите ненужное"},
  };
  for (const auto& c : cases) EXPECT_EQ(dv::summary(c.active, c.max), c.text) << c.active << "/" << c.max;
}

// The platform is matched as a whole word with letter case ignored. "Android" and "android" both
// give the phone, while "android tv" does not match by its beginning and gets the general icon, as
// an empty or unknown platform does.
TEST(Devices, IconByPlatform) {
  const std::pair<const char*, const char*> cases[] = {
      {"android", "phone"},  {"Android", "phone"},     {"ios", "iphone"},   {"iPhone", "iphone"},
      {"IPAD", "iphone"},    {"windows", "monitor"},   {"macos", "laptop"}, {"mac", "laptop"},
      {"linux", "computer"}, {"Linux", "computer"},    {"", "devices"},     {"tv", "devices"},
      {"android tv", "devices"},
  };
  for (auto [platform, icon] : cases) EXPECT_EQ(dv::icon(platform), icon) << platform;
}

// The model is the title without what stands before its first letter or digit: flags, emoji,
// blanks and dashes go, while "Ёлка 2" and "11 Pro" stay whole. If nothing is left, or the title
// is missing, null or empty, the platform is used, and after it a general word. The title shown is
// the person's own name for the device with blanks trimmed, and a blank or null name falls back to
// the model.
TEST(Devices, ModelAndTitle) {
  struct Case {
    Json device;
    const char* model;
    const char* title;
  } cases[] = {
      {{{"title", "Pixel 8"}, {"platform", "android"}}, "Pixel 8", "Pixel 8"},
      {{{"title", "🇷🇺 Redmi Note 12"}}, "Redmi Note 12", "Redmi Note 12"},
      {{{"title", "🪟 Windows 11"}}, "Windows 11", "Windows 11"},
      {{{"title", "📱  — iPhone 13"}}, "iPhone 13", "iPhone 13"},
      {{{"title", "Ёлка 2"}}, "Ёлка 2", "Ёлка 2"},
      {{{"title", "11 Pro"}}, "11 Pro", "11 Pro"},
      {{{"platform", "android"}}, "android", "android"},
      {{{"title", ""}, {"platform", "ios"}}, "ios", "ios"},
      {{{"title", nullptr}, {"platform", nullptr}}, "Устройство", "Устройство"},
      {Json::object(), "Устройство", "Устройство"},
      {{{"title", "🇷🇺"}}, "Устройство", "Устройство"},
      {{{"title", "Pixel 8"}, {"name", "  Мама  "}}, "Pixel 8", "Мама"},
      {{{"title", "Pixel 8"}, {"name", "   "}}, "Pixel 8", "Pixel 8"},
      {{{"title", "Pixel 8"}, {"name", nullptr}}, "Pixel 8", "Pixel 8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dv::model(c.device), c.model) << c.device.dump();
    EXPECT_EQ(dv::title(c.device), c.title) << c.device.dump();
  }
}

// Pins the edges between the wordings. 299 seconds is still "now" and 300 is five minutes; 3599
// seconds is 59 minutes and 3600 is one hour; 86399 seconds rounds down to 23 hours. A time ahead
// of the clock also counts as "now", and text that is no valid time gives an empty string.
TEST(Devices, SeenRelativeThenDate) {
  Moscow msk;
  // The input is a std::string because iso() returns a temporary, and a plain pointer into it
  // would dangle once the table is built. For the dated rows the zone matters: 21:05 UTC on 31
  // December is 00:05 on 1 January at UTC+3.
  struct Case {
    std::string lastSeen;
    const char* text;
  } cases[] = {
      {iso(kNow - 4 * 60), "сейчас"},
      {iso(kNow - 5 * 60 + 1), "сейчас"},
      {iso(kNow - 5 * 60), "5 мин назад"},
      {iso(kNow - 59 * 60 - 59), "59 мин назад"},
      {iso(kNow - 3600), "1 ч назад"},
      {iso(kNow - 23 * 3600), "23 ч назад"},
      {iso(kNow - 86400 + 1), "23 ч назад"},
      // Two days: the day and time in the local zone (UTC+3).
      {iso(kNow - 2 * 86400), "03.03 в 15:00"},
      {"2025-03-07T06:05:00Z", "сейчас"},  // in the future
      {"2024-12-31T21:05:00Z", "01.01 в 00:05"},
      {"2025-02-07T09:05:00+03:00", "07.02 в 09:05"},
      {"2025-02-07 06:05:00", "07.02 в 09:05"},  // no zone: UTC
      {"", ""},
      {"вчера", ""},
      {"2025-13-45T99:00:00Z", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dv::seen(c.lastSeen, kNow, msk.tz), c.text) << c.lastSeen;
}

// The subtitle has up to two parts joined by a middle dot. The model comes first, but only when
// the person's own name has taken its place as the title. Then comes the status, or the last-seen
// time if the device is neither blocked nor removed. Removed wins over blocked when both are set.
TEST(Devices, SubtitleSectionAndTrailingState) {
  Moscow msk;
  const std::string me = "m-1";
  // Ten minutes before kNow, which is why the rows that use it expect "10 мин назад".
  const std::string recent = iso(kNow - 600);
  // The flags may come as numbers as well as booleans: `is_blocked` of 1 counts as blocked and 0
  // does not. An unreadable `last_seen` adds nothing, so the subtitle of an unnamed device is then
  // empty.
  struct Case {
    Json device;
    const char* subtitle;
    dv::Section section;
  } cases[] = {
      {{{"device_id", "a"}, {"title", "Pixel 8"}, {"last_seen", recent}}, "10 мин назад", dv::Section::Others},
      {{{"device_id", "a"}, {"name", "Мама"}, {"title", "Pixel 8"}, {"last_seen", recent}},
       "Pixel 8 · 10 мин назад", dv::Section::Others},
      {{{"device_id", "a"}, {"name", "Мама"}, {"title", "Pixel 8"}}, "Pixel 8", dv::Section::Others},
      {{{"device_id", "a"}, {"title", "Pixel 8"}, {"last_seen", "garbage"}}, "", dv::Section::Others},
      {{{"device_id", "a"}, {"title", "Pixel 8"}, {"is_blocked", true}, {"last_seen", recent}}, "заблокировано",
       dv::Section::Off},
      {{{"device_id", "a"}, {"name", "Ноут"}, {"title", "macOS"}, {"removed", true}, {"is_blocked", true}},
       "macOS · удалено из подписки", dv::Section::Off},
      {{{"device_id", "a"}, {"title", "X"}, {"is_blocked", 1}}, "заблокировано", dv::Section::Off},
      {{{"device_id", "a"}, {"title", "X"}, {"is_blocked", 0}, {"removed", false}}, "", dv::Section::Others},
      // This device stays in its own section whatever its status.
      {{{"device_id", "m-1"}, {"title", "Debian 12"}, {"last_seen", recent}}, "10 мин назад", dv::Section::This},
      {{{"device_id", "m-1"}, {"title", "Debian 12"}, {"is_blocked", true}}, "заблокировано", dv::Section::This},
      {{{"device_id", "m-1"}, {"title", "Debian 12"}, {"removed", true}}, "удалено из подписки",
       dv::Section::This},
      // No id never matches this device, even an empty one.
      {{{"title", "X"}}, "", dv::Section::Others},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dv::subtitle(c.device, kNow, msk.tz), c.subtitle) << c.device.dump();
    EXPECT_EQ(dv::section(c.device, me), c.section) << c.device.dump();
  }
  // An empty id must not match an empty own id, or a device without an id would be taken for this
  // machine. The next line shows that a numeric id is compared by its text, 42 against "42".
  EXPECT_FALSE(dv::isThis(Json{{"device_id", ""}}, ""));
  EXPECT_TRUE(dv::isThis(Json{{"device_id", 42}}, "42"));
}

TEST(Devices, MenuAndRemovalWords) {
  // The three devices differ only in their flags. The table keeps pointers to them because the
  // same objects are used again for the removal questions below.
  const Json active = {{"device_id", "a"}}, blocked = {{"device_id", "a"}, {"is_blocked", true}},
             removed = {{"device_id", "a"}, {"removed", true}};
  struct Case {
    const Json* device;
    const char* toggle;
    const char* toggleSubtitle;
    const char* toggleAction;
    const char* remove;
  } cases[] = {
      {&active, "Заблокировать", "Останется в списке, но VPN на нём не будет работать", "block",
       "Удалить из подписки"},
      {&blocked, "Разблокировать", "", "unblock", "Удалить из подписки"},
      {&removed, "Вернуть в подписку", "", "unblock", "Убрать из списка совсем"},
  };
  for (const auto& c : cases) {
    const auto m = dv::menu(*c.device);
    EXPECT_EQ(m.toggleTitle, c.toggle);
    EXPECT_EQ(m.toggleSubtitle, c.toggleSubtitle);
    EXPECT_EQ(m.toggleAction, c.toggleAction);
    EXPECT_EQ(m.removeTitle, c.remove);
  }

  // The part of the question that stays the same for a device still in the subscription; the
  // warning about this very device is only put in front of it.
  const std::string rest = "VPN на нём перестанет работать после обновления подписки. Вернуть можно здесь же.";
  // The second argument says whether the device is the one in use. For a device already removed it
  // changes nothing: with true the question still has no warning, because the action is then
  // "purge", which takes the entry off the list for good.
  auto q = dv::askRemove(active, false);
  EXPECT_EQ(q.title, "Удалить устройство?");
  EXPECT_EQ(q.text, rest);
  EXPECT_EQ(q.label, "Удалить");
  EXPECT_EQ(q.action, "remove");
  q = dv::askRemove(blocked, true);
  EXPECT_EQ(q.text, "Это устройство, на котором вы сейчас. " + rest);
  EXPECT_EQ(q.action, "remove");
  q = dv::askRemove(removed, true);
  EXPECT_EQ(q.title, "Убрать из списка?");
  EXPECT_EQ(q.text, "Если устройство снова подключится к VPN, оно появится как новое.");
  EXPECT_EQ(q.label, "Убрать");
  EXPECT_EQ(q.action, "purge");
}

// An action without wording of its own, here "restart", gets the plain "Готово". The failure text
// puts its prefix before the error exactly as given, so the error's own "Ошибка: " stays inside
// it.
TEST(Devices, MessagesAfterActions) {
  const std::pair<const char*, const char*> cases[] = {
      {"rename", "Название сохранено"},         {"block", "Устройство заблокировано"},
      {"unblock", "Устройство снова работает"}, {"remove", "Устройство удалено из подписки"},
      {"purge", "Убрано из списка"},            {"restart", "Готово"},
  };
  for (auto [action, text] : cases) EXPECT_EQ(dv::doneMessage(action), text) << action;
  EXPECT_EQ(dv::failedMessage("Ошибка: device_500"), "Не получилось: Ошибка: device_500");
}

// A reply with missing or wrongly typed members must still be read: each bad member turns into an
// empty list or a zero instead of an exception.
TEST(Devices, ReplyReadWithMissingMembers) {
  auto l = dv::read(Json::parse(R"({"ok": true})"));
  EXPECT_TRUE(l.devices.empty());
  EXPECT_EQ(l.active, 0);
  EXPECT_EQ(l.maxDevices, 0);
  // The two entries that are not objects, 7 and null, are dropped, so four elements leave two
  // devices in their order. A limit sent as 3.0 is read as the integer 3.
  l = dv::read(Json::parse(R"({"devices": [{"device_id": "a"}, 7, null, {"device_id": "b"}],
                               "active": 2, "max_devices": 3.0})"));
  ASSERT_EQ(l.devices.size(), 2u);
  EXPECT_EQ(l.devices[1]["device_id"], "b");
  EXPECT_EQ(l.active, 2);
  EXPECT_EQ(l.maxDevices, 3);
  // An object where the list should be counts as no devices, and the count "2" sent as text is not
  // converted but read as 0.
  l = dv::read(Json::parse(R"({"devices": {"a": 1}, "active": "2"})"));
  EXPECT_TRUE(l.devices.empty());
  EXPECT_EQ(l.active, 0);
}

// ---------------------------------------------------------------- referral

TEST(Referral, BonusInHeadlineAndSteps) {
  // The bonus arrives in hundredths of a rouble and is cut down to whole roubles, so 4999 gives
  // 49. A missing bonus or one that is not a number becomes 30, but an explicit 0 is a real value
  // and is shown as 0.
  struct Case {
    Json ref;
    const char* headline;
    const char* step3;
  } cases[] = {
      {Json::object(), "30 ₽ за каждого друга", "Когда он впервые пополнит баланс, вам придёт 30 ₽"},
      {{{"bonus_cents", 5000}}, "50 ₽ за каждого друга", "Когда он впервые пополнит баланс, вам придёт 50 ₽"},
      {{{"bonus_cents", 4999}}, "49 ₽ за каждого друга", "Когда он впервые пополнит баланс, вам придёт 49 ₽"},
      {{{"bonus_cents", 0}}, "0 ₽ за каждого друга", "Когда он впервые пополнит баланс, вам придёт 0 ₽"},
      {{{"bonus_cents", "много"}}, "30 ₽ за каждого друга", "Когда он впервые пополнит баланс, вам придёт 30 ₽"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rv::headline(c.ref), c.headline) << c.ref.dump();
    auto steps = rv::steps(c.ref);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], "Отправьте другу ссылку или код");
    EXPECT_EQ(steps[1], "Друг скачивает КОВРА VPN и входит по вашей ссылке или вводит код");
    EXPECT_EQ(steps[2], c.step3);
  }
}

TEST(Referral, RowsToCopy) {
  const Json two = {{"code", "ANNA24"}, {"link", "https://lk.example/r/ANNA24"}};
  auto rows = rv::copyRows(two);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].shown, "ANNA24");
  EXPECT_EQ(rows[0].caption, "Ваш код");
  EXPECT_EQ(rows[0].hint, "Скопировать код");
  EXPECT_EQ(rows[0].copied, "ANNA24");
  EXPECT_EQ(rows[0].label, "Код");
  EXPECT_EQ(rows[1].shown, "lk.example/r/ANNA24");
  EXPECT_EQ(rows[1].caption, "Ссылка");
  EXPECT_EQ(rows[1].hint, "Скопировать ссылку");
  EXPECT_EQ(rows[1].copied, "https://lk.example/r/ANNA24");
  EXPECT_EQ(rows[1].label, "Ссылка");

  Json three = two;
  three["tg_link"] = "https://t.me/bot?start=ANNA24";
  rows = rv::copyRows(three);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].shown, "t.me/bot?start=ANNA24");
  EXPECT_EQ(rows[2].caption, "Ссылка на бота — если друг в Telegram");
  EXPECT_EQ(rows[2].hint, "Скопировать ссылку на бота");
  EXPECT_EQ(rows[2].copied, "https://t.me/bot?start=ANNA24");
  EXPECT_EQ(rows[2].label, "Ссылка");

  // A null bot link is none; only a leading https:// goes.
  three["tg_link"] = nullptr;
  EXPECT_EQ(rv::copyRows(three).size(), 2u);
  EXPECT_EQ(rv::shortLink("http://x.example/https://"), "http://x.example/https://");
  EXPECT_EQ(rv::shortLink("https://"), "");
  EXPECT_EQ(rv::copyRows(Json::object())[0].shown, "");
}

// The verb has to agree with the gender of the label, masculine for "Код" and feminine for
// "Ссылка". These are the two labels the rows above carry.
TEST(Referral, CopyMessages) {
  EXPECT_EQ(rv::copiedMessage("Код"), "Код скопирован");
  EXPECT_EQ(rv::copiedMessage("Ссылка"), "Ссылка скопирована");
}

TEST(Referral, ShareText) {
  EXPECT_EQ(rv::shareText({{"code", "ANNA24"}, {"link", "https://lk.example/r/ANNA24"}}),
            "Пользуюсь КОВРА VPN — работает в России даже при блокировках.\n"
            "Скачай приложение и зарегистрируйся по моей ссылке: https://lk.example/r/ANNA24\n"
            "Или укажи мой код приглашения при регистрации: ANNA24");
  // Missing members leave their places empty, while the sentences and line breaks around them stay
  // as they are.
  EXPECT_EQ(rv::shareText(Json::object()),
            "Пользуюсь КОВРА VPN — работает в России даже при блокировках.\n"
            "Скачай приложение и зарегистрируйся по моей ссылке: \n"
            "Или укажи мой код приглашения при регистрации: ");
}

// Missing counters read as zero, and earnings are cut to whole roubles: 15050 gives 150 and 99
// gives 0. Binding is offered only for a JSON true, so the text "yes" does not count.
TEST(Referral, StatisticsAndBinding) {
  struct Case {
    Json ref;
    std::vector<std::string> values;
    bool bind;
  } cases[] = {
      {Json::object(), {"0", "0", "0 ₽"}, false},
      {{{"invited", 3}, {"rewarded", 2}, {"earned_cents", 15050}, {"can_bind", true}}, {"3", "2", "150 ₽"}, true},
      {{{"invited", 1}, {"earned_cents", 99}, {"can_bind", false}}, {"1", "0", "0 ₽"}, false},
      {{{"can_bind", "yes"}}, {"0", "0", "0 ₽"}, false},
  };
  for (const auto& c : cases) {
    auto stats = rv::stats(c.ref);
    ASSERT_EQ(stats.size(), 3u);
    std::vector<std::string> values;
    for (const auto& s : stats) values.push_back(s.value);
    EXPECT_EQ(values, c.values) << c.ref.dump();
    EXPECT_EQ(stats[0].caption, "Пригласили");
    EXPECT_EQ(stats[1].caption, "Пополнили");
    EXPECT_EQ(stats[2].caption, "Заработали");
    EXPECT_EQ(rv::canBind(c.ref), c.bind) << c.ref.dump();
  }
}

// ---------------------------------------------------------------- report

TEST(Report, DescriptionNeedsThreeCharacters) {
  // The length is taken after trimming and in characters, not bytes: "ёж" is four bytes in UTF-8
  // but two characters, so it is refused. What passes is sent in its trimmed form, and nullopt
  // means there is nothing to send.
  struct Case {
    const char* typed;
    std::optional<std::string> sent;
  } cases[] = {
      {"", std::nullopt},
      {"ab", std::nullopt},
      {"  ab \n", std::nullopt},
      {"абв", std::string("абв")},
      {"  не грузит \n", std::string("не грузит")},
      {"ёж", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rp::description(c.typed), c.sent) << c.typed;
}

TEST(Report, MapInItsOrderConnectedAndNot) {
  // The session token here and the `token` in the engine's data are markers. They are put in so
  // that the searches below can prove neither gets into the report.
  const Json me = {{"balance_str", "450,00 ₽"}, {"name", "Анна"}, {"session_token", "secret"}};
  std::vector<std::string> log;
  for (int i = 1; i <= 55; ++i) log.push_back("line " + std::to_string(i));
  const Json info = {{"model", "Linux 6.1"}, {"network", ""},    {"state", "connected"},
                     {"vpn_mode", "proxy"},  {"server", "Швеция"}, {"error", ""},
                     {"log", log},           {"token", "never"}};

  struct Case {
    const char* what;
    std::string selected;
    bool active;
    std::string kind;
    std::optional<Json> me;
    std::string subscription, balance;
  } cases[] = {
      {"signed in, active", "🇸🇪 Швеция", true, "base+lte", me, "активна (base+lte)", "450,00 ₽"},
      {"inactive", "", false, "base", me, "не активна", "450,00 ₽"},
      {"no account yet", "", false, "base", std::nullopt, "не активна", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json r = rp::head(c.selected, c.active, c.kind, c.me);
    rp::addEngine(r, info);
    // The order is checked as well as the set of names. The report is an ordered_json, which keeps
    // members as they were added: first those of head(), then those of the engine.
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "platform", "selected", "subscription", "balance", "model",
                                              "network", "state", "vpn_mode", "server", "error", "log"}));
    // The version is written out here, so a change in what head() reports has to be made on this
    // line too.
    EXPECT_EQ(r["app"], "0.9.12 (35)");
    EXPECT_EQ(r["platform"], "linux");
    EXPECT_EQ(r["selected"], c.selected);
    EXPECT_EQ(r["subscription"], c.subscription);
    EXPECT_EQ(r["balance"], c.balance);
    ASSERT_EQ(r["log"].size(), 40u);
    EXPECT_EQ(r["log"].front(), "line 16");
    EXPECT_EQ(r["log"].back(), "line 55");
    // The whole serialized report is searched, so a secret would be found under whatever member it
    // had landed.
    EXPECT_EQ(r.dump().find("secret"), std::string::npos);
    EXPECT_EQ(r.dump().find("never"), std::string::npos);
  }

  // The engine's part keeps the engine's order and is left out when absent.
  Json r = rp::head("", true, "base", me);
  rp::addEngine(r, Json{{"state", "stopped"}, {"model", "Linux"}, {"log", "not a list"}});
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "platform", "selected", "subscription", "balance", "state", "model",
                                            "log"}));
  // A log that is not a list is replaced by an empty one instead of being passed on as text.
  EXPECT_EQ(r["log"], Json::array());
  r = rp::head("", true, "base", me);
  rp::addEngine(r, Json());
  // A null from the engine adds nothing, which leaves the five members that head() wrote.
  EXPECT_EQ(r.size(), 5u);
}

// Names and latencies are paired by position. 9999 is still a measured time, 10000 and more mean
// no answer, and the fourth server, which has no number at its position, gets a dash.
TEST(Report, PingsAndCheck) {
  EXPECT_EQ(rp::pings({"Швеция", "Латвия", "Польша", "США"}, {85, 10000, 12000}),
            (Json{{"Швеция", "85 мс"}, {"Латвия", "нет ответа"}, {"Польша", "нет ответа"}, {"США", "—"}}));
  EXPECT_EQ(rp::pings({}, {}), Json::object());
  EXPECT_EQ(rp::pings({"A"}, {9999}), (Json{{"A", "9999 мс"}}));
  // The line uses the time, the country and the address, and leaves the `code` member out. With no
  // data its fixed words and spaces remain, hence the double blanks in the second expectation.
  EXPECT_EQ(rp::check({{"ms", 42}, {"country", "NL"}, {"code", "nl"}, {"ip", "203.0.113.7"}}),
            "ok 42 мс, выход NL 203.0.113.7");
  EXPECT_EQ(rp::check(Json::object()), "ok  мс, выход  ");
}

}  // namespace
}  // namespace kovra
