// What the money screens say for a given input, without a display: the
// formats, the tariff sheet's rules, the amount sheet's rules and the
// history's titles, notes, times and days.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "ui/screens/history_view.h"
#include "ui/screens/money.h"
#include "ui/screens/tariff.h"
#include "ui/screens/tariff_view.h"
#include "ui/screens/topup_view.h"

namespace kovra {
namespace {

using Json = nlohmann::ordered_json;
namespace tv = tariffview;
namespace tu = topupview;
namespace hv = historyview;

// Kind strings as the tariff functions take them: kBase costs 5 ₽ a day and kPlus 7 ₽. The tests
// below derive their day counts and surcharges from these two prices.
const std::string kBase = "base", kPlus = "base+lte";

// The texts are compared byte for byte, so the blank between the groups must be the very character
// that rub() puts there. Grouping starts at four digits: 999 stays whole, 1000 is split.
TEST(Money, RoublesWithTheThousandsBlank) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},        {50, "50"},        {500, "500"},         {999, "999"},        {1000, "1 000"},
      {1005, "1 005"}, {15000, "15 000"}, {99999, "99 999"},    {10050, "10 050"},
  };
  for (auto [n, text] : cases) EXPECT_EQ(rub(n), text) << n;
}

// Whole roubles lose their kopecks, while anything else keeps two digits after the comma, so 105
// gives 1,05 and 110 gives 1,10. The minus is U+2212, not the ASCII hyphen. INT64_MIN is in the
// table because its magnitude does not fit in an int64_t: negating it as a signed number would
// overflow.
TEST(Money, KopecksAsRoublesWithAndWithoutSign) {
  struct Case {
    std::int64_t cents;
    const char* signed_;
    const char* plain;
  } cases[] = {
      {15000, "+150 ₽", "150 ₽"},
      {-4990, "\u221249,90 ₽", "49,90 ₽"},
      {0, "\u22120 ₽", "0 ₽"},  // zero counts as a debit
      {1, "+0,01 ₽", "0,01 ₽"},
      {-1, "\u22120,01 ₽", "0,01 ₽"},
      {-500, "\u22125 ₽", "5 ₽"},
      {105, "+1,05 ₽", "1,05 ₽"},
      {110, "+1,10 ₽", "1,10 ₽"},
      {123456789, "+1234567,89 ₽", "1234567,89 ₽"},  // no grouping
      {INT64_MIN, "\u221292233720368547758,08 ₽", "92233720368547758,08 ₽"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmtMoney(c.cents, true), c.signed_) << c.cents;
    // Without the sign a debit reads just like a credit: -4990 gives "49,90 ₽". A caller that
    // passes false has to show the direction in some other way.
    EXPECT_EQ(fmtMoney(c.cents, false), c.plain) << c.cents;
  }
}

TEST(Money, IntegersFromReplies) {
  const Json reply = Json::parse(R"({"i": 250, "neg": -4990, "f": 199.9, "big": 18446744073709551615,
                                     "s": "200", "n": null, "b": true})");
  EXPECT_EQ(jsonInt(reply, "i"), 250);
  EXPECT_EQ(jsonInt(reply, "neg"), -4990);
  // A fraction is cut off, not rounded: 199.9 gives 199.
  EXPECT_EQ(jsonInt(reply, "f"), 199);
  // The value is the largest unsigned 64-bit number. It is clamped to INT64_MAX; a plain cast
  // would turn it into -1.
  EXPECT_EQ(jsonInt(reply, "big"), INT64_MAX);
  // Only JSON numbers count: the string "200" is not parsed and true is not taken for 1. These and
  // an absent key give the caller's fallback, here -7, a value that could not come from the reply
  // by accident.
  for (const char* k : {"s", "n", "b", "missing"}) EXPECT_EQ(jsonInt(reply, k, -7), -7) << k;
  // A reply that is not an object at all also gives the fallback instead of throwing.
  EXPECT_EQ(jsonInt(Json::array({1}), "i", 3), 3);
}

// ---------------------------------------------------------------- tariff

