// The screens' decisions as plain functions: what the user reads for a given
// input, tested without a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/kit/palette.h"
#include "service/api.h"
#include "ui/screens/login_rules.h"
#include "ui/screens/servers_view.h"
#include "ui/screens/tariff.h"
#include "ui/screens/vpn_tab_view.h"

namespace kovra {
namespace {

using Json = nlohmann::ordered_json;

// Checks the pure functions behind the login form, the VPN tab and the server list by feeding them
// literal inputs and comparing the exact texts, colours and enum values they return. No widget,
// network or store is involved, and no test keeps state for another, so they can run in any order.
// The larger tests walk a local table of cases and stream the input into the assertion, so that a
// failure names its row. Server cases are built by one small helper that fills in the name, ping
// and pinging flag and leaves the rest of the Server at its defaults. The expected Russian strings
// are compared in full, so a change of wording, dash or decimal comma has to be made here too.
Server named(const std::string& name, std::optional<int> ping = std::nullopt, bool pinging = false) {
  Server s;
  s.name = name;
  s.ping = ping;
  s.pinging = pinging;
  return s;
}

// The boundaries pin two ways of rounding. Kilobytes are cut to a whole number: 2047 / 1024 is
// 1.999 and reads "1 КБ". Megabytes are rounded to one decimal and gigabytes to two, with a comma.
// The unit is picked from the byte count before rounding, which is why 1073741823 reads "1024,0
// МБ" and not "1,00 ГБ".
TEST(FmtSize, UnitsRoundingAndBoundaries) {
  struct Case {
    std::int64_t n;
    const char* text;
  } cases[] = {
      {0, "0 Б"},
      {512, "512 Б"},
      {1023, "1023 Б"},
      {1024, "1 КБ"},
      {2047, "1 КБ"},
      {1048575, "1023 КБ"},
      {1048576, "1,0 МБ"},
      {1572864, "1,5 МБ"},
      {1073741823, "1024,0 МБ"},  // just under a gigabyte rounds up in its own unit
      {1073741824, "1,00 ГБ"},
      {5LL * 1073741824, "5,00 ГБ"},
      {1288490189, "1,20 ГБ"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtSize(c.n), c.text) << c.n;
}

// The four forms cover both ways to reach the same eleven digits: a leading 8 is replaced by 7,
// and a bare ten-digit number gets a 7 in front.
TEST(NormPhone, FormsOfOneNumberGiveTheSameDigits) {
  for (const char* in : {"+7 900 000-00-00", "8 900 000 00 00", "9000000000", "7(900)000-00-00"})
    EXPECT_EQ(login::normPhone(in), "79000000000") << in;
  // Anything else keeps its digits as they are.
  EXPECT_EQ(login::normPhone("+1 202 555 01"), "120255501");
  // Eleven digits alone do not make a number Russian: this one starts with 5, so its first digit
  // must not be swapped for 7.
  EXPECT_EQ(login::normPhone("59000000000"), "59000000000");
  EXPECT_EQ(login::normPhone(""), "");
}

// The check runs on the output of normPhone, not on raw input. "+7 999 000-11-22" becomes
// 79990001122, eleven digits with a 9 after the 7; the land line has a 4 in that place and fails
// although its length is right.
TEST(NormPhone, OnlyRussianMobileNumbersAreCalled) {
  EXPECT_TRUE(login::mobile(login::normPhone("+7 999 000-11-22")));
  EXPECT_FALSE(login::mobile(login::normPhone("+7 495 000-11-22")));  // a land line
  EXPECT_FALSE(login::mobile(login::normPhone("+7 999 000-11")));     // incomplete
  EXPECT_FALSE(login::mobile(login::normPhone("8 999 000 11 22 3")));  // 12 digits
}

TEST(RuPhoneFormatter, TypingPastingAndDeleting) {
  struct Case {
    // The previous text matters, not just the new one: "+7" typed after "+" becomes "+7 ", while
    // the same "+7" reached by deleting from "+7 " empties the field. Without this the user could
    // never delete the prefix.
    const char* old;
    const char* next;
    const char* shown;
  } cases[] = {
      {"", "9", "+7 9"},                               // a first digit
      {"", "8", "+7 "},                                // the country prefix only
      {"", "7", "+7 "},
      {"", "a", "+7 "},                                // a non-digit into the empty field
      {"+7 9", "+7 ", ""},                             // deleting the only digit empties it
      {"+7 ", "+7", ""},
      {"+7 9", "+7 91", "+7 91"},
      {"+7 900", "+7 9001", "+7 900 1"},
      {"", "+7 (900) 000-00-00", "+7 900 000-00-00"},  // pasted with brackets
      {"", "89000000000", "+7 900 000-00-00"},         // pasted with a leading 8
      {"+7 900 000-00-00", "+7 900 000-00-001", "+7 900 000-00-00"},  // an 11th digit is ignored
      {"+7 900 000-00-00", "+7 900 000-00-0", "+7 900 000-00-0"},
      {"", "+", "+"},                                   // on its way to "+7"
      {"+", "+7", "+7 "},
      {"+7 ", "+7 7", "+7 7"},                          // a 7 after the code is a digit
      {"+7 ", "+7 89990001122", "+7 999 000-11-22"},   // a whole number pasted after the code
  };
  for (const auto& c : cases) {
    auto v = RuPhoneFormatter::formatEditUpdate(c.old, c.next);
    EXPECT_EQ(v.text, c.shown) << "'" << c.old << "' -> '" << c.next << "'";
    // With no caret argument the caret lands at the end of the formatted text. It is counted in
    // characters, as GTK entries do, not in bytes.
    EXPECT_EQ(v.caret, g_utf8_strlen(v.text.c_str(), -1));
  }
  // The caret stays after the digit it followed.
  struct CaretCase {
    // Carets are offsets into the text before and after formatting, and what is kept is the number
    // of digits to the left. In "+7 9990" the caret at 7 has four digits after the code before it;
    // formatting opens a new group with a space, so the same place in "+7 999 0" is 8.
    const char* next;
    int caret;
    const char* shown;
    int shownCaret;
  } carets[] = {
      {"+7 9", 4, "+7 9", 4},
      {"+7 98", 5, "+7 98", 5},                      // the second key of "98"
      {"+7 9599 000-11-2", 5, "+7 959 900-01-12", 5},  // typed in the middle
      {"+7 999 00011-22", 10, "+7 999 000-11-22", 10},  // a dash taken: the caret steps over it
      {"+7 999 00-11-22", 9, "+7 999 001-12-2", 9},     // a digit taken
      {"+7 9990", 7, "+7 999 0", 8},                  // a group opened
      {"+7 99 000-11-22", 3, "+7 990 001-12-2", 3},     // the first digit deleted
  };
  for (const auto& c : carets) {
    // The old text is empty for these rows, so the result depends on the new text and the caret
    // alone.
    auto v = RuPhoneFormatter::formatEditUpdate("", c.next, c.caret);
    EXPECT_EQ(v.text, c.shown) << c.next;
    EXPECT_EQ(v.caret, c.shownCaret) << c.next;
  }
  // A complete field normalises to 7 and its ten digits.
  EXPECT_EQ(login::normPhone(RuPhoneFormatter::formatEditUpdate("", "9123456789").text), "79123456789");
}

// Only the shape is checked. "demo@kovra" fails for want of a dot after the at sign, and
// "@kovra.example" because nothing stands before it.
TEST(PlausibleEmail, OneAtNoBlanksADotAfterIt) {
  EXPECT_TRUE(login::plausibleEmail("a@b.c"));
  EXPECT_TRUE(login::plausibleEmail("demo@kovra.example"));
  EXPECT_FALSE(login::plausibleEmail("demo@kovra"));
  EXPECT_FALSE(login::plausibleEmail("de mo@kovra.example"));
  EXPECT_FALSE(login::plausibleEmail("a@b@c.d"));
  EXPECT_FALSE(login::plausibleEmail("@kovra.example"));
}

// The checks before a registration is sent, first failure wins.
TEST(RegistrationChecks, InTheirOrder) {
  // `phone` is the refusal expected from the phone profile and `email_` the one from the e-mail
  // sign-up; nullopt means the form may be sent. The order is name, e-mail (sign-up only),
  // password length, then the repeat. In the second row "123" and "456" are both too short and
  // different, yet the phone profile answers weak_password because length is checked before the
  // repeat.
  struct Case {
    const char *name, *email, *password, *repeat;
    std::optional<std::string> phone, email_;
  } cases[] = {
      {" \t", "bad", "123", "456", "name_required", "name_required"},
      {"Ира", "bad", "123", "456", "weak_password", "invalid_email"},
      {"Ира", "", "123456", "123456", std::nullopt, "invalid_email"},  // the phone profile's e-mail is optional
      {"Ира", " Demo@Kovra.Example ", "12345", "12345", "weak_password", "weak_password"},
      {"Ира", "demo@kovra.example", "123456", "123457", "password_mismatch", "password_mismatch"},
      {"Ира", "demo@kovra.example", "пароль", "пароль", std::nullopt, std::nullopt},  // six characters, 12 bytes
  };
  for (const auto& c : cases) {
    // The trace adds the row's inputs to a failure of either check below. The first operand is
    // made a std::string so that the plus signs join text instead of working on pointers.
    SCOPED_TRACE(std::string(c.name) + "|" + c.email + "|" + c.password + "|" + c.repeat);
    EXPECT_EQ(login::phoneProfileRefusal(c.name, c.password, c.repeat), c.phone);
    EXPECT_EQ(login::emailSignupRefusal(c.name, c.email, c.password, c.repeat), c.email_);
  }
  // Blanks at the ends are dropped and capitals lowered, which is also why the padded address in
  // the table gets past the e-mail check.
  EXPECT_EQ(login::emailOf(" Demo@Kovra.Example "), "demo@kovra.example");
}

TEST(LoginErrors, MismatchIsSaidDirectlyCodesThroughTheServiceTable) {
  EXPECT_EQ(login::errorText(std::make_exception_ptr(ApiError("password_mismatch", 400))), "Пароли не совпадают");
  EXPECT_EQ(login::errorText(std::make_exception_ptr(ApiError("weak_password", 400))), "Пароль: минимум 6 символов");
  EXPECT_EQ(login::errorText(std::make_exception_ptr(ApiError("invalid_phone", 400))),
            "Введите российский мобильный номер");
  // An exception that is not an ApiError has no service code, so it is reported with the text for
  // "network"; its own message, "socket closed", is not shown to the user.
  EXPECT_EQ(login::errorText(std::make_exception_ptr(std::runtime_error("socket closed"))),
            Api::humanErrorFor("network"));
}

// The mode is decisive first. In phone mode the step picks the form; in e-mail mode a step left
// over from the phone form is ignored and the two flags decide; Telegram has one form whatever the
// rest says.
TEST(LoginForms, OneFormPerModeAndStep) {
  using login::Form;
  using login::Mode;
  using login::PhoneStep;
  EXPECT_EQ(login::formOf(Mode::Phone, PhoneStep::Number, true, true), Form::Number);
  EXPECT_EQ(login::formOf(Mode::Phone, PhoneStep::Code, false, false), Form::Code);
  EXPECT_EQ(login::formOf(Mode::Phone, PhoneStep::Profile, false, false), Form::Profile);
  // The second flag counts only together with the first: set alone it still gives the login form,
  // and both together give the "letter sent" form.
  EXPECT_EQ(login::formOf(Mode::Email, PhoneStep::Code, false, true), Form::Login);
  EXPECT_EQ(login::formOf(Mode::Email, PhoneStep::Code, true, false), Form::Signup);
  EXPECT_EQ(login::formOf(Mode::Email, PhoneStep::Code, true, true), Form::LetterSent);
  EXPECT_EQ(login::formOf(Mode::Telegram, PhoneStep::Profile, true, true), Form::Telegram);
  // The number is passed as bare digits, the form normPhone returns, and the plus sign is added by
  // the text.
  EXPECT_EQ(login::codeText("79990001122"),
            "На +79990001122 поступает звонок.\nВведите последние 4 цифры номера, который позвонил:");
  EXPECT_EQ(login::sentText("a@b.c"), "Письмо отправлено на\na@b.c");
}

TEST(Tariff, NamesAndPrices) {
  EXPECT_EQ(Tariff::name("base"), "Базовый");
  EXPECT_EQ(Tariff::price("base"), 5);
  EXPECT_EQ(Tariff::name("base+lte"), "Plus");
  EXPECT_EQ(Tariff::price("base+lte"), 7);
  // An unknown or empty tariff code falls back to the base tariff for both name and price, so
  // callers need not check the code first.
  EXPECT_EQ(Tariff::name("something else"), "Базовый");
  EXPECT_EQ(Tariff::price(""), 5);
}

TEST(VpnTabLooks, TitleLineColourAndLabelPerState) {
  using namespace vpnview;
  // One row holds the answers of five functions for the same state, so that a title, its colour
  // and the button label cannot drift apart. The label names what a press would do: while
  // connecting it already offers to disconnect.
  struct Case {
    VpnState state;
    const char* error;
    Power power;
    const char* title;
    Tint tint;
    const char* line;
    const char* label;
  } cases[] = {
      {VpnState::Stopped, "", Power::Off, "Не подключено", tint::text, "Нажмите на кнопку, чтобы включить", "Подключить VPN"},
      {VpnState::Connecting, "", Power::Connecting, "Подключение…", tint::text, "Ищем быстрый путь к серверу",
       "Отключить VPN"},
      {VpnState::Connected, "", Power::Connected, "Подключено", tint::green, "Нажмите на кнопку, чтобы включить",
       "Отключить VPN"},
      {VpnState::Error, "Нет связи", Power::Error, "Не удалось подключиться", tint::red, "Нет связи", "Подключить VPN"},
      // An error without words reads like an idle button, under a red title.
      {VpnState::Error, "", Power::Error, "Не удалось подключиться", tint::red, "Нажмите на кнопку, чтобы включить",
       "Подключить VPN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(powerOf(c.state), c.power) << c.state;
    EXPECT_EQ(stateTitle(c.state), c.title) << c.state;
    EXPECT_EQ(stateTitleTint(c.state), c.tint) << c.state;
    EXPECT_EQ(stateLine(c.state, c.error), c.line) << c.state;
    EXPECT_EQ(powerLabel(c.state), c.label) << c.state;
  }
}

TEST(VpnTabLooks, HaloColours) {
  using namespace vpnview;
  // The first flag picks green or blue. The second changes the opacity, and for green the shade as
  // well; the blue stays the same and goes from 0.18 to 0.30.
  EXPECT_EQ(haloColor(true, false), Color(0xFF2DB352).withOpacity(0.32));
  EXPECT_EQ(haloColor(true, true), Color(0xFF2FB34F).withOpacity(0.28));
  EXPECT_EQ(haloColor(false, false), Color(0xFF2F6FED).withOpacity(0.18));
  EXPECT_EQ(haloColor(false, true), Color(0xFF2F6FED).withOpacity(0.30));
}

TEST(VpnTabLooks, SpeedsAndTotals) {
  using namespace vpnview;
  // Counters are plain byte counts. "upTotal" is left out on purpose, for the missing-counter
  // check below.
  Json stats = {{"down", 1048576}, {"up", 0}, {"downTotal", 5LL * 1073741824}};
  EXPECT_EQ(speedText(stats, "down"), "1,0 МБ/с");
  EXPECT_EQ(speedText(stats, "up"), "0 Б/с");
  EXPECT_EQ(totalText(stats, "upTotal"), "0 Б");  // a missing counter counts as 0
  EXPECT_EQ(speedLabel("Загрузка", stats, "down", "downTotal"), "Загрузка 1,0 МБ/с в секунду, за сессию 5,00 ГБ");
  EXPECT_EQ(speedText(Json::object(), "down"), "0 Б/с");
  // A fractional counter is accepted, too: 2048.7 bytes is just over 2 × 1024 and reads "2 КБ/с".
  // The double braces make a JSON object with one key, not an array.
  EXPECT_EQ(speedText(Json{{"down", 2048.7}}, "down"), "2 КБ/с");
}

TEST(VpnTabLooks, ServerCard) {
  using namespace vpnview;
  EXPECT_EQ(serverTitle(std::nullopt), "Нет серверов");
  // The automatic entry gets a title of its own that explains it, while for a country the flag in
  // front of the name is dropped.
  EXPECT_EQ(serverTitle(named("⚡ Авто")), "Авто — самый быстрый");
  EXPECT_EQ(serverTitle(named("🇩🇪 Германия")), "Германия");
  EXPECT_FALSE(serverPingShown(std::nullopt));
  EXPECT_FALSE(serverPingShown(named("⚡ Авто")));
  EXPECT_TRUE(serverPingShown(named("🇩🇪 Германия", 40)));
}

TEST(VpnTabLooks, AccountPart) {
  using namespace vpnview;
  // Not loaded yet: the tiles with a dash and a blank footer, never the
  // activation card.
  EXPECT_TRUE(tilesShown(std::nullopt, false));
  EXPECT_EQ(balanceValue(std::nullopt), "—");
  EXPECT_EQ(balanceFooter(std::nullopt), " ");
  // An account that is loaded but has no active subscription hides the tiles, unless the second
  // argument is true, which shows them regardless of the subscription.
  Json me = {{"balance_str", "450,00 ₽"}, {"subscription", {{"active", false}}}};
  EXPECT_FALSE(tilesShown(me, false));
  EXPECT_TRUE(tilesShown(me, true));
  EXPECT_EQ(balanceValue(me), "450,00 ₽");
  // The footer reads days_left at the top level of the object it is given, unlike the balance
  // value, which is read from the whole account. Without that key it stays a single space, not an
  // empty string.
  EXPECT_EQ(balanceFooter(Json{{"days_left", 90}}), "хватит на 90 дн.");
  EXPECT_EQ(balanceFooter(Json{{"active", true}}), " ");
  EXPECT_EQ(tariffFooter("base"), "5 ₽ в день");
  EXPECT_EQ(tariffFooter("base+lte"), "7 ₽ в день");
}

TEST(VpnTabLooks, CheckPill) {
  using namespace vpnview;
  // A running check hides the previous answer: the old text and its success flag are both passed
  // in, and neither shows.
  EXPECT_EQ(checkLook(true, std::string("старый ответ"), true), Check::Busy);
  EXPECT_EQ(checkText(true, std::string("старый ответ")), "Проверяем…");
  EXPECT_EQ(checkLook(false, std::string("Интернет работает · 12 мс"), true), Check::Ok);
  EXPECT_EQ(checkLook(false, std::string("Нет ответа — выберите другой сервер"), false), Check::Failed);
  // The success flag is false here as in the failed case above; it is the absence of an answer
  // that makes the pill idle instead of failed.
  EXPECT_EQ(checkLook(false, std::nullopt, false), Check::Idle);
  EXPECT_EQ(checkText(false, std::nullopt), "Проверить подключение");
}

TEST(ServerLooks, BadgeRulesInOrder) {
  using namespace serversview;
  using K = BadgeLook::Kind;
  // A null pointer stands for "no server" and gets the automatic badge. The servers below are
  // named variables because the function takes an address, which a temporary does not have.
  EXPECT_EQ(badgeLook(nullptr).kind, K::Auto);
  auto autoLive = named("⚡ Авто Живой");
  EXPECT_EQ(badgeLook(&autoLive).kind, K::Auto);  // the first rule wins
  // The word for a live server is tested before the flag, so this name gives the plane although it
  // starts with a flag.
  auto live = named("🇷🇺 Живой · Москва");
  EXPECT_EQ(badgeLook(&live).kind, K::Plane);
  auto plane = named("✈ Мобильный");
  EXPECT_EQ(badgeLook(&plane).kind, K::Plane);
  // The flag emoji is a pair of regional indicator symbols, here D and E, and these letters are
  // the country code in the badge.
  auto de = named("🇩🇪 Германия");
  EXPECT_EQ(badgeLook(&de), (BadgeLook{K::Flag, "DE"}));
  auto br = named("🇧🇷 Бразилия");  // a flag without a drawing
  EXPECT_EQ(badgeLook(&br), (BadgeLook{K::Letters, "BR"}));
  auto plain = named("Резерв");
  EXPECT_EQ(badgeLook(&plain).kind, K::Globe);
}

TEST(ServerLooks, LatencyText) {
  using namespace serversview;
  using K = PingLook::Kind;
  // A measurement in progress wins over the old result: the 40 ms are not shown while the spinner
  // runs.
  EXPECT_EQ(pingLook(named("a", 40, true)).kind, K::Spinner);
  EXPECT_EQ(pingLook(named("a")).kind, K::Nothing);
  // The rows sit on both sides of each limit, and a limit belongs to the worse class: 299 is green
  // and 300 amber, 799 amber and 800 red. From 10000 on the number gives way to words. Zero is a
  // real measurement, distinct from a server without a ping.
  struct Case {
    int ms;
    const char* text;
    Tint tint;
  } cases[] = {{0, "0 мс", tint::green},     {299, "299 мс", tint::green}, {300, "300 мс", tint::amber},
               {799, "799 мс", tint::amber}, {800, "800 мс", tint::red},    {9999, "9999 мс", tint::red},
               {10000, "нет связи", tint::red}, {12000, "нет связи", tint::red}};
  for (const auto& c : cases) {
    auto p = pingLook(named("a", c.ms));
    EXPECT_EQ(p.kind, K::Text) << c.ms;
    EXPECT_EQ(p.text, c.text) << c.ms;
    EXPECT_EQ(p.tint, c.tint) << c.ms;
  }
}

// Reduces servers to their names, keeping order and duplicates, so that a whole group can be
// compared in one assertion and a failure prints readable lists.
std::vector<std::string> names(const std::vector<Server>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.name);
  return out;
}

TEST(ServerSearch, QueryIsTrimmedAndCaseless) {
  using namespace serversview;
  EXPECT_EQ(query("  ГЕРМ \t"), "герм");
  EXPECT_EQ(query("\u00a0Fin\u00a0"), "fin");  // a pasted no-break space counts as blank
  // The search text goes through query() first, which lowers and trims it; the match then finds
  // "герм" inside "Германия" in spite of the capital letter.
  EXPECT_TRUE(matches(named("🇩🇪 Германия"), query("герм")));
  EXPECT_TRUE(matches(named("🇩🇪 Германия"), query("")));
  EXPECT_TRUE(matches(named("🇩🇪 Германия"), query("🇩🇪")));  // the name itself counts too
  EXPECT_FALSE(matches(named("🇩🇪 Германия"), query("фин")));
}

TEST(ServerSearch, ThreeGroupsInListOrder) {
  using namespace serversview;
  // The list mixes the kinds so that the order inside a group can be seen: Sweden stays before
  // Germany and Finland, as listed, not sorted by name. The countries are the servers with neither
  // of the two words.
  std::vector<Server> list = {named("⚡ Авто"),        named("🇸🇪 Швеция"),       named("🇷🇺 Живой · Москва"),
                              named("🇩🇪 Германия"),   named("⚡ Авто Живой"),    named("🇫🇮 Финляндия")};
  auto g = group(list, query(""));
  EXPECT_EQ(names(g.autos), (std::vector<std::string>{"⚡ Авто", "⚡ Авто Живой"}));
  EXPECT_EQ(names(g.countries), (std::vector<std::string>{"🇸🇪 Швеция", "🇩🇪 Германия", "🇫🇮 Финляндия"}));
  // A server with both words is in both the automatic and the live group.
  EXPECT_EQ(names(g.live), (std::vector<std::string>{"🇷🇺 Живой · Москва", "⚡ Авто Живой"}));

  // The search is applied before grouping, so groups without a match come out empty; the whole
  // result counts as empty only when no server matched.
  auto f = group(list, query("ФИН"));
  EXPECT_TRUE(f.autos.empty());
  EXPECT_EQ(names(f.countries), (std::vector<std::string>{"🇫🇮 Финляндия"}));
  EXPECT_TRUE(f.live.empty());
  EXPECT_TRUE(group(list, query("атлантида")).empty());
  // The message quotes the text as typed, blanks included, and not the trimmed and lowered query.
  EXPECT_EQ(nothingFound(" атлантида "), "Ничего не нашлось по запросу « атлантида »");
}

TEST(ServerSearch, LiveOfferOnlyForAnActiveBaseTariffWithoutSearch) {
  using namespace serversview;
  // All conditions must hold together. Each line after this one changes a single argument, so a
  // failure points to the condition that was lost.
  EXPECT_TRUE(liveOfferShown(true, true, "base", ""));
  EXPECT_FALSE(liveOfferShown(false, true, "base", ""));
  EXPECT_FALSE(liveOfferShown(true, false, "base", ""));
  EXPECT_FALSE(liveOfferShown(true, true, "base+lte", ""));
  EXPECT_FALSE(liveOfferShown(true, true, "base", "фин"));
}

TEST(ServerRows, TextsAndSelection) {
  using namespace serversview;
  EXPECT_EQ(rowTitle(named("⚡ Авто")), "Авто");
  EXPECT_EQ(rowSubtitle(named("⚡ Авто")), "Сам выбирает самый быстрый");
  EXPECT_EQ(rowTitle(named("🇩🇪 Германия")), "Германия");
  EXPECT_EQ(rowSubtitle(named("🇩🇪 Германия")), "");  // no proxy outbound, no protocol
  // The two servers are separate objects with equal contents, so the selection must not be decided
  // by address. Without a chosen server no row is selected.
  EXPECT_TRUE(selected(named("🇩🇪 Германия"), named("🇩🇪 Германия")));
  EXPECT_FALSE(selected(named("🇩🇪 Германия"), named("🇸🇪 Швеция")));
  EXPECT_FALSE(selected(named("🇩🇪 Германия"), std::nullopt));
}

}  // namespace
}  // namespace kovra

namespace kovra {
namespace {

TEST(CheckPill, OnlyTheCountryGivesWay) {
  using vpnview::PillParts;
  using vpnview::pillParts;
  // The three parts joined together give back the text unchanged, since the separators stay with
  // the outer parts. Only a text with two separators is split: "Интернет работает · 3 мс" has one,
  // so it stays whole in the first part and the other two are empty.
  struct Case {
    const char* text;
    PillParts parts;
  } cases[] = {
      {"Интернет работает · Нидерланды · 11 мс", {"Интернет работает · ", "Нидерланды", " · 11 мс"}},
      {"Интернет работает · Босния и Герцеговина · 110 мс",
       {"Интернет работает · ", "Босния и Герцеговина", " · 110 мс"}},
      {"Интернет работает · 3 мс", {"Интернет работает · 3 мс", "", ""}},  // no country
      {"Нет ответа — выберите другой сервер", {"Нет ответа — выберите другой сервер", "", ""}},
      {"Проверяем…", {"Проверяем…", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(pillParts(c.text), c.parts) << c.text;
}

}  // namespace
}  // namespace kovra