TEST(Tariff, PriceAndNameOfEveryKind) {
  // The match is exact and case-sensitive, and whatever is not "base+lte" falls back to the base
  // tariff, even "plus" and "BASE+LTE". Price and name must fall back together, or the sheet would
  // show one tariff's name with the other's price.
  for (const auto& [kind, price, name] : std::vector<std::tuple<std::string, int, std::string>>{
           {"base", 5, "Базовый"}, {"base+lte", 7, "Plus"}, {"", 5, "Базовый"}, {"plus", 5, "Базовый"},
           {"BASE+LTE", 5, "Базовый"}}) {
    EXPECT_EQ(Tariff::price(kind), price) << kind;
    EXPECT_EQ(Tariff::name(kind), name) << kind;
  }
}

// Balances are in kopecks while prices and texts are in roubles, so a day on the base tariff takes
// 500 and a day on Plus 700: 45000 / 500 = 90 days, 45000 / 700 = 64. Moving up needs the 2 ₽
// surcharge on the balance, so 199 is refused and 200 is enough, even though 200 does not last a
// single day at the new price.
TEST(TariffSheetRules, FootnoteButtonAndDays) {
  struct Case {
    std::string current, chosen;
    std::int64_t balance;
    std::string footnote, button;
    bool enabled;
    std::int64_t days;
  } cases[] = {
      {kBase, kBase, 45000, "Выберите тариф, на который хотите перейти", "Перейти", false, 90},
      {kPlus, kPlus, 45000, "Выберите тариф, на который хотите перейти", "Перейти", false, 64},
      {"", kBase, 1000, "Выберите тариф, на который хотите перейти", "Перейти", false, 2},  // "" is the base tariff
      {kBase, kPlus, 199, "Для перехода нужно 2 ₽ на балансе — пополните его", "Перейти на Plus", false, 0},
      {kBase, kPlus, 200, "Сегодня спишется доплата 2 ₽, дальше 7 ₽/день. Баланса хватит на 0 дн.",
       "Перейти на Plus", true, 0},
      {kBase, kPlus, 45000, "Сегодня спишется доплата 2 ₽, дальше 7 ₽/день. Баланса хватит на 64 дн.",
       "Перейти на Plus", true, 64},
      {kPlus, kBase, 1499, "Без списаний сейчас: 5 ₽/день со следующего дня. Баланса хватит на 2 дн.",
       "Перейти на Базовый", true, 2},
      {kPlus, kBase, 0, "Без списаний сейчас: 5 ₽/день со следующего дня. Баланса хватит на 0 дн.",
       "Перейти на Базовый", true, 0},
      // A debt blocks even the free move; days truncate towards zero.
      {kPlus, kBase, -1, "Без списаний сейчас: 5 ₽/день со следующего дня. Баланса хватит на 0 дн.",
       "Перейти на Базовый", false, 0},
      // A debt lasts no days, not a negative number of them.
      {kPlus, kBase, -1000, "Без списаний сейчас: 5 ₽/день со следующего дня. Баланса хватит на 0 дн.",
       "Перейти на Базовый", false, 0},
      {kBase, kPlus, -99999, "Для перехода нужно 2 ₽ на балансе — пополните его", "Перейти на Plus", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " → " + c.chosen + " with " + std::to_string(c.balance));
    EXPECT_EQ(tv::footnote(c.current, c.chosen, c.balance), c.footnote);
    EXPECT_EQ(tv::buttonLabel(c.current, c.chosen), c.button);
    // The button needs two things: a choice other than the current tariff, and a balance that
    // covers the move. The first row has plenty of money and is still disabled, as nothing would
    // change.
    EXPECT_EQ(tv::buttonEnabled(c.current, c.chosen, c.balance), c.enabled);
    // The days are counted at the chosen tariff's price, not the current one's: 45000 on the way
    // from base to Plus gives 64, not 90.
    EXPECT_EQ(tv::days(c.balance, c.chosen), c.days);
  }
}

// The surcharge is the difference of the daily prices, 7 - 5 = 2 ₽, and applies to Plus alone. The
// limit is inclusive: 200 kopecks is enough for Plus. For the base tariff the limit is 0, which is
// why an empty balance passes and a debt of one kopeck does not.
TEST(TariffSheetRules, SurchargeAndEnough) {
  EXPECT_EQ(tv::extra(kPlus), 2);
  EXPECT_EQ(tv::extra(kBase), 0);
  EXPECT_EQ(tv::extra("anything"), 0);
  EXPECT_FALSE(tv::enough(199, kPlus));
  EXPECT_TRUE(tv::enough(200, kPlus));
  EXPECT_TRUE(tv::enough(0, kBase));
  EXPECT_FALSE(tv::enough(-1, kBase));
}

TEST(TariffChange, ConfirmationAndMessage) {
  EXPECT_EQ(tv::confirmTitle(kPlus), "Перейти на Plus?");
  EXPECT_EQ(tv::confirmTitle(kBase), "Перейти на Базовый?");
  EXPECT_EQ(tv::confirmText(kPlus),
            "Сегодня с баланса спишется доплата 2 ₽, дальше — 7 ₽/день.\nСтанут доступны быстрая Финляндия и Живые "
            "Серверы.");
  EXPECT_EQ(tv::confirmText(kBase),
            "Сейчас ничего не спишется, со следующего дня — 5 ₽/день.\nБыстрая Финляндия и Живые Серверы станут "
            "недоступны.");
  // The sum is cut to whole roubles, so 250 reads as 2 ₽. Whether it is mentioned depends on the
  // kopecks before that cut: 99 still shows "списано 0 ₽", while 0, an absent field or a string
  // leaves the part out. The tariff's name comes from the kind passed in, not from the reply.
  struct Case {
    std::string kind, reply, message;
  } cases[] = {
      {kPlus, R"({"ok": true, "charged_cents": 200})", "Тариф Plus подключён · списано 2 ₽ за сегодня"},
      {kPlus, R"({"charged_cents": 250})", "Тариф Plus подключён · списано 2 ₽ за сегодня"},
      {kPlus, R"({"charged_cents": 99})", "Тариф Plus подключён · списано 0 ₽ за сегодня"},
      {kPlus, R"({"charged_cents": 0})", "Тариф Plus подключён"},
      {kBase, R"({"ok": true})", "Тариф Базовый подключён"},
      {kBase, R"({"charged_cents": "200"})", "Тариф Базовый подключён"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tv::doneMessage(c.kind, tv::charged(Json::parse(c.reply))), c.message) << c.reply;
}

// ---------------------------------------------------------------- top-up

TEST(AmountSheetRules, AmountValidityRangeAndButton) {
  // The text is in whole roubles, and the range from 50 to 15000 includes both ends. Text that is
  // not a plain number, has a minus or overflows becomes 0, which lies outside the range. Leading
  // zeros are harmless: "0050" is 50.
  struct Case {
    std::string text;
    std::int64_t amount;
    bool valid, red;
    std::string button;
  } cases[] = {
      {"500", 500, true, false, "Оплатить 500 ₽"},
      {"", 0, false, false, "Оплатить"},
      {"49", 49, false, true, "Оплатить"},
      {"50", 50, true, false, "Оплатить 50 ₽"},
      {"999", 999, true, false, "Оплатить 999 ₽"},
      {"1000", 1000, true, false, "Оплатить 1 000 ₽"},
      {"15000", 15000, true, false, "Оплатить 15 000 ₽"},
      {"15001", 15001, false, true, "Оплатить"},
      {"0", 0, false, true, "Оплатить"},
      {"0050", 50, true, false, "Оплатить 50 ₽"},
      {"abc", 0, false, true, "Оплатить"},  // pasted past the digit filter
      {"-100", 0, false, true, "Оплатить"},
      {"99999999999999999999", 0, false, true, "Оплатить"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tu::amount(c.text), c.amount);
    EXPECT_EQ(tu::valid(c.text), c.valid);
    // An empty field is invalid but not red, so the hint does not scold before anything is typed.
    // "0" parses to the same amount and is red, so the rule has to look at the text, not just at
    // the number.
    EXPECT_EQ(tu::rangeRed(c.text), c.red);
    // The label gets only the number and checks the range itself: 15001 parses well, yet the
    // button names no sum.
    EXPECT_EQ(tu::payLabel(tu::amount(c.text)), c.button);
  }
  EXPECT_EQ(tu::rangeLine(), "от 50 до 15 000 ₽");
}

// The row needs both a valid amount and the flag. Amounts here are roubles, unlike the kopecks of
// tv::days, so the division is by the plain price: 500 / 5 = 100 and 500 / 7 = 71, rounded down.
TEST(AmountSheetRules, DaysRow) {
  EXPECT_TRUE(tu::daysShown("500", true));
  EXPECT_FALSE(tu::daysShown("500", false));
  EXPECT_FALSE(tu::daysShown("49", true));
  EXPECT_FALSE(tu::daysShown("", true));
  EXPECT_EQ(tu::daysTitle(500, kBase), "Хватит на 100 дн.");
  EXPECT_EQ(tu::daysTitle(500, kPlus), "Хватит на 71 дн.");
  EXPECT_EQ(tu::daysSubtitle(kBase), "на тарифе Базовый, 5 ₽ в день");
  EXPECT_EQ(tu::daysSubtitle(kPlus), "на тарифе Plus, 7 ₽ в день");
}

// The title does not group thousands: 1000 stays "1000" here but is "1 000" on the pay button.
TEST(WaitDialogRules, TitleAndFailure) {
  EXPECT_EQ(tu::waitTitle(1000), "Оплата 1000 ₽");
  EXPECT_EQ(tu::waitTitle(500), "Оплата 500 ₽");
  EXPECT_EQ(tu::failedMessage("Ошибка: no_redirect"), "Не удалось создать платёж: Ошибка: no_redirect");
}

// ---------------------------------------------------------------- history

TEST(HistoryRules, KindLabelsAndNotes) {
  // Known kinds have a fixed label, except admin_adjust, which like an unknown kind goes by the
  // sign: above zero "Начисление", otherwise "Списание", zero included. Stored notes are mostly
  // not shown: the operator's note and the correction stay hidden, the gift note passes through,
  // and a daily charge's note is turned into a tariff name, with an empty one meaning the base
  // tariff.
  struct Case {
    std::string kind;
    std::int64_t amount;
    std::string note, label, shownNote;
  } cases[] = {
      {"topup", 100, "", "Пополнение", "СБП"},
      {"topup_platega", 100, "", "Пополнение", "СБП"},
      {"refill_platega", 100, "", "Пополнение", "СБП"},
      {"manual_topup", 100, "оператор", "Пополнение", ""},
      {"daily_charge", -700, "base+lte", "Списание за день", "Тариф Plus"},
      {"daily_charge", -500, "base", "Списание за день", "Тариф Базовый"},
      {"daily_charge", -500, "", "Списание за день", "Тариф Базовый"},
      {"subscription", -500, "", "Подключение подписки", ""},
      {"web_activation", -500, "", "Подключение подписки", ""},
      {"referral_bonus", 3000, "", "Бонус за друга", "Друг пополнил баланс"},
      {"migration_referral_bonus", 3000, "", "Бонус за друга", ""},
      {"welcome_bonus", 3500, "", "Бонус за регистрацию", ""},
      {"refund", 500, "", "Возврат", ""},
      {"admin_adjust", 20000, "\U0001F381 Подарок", "Начисление", "\U0001F381 Подарок"},
      {"admin_adjust", -100, "исправление", "Списание", ""},
      {"cashback", 1, "", "Начисление", ""},
      {"cashback", 0, "", "Списание", ""},
      {"", -1, "", "Списание", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.amount));
    EXPECT_EQ(hv::kindLabel(c.kind, c.amount), c.label);
    EXPECT_EQ(hv::kindNote(c.kind, c.note), c.shownNote);
  }
}

TEST(HistoryRules, TimeStamps) {
  struct Case {
    std::string text;
    // Seconds since the epoch in UTC. An optional keeps unreadable text apart from 0, which is
    // itself a moment in time.
    std::optional<std::int64_t> time;
  } cases[] = {
      {"2025-03-05T09:07:00Z", 1741165620},
      {"2025-03-05 09:07:00", 1741165620},        // a blank and no zone: UTC
      {"2025-03-05T09:07:00", 1741165620},
      {"2025-03-05T12:07:00+03:00", 1741165620},
      {"2025-03-05T09:07:00.123456Z", 1741165620},
      {"2025-03-05T04:07:00-05:00", 1741165620},
      {"", std::nullopt},
      {"вчера", std::nullopt},
      {"2025-13-05T09:07:00Z", std::nullopt},
      {"2025-03-05T09:07:00+0300", std::nullopt},  // an offset without the colon is not one
  };
  // The accepted spellings all name one moment, for example 12:07 at +03:00 is 09:07 UTC, and
  // fractions of a second are dropped.
  for (const auto& c : cases) EXPECT_EQ(hv::parseTime(c.text), c.time) << c.text;
}

// Day labels and times in fixed zones, across midnight, the new year and a
// change to summer time.
TEST(HistoryRules, DayLabelsInAFixedZone) {
  // Explicit zones keep the results independent of the machine's own setting. The call returns
  // null for a zone that the system's time zone data lacks, hence the assertions before use.
  GTimeZone* msk = g_time_zone_new_identifier("Europe/Moscow");
  GTimeZone* berlin = g_time_zone_new_identifier("Europe/Berlin");
  ASSERT_NE(msk, nullptr);
  ASSERT_NE(berlin, nullptr);
  // Dereferences without a check, so the table may hold only times that parseTime accepts.
  auto at = [](const char* iso) { return *hv::parseTime(iso); };
  // Days are told apart by the local calendar date, not by elapsed hours. The last two Berlin rows
  // both lie 33.5 hours before their "now", yet 23:30 on 29 March is two dates back and 00:30 on
  // 26 October is yesterday.
  struct Case {
    const char* what;
    GTimeZone* tz;
    const char* time;
    const char* now;
    const char* label;
    const char* hm;
  } cases[] = {
      {"same day", msk, "2025-03-05T06:07:00Z", "2025-03-05T20:59:00Z", "Сегодня", "09:07"},
      {"one minute before local midnight is yesterday", msk, "2025-03-05T20:59:00Z", "2025-03-05T21:00:00Z", "Вчера",
       "23:59"},
      {"local midnight is today", msk, "2025-03-05T21:00:00Z", "2025-03-05T21:01:00Z", "Сегодня", "00:00"},
      {"two days ago", msk, "2025-03-03T21:00:00Z", "2025-03-05T21:01:00Z", "4 марта", "00:00"},
      {"UTC's yesterday is local today", msk, "2025-03-04T22:30:00Z", "2025-03-05T10:00:00Z", "Сегодня", "01:30"},
      {"new year's eve is yesterday", msk, "2024-12-31T20:00:00Z", "2024-12-31T21:30:00Z", "Вчера", "23:00"},
      {"last year", msk, "2024-12-28T09:00:00Z", "2025-01-02T09:00:00Z", "28 декабря 2024", "12:00"},
      {"this year", msk, "2025-01-01T09:00:00Z", "2025-03-10T09:00:00Z", "1 января", "12:00"},
      {"a year ahead is labelled with its year", msk, "2026-05-01T09:00:00Z", "2025-05-01T09:00:00Z", "1 мая 2026",
       "12:00"},
      // 30 March 2025 had 23 hours in Berlin: the day before is still
      // yesterday, the one before that is not.
      {"yesterday across summer time", berlin, "2025-03-30T10:00:00Z", "2025-03-31T08:00:00Z", "Вчера", "12:00"},
      {"two days across summer time", berlin, "2025-03-29T22:30:00Z", "2025-03-31T08:00:00Z", "29 марта", "23:30"},
      {"yesterday across winter time", berlin, "2025-10-25T22:30:00Z", "2025-10-27T08:00:00Z", "Вчера", "00:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hv::dayLabel(at(c.time), at(c.now), c.tz), c.label);
    EXPECT_EQ(hv::timeText(at(c.time), c.tz), c.hm);
  }
  const char* const months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  // Seen from 31 December of the same year, the 15th of each month is neither today nor yesterday
  // and needs no year, so the label is just day and month. Noon UTC is 15:00 in Moscow, still the
  // 15th.
  for (int m = 1; m <= 12; ++m) {
    char iso[32];
    std::snprintf(iso, sizeof iso, "2025-%02d-15T12:00:00Z", m);
    EXPECT_EQ(hv::dayLabel(at(iso), at("2025-12-31T12:00:00Z"), msk), std::string("15 ") + months[m - 1]);
  }
  g_time_zone_unref(msk);
  g_time_zone_unref(berlin);
}

// Follows a transaction from its JSON through read() to the texts of its row. Fields of the wrong
// type count as absent, so the row with kind 5 reads like the empty object. The subtitle joins
// note and local time with a dot between them, and is empty when neither is there.
TEST(HistoryRules, RowTextsFromATransaction) {
  GTimeZone* msk = g_time_zone_new_identifier("Europe/Moscow");
  struct Case {
    const char* json;
    const char* title;
    const char* subtitle;
    const char* amount;
    const char* balance;
    bool credit;
  } cases[] = {
      {R"({"kind": "topup_platega", "amount_cents": 100000, "balance_after_cents": 145000,
           "created_at": "2025-03-05 09:07:00"})",
       "Пополнение", "СБП · 12:07", "+1000 ₽", "баланс 1450 ₽", true},
      {R"({"kind": "daily_charge", "amount_cents": -200, "balance_after_cents": 144800, "note": "lte",
           "created_at": "2025-03-05T09:08:00Z"})",
       "Списание за день", "Тариф Plus · 12:08", "\u22122 ₽", "баланс 1448 ₽", false},
      {R"({"kind": "refund", "amount_cents": -4990})", "Возврат", "", "\u221249,90 ₽", "", false},
      {R"({})", "Списание", "", "\u22120 ₽", "", false},
      {R"({"kind": 5, "amount_cents": "7", "balance_after_cents": null, "note": 3, "created_at": 17})", "Списание", "",
       "\u22120 ₽", "", false},
      {R"({"kind": "welcome_bonus", "amount_cents": 3500, "balance_after_cents": -1})", "Бонус за регистрацию", "",
       "+35 ₽", "баланс 0,01 ₽", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    hv::Item item = hv::read(Json::parse(c.json));
    EXPECT_EQ(hv::kindLabel(item.kind, item.amount), c.title);
    EXPECT_EQ(hv::subtitle(item, msk), c.subtitle);
    EXPECT_EQ(hv::amountText(item), c.amount);
    EXPECT_EQ(hv::balanceText(item), c.balance);
    // Only an amount above zero is a credit, in line with the plus sign in the amount text; the
    // kind plays no part, as the refund of -4990 shows.
    EXPECT_EQ(hv::credit(item), c.credit);
  }
  g_time_zone_unref(msk);
}

TEST(HistoryRules, FilterAndGroupByDay) {
  GTimeZone* msk = g_time_zone_new_identifier("Europe/Moscow");
  const std::int64_t now = *hv::parseTime("2025-03-05T12:00:00Z");
  // A null time leaves the item's time unset; such items end up in a group with an empty label.
  auto item = [](std::int64_t amount, const char* time) {
    hv::Item i;
    i.amount = amount;
    if (time) i.time = hv::parseTime(time);
    return i;
  };
  // The order matters: days() starts a new group whenever the label changes from one item to the
  // next and does not sort. The item without a time sits between two of yesterday's on purpose.
  const std::vector<hv::Item> items{
      item(-500, "2025-03-05T09:00:00Z"), item(100000, "2025-03-05T08:00:00Z"), item(0, "2025-03-04T09:00:00Z"),
      item(-500, "2025-03-04T08:00:00Z"), item(3000, nullptr),                  item(-500, "2025-03-04T07:00:00Z"),
      item(20000, "2024-12-28T09:00:00Z"),
  };
  // Reduces the groups to label and size, which is enough to see where they split.
  auto shape = [&](int filter) {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& d : hv::days(items, filter, now, msk)) out.emplace_back(d.label, d.items.size());
    return out;
  };
  using V = std::vector<std::pair<std::string, std::size_t>>;
  // A movement without a time breaks a day in two: groups are never merged.
  EXPECT_EQ(shape(hv::kAll), (V{{"Сегодня", 2}, {"Вчера", 2}, {"", 1}, {"Вчера", 1}, {"28 декабря 2024", 1}}));
  EXPECT_EQ(shape(hv::kCredits), (V{{"Сегодня", 1}, {"", 1}, {"28 декабря 2024", 1}}));
  // The filter runs before the grouping. With the credit that has no time gone, yesterday's two
  // debits become neighbours and share one group, where "all" shows that day twice.
  EXPECT_EQ(shape(hv::kDebits), (V{{"Сегодня", 1}, {"Вчера", 2}}));
  // Zero shows under "all" only.
  EXPECT_TRUE(hv::keep(item(0, nullptr), hv::kAll));
  EXPECT_FALSE(hv::keep(item(0, nullptr), hv::kCredits));
  EXPECT_FALSE(hv::keep(item(0, nullptr), hv::kDebits));
  // When the filter keeps nothing, the result has no groups at all rather than a day heading with
  // no rows.
  EXPECT_TRUE(hv::days({item(-1, nullptr)}, hv::kCredits, now, msk).empty());
  g_time_zone_unref(msk);
}

}  // namespace
}  // namespace kovra
