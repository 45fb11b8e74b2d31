// The money screens on a display, against the fake service and the manual
// clock: the tariff sheet and the whole change, the amount sheet typed into
// with real key events (XTest, through xdotool), the top-up with its wait
// dialog polling every 5 s, the history screen, and the servers tab's offer
// that opens the tariff sheet. Screenshots, light and dark, go to
// <build>/artifacts/money/.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk_widgets.h"
#include "host_page.h"
#include "store_fixture.h"
#include "ui/kit/theme.h"
#include "ui/screens/history_screen.h"
#include "ui/screens/servers_tab.h"
#include "ui/screens/tariff.h"
#include "ui/screens/tariff_sheet.h"
#include "ui/screens/topup.h"
#include "ui/toolkit/binding.h"
#include "ui/toolkit/modal.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/plugins/plugins.h"

namespace kovra {
namespace {

using test::drainLoop;
using test::FakeReply;
using test::HostPage;
using test::waitFor;
using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

// 2025-03-05 15:00 in Moscow (the tests' zone, set in main).
constexpr std::int64_t kNowMs = 1741176000000;

// Where a detached coroutine leaves its result. The test polls done while it runs the main loop,
// so done is set after value. The coroutine holds a plain pointer to the Outcome, which therefore
// has to stay alive until done is true.
template <class T>
struct Outcome {
  T value{};
  bool done = false;
};

// Wraps the awaited call so that a plain test body can start it with detach and watch for its end.
// kind is taken by value because the coroutine is suspended long after the caller's expression is
// gone; the copy lives in the coroutine's frame. An empty optional in the Outcome means the tariff
// did not change.
Task<void> changeTariff(Page* view, std::int64_t balance, std::string kind,
                        Outcome<std::optional<std::string>>* out) {
  out->value = co_await Tariff::change(*view, balance, std::move(kind));
  out->done = true;
}

// The same wrapper for a top-up. Its bool is true when the wait dialog saw the money arrive, and
// false when the sheet was closed, the payment could not be started or the wait was given up.
Task<void> topUp(Page* view, std::int64_t balance, Outcome<bool>* out) {
  out->value = co_await Topup::start(*view, balance);
  out->done = true;
}

// One real window with a navigator and a host page, on a fake service and a manual clock. Clicks
// and keys go through the X server, while polling time moves when a test calls pass(). Tests start
// a flow with detach, drive the modal on top and wait for the flow's Outcome before they leave its
// scope.
class MoneyScreens : public ::testing::Test {
 public:
  // Theme, clock, account and browser channel are set before the host page is built, so nothing is
  // drawn from leftover state. A failed assertion here keeps the test body from running.
  void SetUp() override {
    Theme::i().install();
    Theme::i().setDark(false);
    world_.clock.clock.setEpochMs(kNowMs);
    // 450 ₽ on an active base tariff. The account is kept in cents, while the amounts typed into
    // the top-up sheet are in roubles.
    setAccount(45000, "base", true);
    // The desktop's browser: records what it is asked to open.
    Binding::ensureInitialized().channel(kUrlChannel).setHandler([this](const std::string& method, const auto& args) {
      if (method == "launch") {
        // The address is recorded before the answer is given, so a launch that reports failure
        // still counts as one opened page.
        opened_.push_back(args.value("url", ""));
        return nlohmann::json(browserWorks_);
      }
      return nlohmann::json(true);
    });
    win_.set_default_size(390, 720);
    win_.add(nav_);
    auto host = std::make_unique<HostPage>();
    // The navigator takes ownership in push, so the plain pointer is taken before the move. It is
    // valid as long as the page stays in the navigator.
    host_ = host.get();
    nav_.push(std::move(host));
    win_.show_all();
    win_.present();
    // Key events go to the window that has the focus, so being mapped is not enough: typing before
    // the focus arrives would be lost.
    ASSERT_TRUE(waitFor([&] { return win_.get_mapped() && win_.has_toplevel_focus(); }, 5s));
    settle();
  }

  void TearDown() override {
    // The handler captures this fixture, while the binding is shared by the whole process, so it
    // is removed before the fixture is destroyed.
    Binding::ensureInitialized().channel(kUrlChannel).setHandler({});
    win_.hide();
    while (nav_.modalCount() > 0) nav_.topModal()->dismiss(), settle();
    // The theme is shared between tests as well; a test that ended in dark must not colour the
    // next one.
    Theme::i().setDark(false);
  }

  // Puts the same account in two places: in the Store, with a notification so that open screens
  // redraw now, and in the fake's reply, so that a later refresh or poll does not bring back other
  // numbers.
  void setAccount(std::int64_t balance, const std::string& kind, bool active) {
    J me = {{"name", "Ира"},
            {"balance_cents", balance},
            {"subscription", {{"kind", kind}, {"active", active}}}};
    Store::i().me = me;
    Store::i().notify();
    world_.fake->setReply("GET", "/api/web/me", FakeReply::json(200, me.dump()));
  }

  // Several rounds, because handling one batch of events may queue another, such as a resize
  // followed by a redraw.
  void settle() {
    for (int i = 0; i < 4; ++i) drainLoop();
  }

  // Null both when no modal is open and when the top one is of another type, so the call also
  // tells which modal is showing.
  template <class M>
  M* top() {
    return dynamic_cast<M*>(nav_.topModal());
  }
  // Waits for a modal that can be clicked: it must be mapped and its body must have a real width,
  // since a click aimed at a widget before layout would land in the wrong place. When the time
  // runs out the result of top() is returned anyway, so callers get null if no such modal came.
  template <class M>
  M* waitTop() {
    waitFor([&] { return top<M>() != nullptr && top<M>()->get_mapped() && top<M>()->body().get_allocated_width() > 100; },
            5s);
    settle();
    return top<M>();
  }

  // Counts what the fake has recorded so far, including requests from earlier steps. Tests that
  // need an exact number call clearRequests() first.
  std::size_t count(const std::string& path) { return world_.fake->count(path); }
  // Request bodies for one path, in the order recorded. Comparing the result with a one-element
  // vector checks the body and also that it was sent exactly once.
  std::vector<std::string> bodies(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : world_.fake->requests())
      if (r.path == path) out.push_back(r.body);
    return out;
  }
  // An empty string stands for no message on screen, so a case that expects "" checks that nothing
  // was shown.
  std::string message() { return host_->messenger().currentText().value_or(""); }

  // Real input through the X server (XTest): the window has the keyboard.
  static void xdo(std::vector<std::string> args) { test::xdo(std::move(args)); }
  void keys(std::initializer_list<const char*> names) { test::xdoKeys(names); }
  void type(const std::string& text) { test::xdoType(text); }
  // Clicks the middle of a widget with the real pointer. The widget's centre is translated to
  // window coordinates and the window's origin on the screen is added, because xdotool moves in
  // screen coordinates. A window at (100, 50) with a 40 × 20 button at (10, 10) gives 100 + 10 +
  // 20 = 130 and 50 + 10 + 10 = 70.
  void clickOn(Gtk::Widget& w) {
    int ox = 0, oy = 0, x = 0, y = 0;
    win_.get_window()->get_origin(ox, oy);
    w.translate_coordinates(win_, w.get_allocated_width() / 2, w.get_allocated_height() / 2, x, y);
    // (Not --sync: a pointer already there would never be seen to move.)
    xdo({"mousemove", std::to_string(ox + x), std::to_string(oy + y), "click", "1"});
  }

  // The navigator's slide has ended (pages are where they are drawn).
  void waitSlide() {
    // Pages are children of the navigator's Gtk::Stack, whose transition runs in real time. A
    // click on a page still sliding would miss its target. The wait gives up quietly after 3 s.
    auto* stack = dynamic_cast<Gtk::Stack*>(nav_.get_child());
    waitFor([&] { return stack && !stack->get_transition_running(); }, 3s);
    settle();
  }

  // Virtual time passes; a poll started by it is answered for real.
  void pass(Ms time) {
    // Fires timers that are due on the manual clock, but the reply to a request they start may
    // need more real time than settle() gives. Tests therefore follow with waitFor on the request
    // count or on the dialog's state.
    world_.clock.clock.advance(time);
    settle();
  }

  // The window as drawn now: <build>/artifacts/money/<name>-<light|dark>.png.
  void shot(const std::string& name) {
    // A fatal assertion leaves just this helper: a picture that could not be saved fails the test,
    // but the test's remaining steps still run.
    ASSERT_TRUE(test::saveWindow(win_, test::buildDir() + "/artifacts/money/" + name + "-" +
                                           (Theme::i().dark() ? "dark" : "light") + ".png"));
  }

  // Members are destroyed in reverse order, so the navigator and the window go before the fake
  // service and the clock.
  test::StoreWorld world_;
  Gtk::Window win_;
  Navigator nav_;
  // Not owned. A test that replaces the pages must point this at the new page or set it to null.
  HostPage* host_ = nullptr;
  std::vector<std::string> opened_;
  bool browserWorks_ = true;
};

// ---------------------------------------------------------------- tariff

TEST_F(MoneyScreens, TariffSheetStartsOnTheCurrentTariffAndFollowsTheChoice) {
  // The balances sit on both sides of the limits. Going to Plus costs the day's difference, 7 − 5
  // = 2 ₽: with 199 cents the button is off, with 200 it is on and nothing is left, hence 0 days.
  // Going to base charges nothing today: 1499 / 500 gives 2 whole days. With −1 the days stop at 0
  // and the button is off.
  struct Case {
    std::string kind;
    std::int64_t balance;
    int other;  // the card to pick
    std::string footnote, button;
    bool enabled;
  } cases[] = {
      {"base", 199, 1, "Для перехода нужно 2 ₽ на балансе — пополните его", "Перейти на Plus", false},
      {"base", 200, 1, "Сегодня спишется доплата 2 ₽, дальше 7 ₽/день. Баланса хватит на 0 дн.", "Перейти на Plus",
       true},
      {"base+lte", 1499, 0, "Без списаний сейчас: 5 ₽/день со следующего дня. Баланса хватит на 2 дн.",
       "Перейти на Базовый", true},
      {"base+lte", -1, 0, "Без списаний сейчас: 5 ₽/день со следующего дня. Баланса хватит на 0 дн.",
       "Перейти на Базовый", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " with " + std::to_string(c.balance));
    Outcome<std::optional<std::string>> out;
    detach(changeTariff(host_, c.balance, c.kind, &out));
    auto* sheet = waitTop<TariffSheet>();
    ASSERT_NE(sheet, nullptr);
    // There are two cards, 0 for base and 1 for Plus, so the current one is whichever is not the
    // card to pick.
    const int current = 1 - c.other;
    EXPECT_EQ(sheet->chosen(), c.kind);
    EXPECT_EQ(sheet->statusText(), "Выберите тариф, на который хотите перейти");
    EXPECT_EQ(sheet->button().label(), "Перейти");
    // The current tariff is already chosen when the sheet opens, but there is nothing to change to
    // yet, so the button is off and has no tariff name.
    EXPECT_TRUE(sheet->button().faded());
    EXPECT_TRUE(sheet->card(current).currentBadgeShown());
    EXPECT_FALSE(sheet->card(c.other).currentBadgeShown());
    EXPECT_TRUE(sheet->card(current).chosen());
    EXPECT_EQ(sheet->card(current).border(), 1);
    EXPECT_EQ(sheet->card(c.other).border(), 0);

    clickOn(sheet->card(c.other));
    // The choice itself switches at once, while the border is animated in real time. The check
    // after this one catches the border on its way, and the next waits for both ends.
    ASSERT_TRUE(waitFor([&] { return sheet->card(c.other).chosen(); }, 5s));
    // The border moves over to the picked card, gradually.
    EXPECT_LT(sheet->card(c.other).border(), 1);
    EXPECT_TRUE(waitFor([&] { return sheet->card(c.other).border() == 1 && sheet->card(current).border() == 0; }, 3s));
    EXPECT_EQ(sheet->statusText(), c.footnote);
    EXPECT_EQ(sheet->button().label(), c.button);
    EXPECT_EQ(sheet->button().faded(), !c.enabled);
    // Pressing a disabled button does nothing; an enabled one closes the sheet
    // (the confirmation follows, answered with "Отмена" here).
    clickOn(sheet->button());
    // For the disabled button nothing is expected to happen, so there is no condition to wait for;
    // the loop is drained to give a wrongly accepted click time to show.
    settle();
    if (c.enabled) {
      auto* d = waitTop<Dialog>();
      ASSERT_NE(d, nullptr);
      // The first button cancels. The flow then ends with an empty value, and the count below
      // shows that no request was sent.
      d->buttons()[0]->clicked();
    } else {
      EXPECT_EQ(top<TariffSheet>(), sheet);
      sheet->dismiss();
    }
    ASSERT_TRUE(waitFor([&] { return out.done; }));
    EXPECT_EQ(out.value, std::nullopt);
    EXPECT_EQ(count("/api/web/change-tariff"), 0u);
  }
}

// The whole flow, case by case: what is done in the sheet, how the confirmation is answered, what
// the service replies, and then the returned tariff, the message and the request body.
TEST_F(MoneyScreens, TariffChangeFromSheetToMessage) {
  struct Case {
    const char* what;
    std::string kind;  // current
    std::function<void(MoneyScreens&, TariffSheet&)> inSheet;
    // Three states: none when the sheet is closed without a choice, false for the cancel button
    // and true for the confirm button.
    std::optional<bool> confirm;  // none: no dialog expected
    std::optional<FakeReply> reply;
    std::optional<std::string> result;
    std::string message;
    std::string sent;
  };
  std::vector<Case> cases;
  // Waits for the button to become active between the two clicks, since a press on the faded
  // button is ignored and the dialog would never come.
  auto pickOther = [](MoneyScreens& t, TariffSheet& s) {
    t.clickOn(s.card(s.current() == "base" ? 1 : 0));
    waitFor([&] { return !s.button().faded(); });
    t.clickOn(s.button());
  };
  cases.push_back({"closed with its close button", "base", [](MoneyScreens& t, TariffSheet& s) {
                     t.clickOn(s.header().closeButton());
                   }, std::nullopt, std::nullopt, std::nullopt, "", ""});
  cases.push_back({"closed with Escape", "base", [](MoneyScreens& t, TariffSheet&) { t.keys({"Escape"}); },
                   std::nullopt, std::nullopt, std::nullopt, "", ""});
  cases.push_back({"confirmation refused", "base", pickOther, false, std::nullopt, std::nullopt, "", ""});
  cases.push_back({"to Plus, charged", "base", pickOther, true,
                   FakeReply::json(200, R"({"ok": true, "charged_cents": 200})"), std::string("base+lte"),
                   "Тариф Plus подключён · списано 2 ₽ за сегодня", R"({"kind":"base+lte"})"});
  cases.push_back({"to base, nothing charged", "base+lte", pickOther, true, FakeReply::json(200, R"({"ok": true})"),
                   std::string("base"), "Тариф Базовый подключён", R"({"kind":"base"})"});
  // A refusal can come in two forms: an error status, as here, or status 200 with "ok": false, as
  // in the next case. Both must give an empty result and a message made from the error code.
  cases.push_back({"refused by the service", "base", pickOther, true,
                   FakeReply::json(402, R"({"ok": false, "error": "insufficient_balance"})"), std::nullopt,
                   "Недостаточно средств на балансе", R"({"kind":"base+lte"})"});
  cases.push_back({"refused inside a good reply", "base+lte", pickOther, true,
                   FakeReply::json(200, R"({"ok": false, "error": "panel_error"})"), std::nullopt,
                   "Сервер не смог сменить тариф — попробуйте позже", R"({"kind":"base"})"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one window and one fake. Old requests would spoil the counts, and a message
    // left on screen would make the next one wait in the queue behind it.
    world_.fake->clearRequests();
    host_->messenger().clear();
    if (c.reply) world_.fake->setReply("POST", "/api/web/change-tariff", *c.reply);
    Outcome<std::optional<std::string>> out;
    detach(changeTariff(host_, 45000, c.kind, &out));
    auto* sheet = waitTop<TariffSheet>();
    ASSERT_NE(sheet, nullptr);
    c.inSheet(*this, *sheet);
    if (c.confirm) {
      auto* d = waitTop<Dialog>();
      ASSERT_NE(d, nullptr);
      const std::string to = c.kind == "base" ? "base+lte" : "base";
      EXPECT_EQ(d->titleLabel().get_text(), "Перейти на " + Tariff::name(to) + "?");
      ASSERT_EQ(d->buttons().size(), 2u);
      EXPECT_EQ(d->buttons()[0]->get_label(), "Отмена");
      EXPECT_EQ(d->buttons()[1]->get_label(), "Подтвердить");
      clickOn(*d->buttons()[*c.confirm ? 1 : 0]);
    }
    // The flow ends after the message has been handed to the messenger, so the message can be read
    // right away without another wait.
    ASSERT_TRUE(waitFor([&] { return out.done; }, 10s));
    EXPECT_EQ(out.value, c.result);
    EXPECT_EQ(nav_.modalCount(), 0u) << "no dialog after the sheet";
    EXPECT_EQ(message(), c.message);
    if (c.sent.empty()) {
      EXPECT_EQ(count("/api/web/change-tariff"), 0u);
    } else {
      // The body names the tariff being moved to, not the current one.
      EXPECT_EQ(bodies("/api/web/change-tariff"), std::vector<std::string>{c.sent});
    }
  }
}

// A message already on screen is not pushed away: the result waits its turn.
TEST_F(MoneyScreens, TariffMessageQueuesBehindTheShownOne) {
  world_.fake->setReply("POST", "/api/web/change-tariff", FakeReply::json(200, R"({"charged_cents": 200})"));
  host_->messenger().show("Уже на экране");
  Outcome<std::optional<std::string>> out;
  detach(changeTariff(host_, 45000, "base", &out));
  auto* sheet = waitTop<TariffSheet>();
  // The sheet is driven by direct calls here; the pointer path is covered by the tests above.
  sheet->choose("base+lte");
  sheet->button().press();
  waitTop<Dialog>()->buttons()[1]->clicked();
  ASSERT_TRUE(waitFor([&] { return out.done; }, 10s));
  // The shown message keeps its place and the tariff message is counted as one waiting, so it is
  // neither lost nor shown too early.
  EXPECT_EQ(message(), "Уже на экране");
  EXPECT_EQ(host_->messenger().waiting(), 1u);
}

// The page goes away while the sheet is open (a sign-out replaces every
// screen): the sheet goes with it and nothing more is asked; a change already
// sent still reaches the service, and nothing is shown for it.
TEST_F(MoneyScreens, TariffChangeOutlivesItsPageQuietly) {
  {
    // First part: the flow is still waiting for the sheet when its page is replaced. It must end
    // by itself with an empty value and not touch the old page again.
    Outcome<std::optional<std::string>> out;
    detach(changeTariff(host_, 45000, "base", &out));
    ASSERT_NE(waitTop<TariffSheet>(), nullptr);
    auto fresh = std::make_unique<HostPage>();
    host_ = fresh.get();
    nav_.replaceAll(std::move(fresh));
    ASSERT_TRUE(waitFor([&] { return out.done; }, 5s));
    EXPECT_EQ(out.value, std::nullopt);
    EXPECT_EQ(nav_.modalCount(), 0u);
  }
  {
    FakeReply slow = FakeReply::json(200, R"({"charged_cents": 200})");
    // Long enough for the page to be replaced between the request and its answer.
    slow.delay = 400ms;
    world_.fake->setReply("POST", "/api/web/change-tariff", slow);
    Outcome<std::optional<std::string>> out;
    detach(changeTariff(host_, 45000, "base", &out));
    auto* sheet = waitTop<TariffSheet>();
    sheet->choose("base+lte");
    sheet->button().press();
    waitTop<Dialog>()->buttons()[1]->clicked();
    // The call is on its way (answered in 400 ms) when the page goes.
    ASSERT_TRUE(waitFor([&] { return nav_.modalCount() == 0; }, 5s));
    nav_.replaceAll(std::make_unique<HostPage>());
    // The new page is not kept track of here, and the old one has been replaced, so the pointer is
    // cleared.
    host_ = nullptr;
    ASSERT_TRUE(waitFor([&] { return out.done; }, 10s));
    // The result follows the service's answer, even though the page that asked is gone. The reply
    // has no "ok" field, which counts as success; only an explicit refusal would not.
    EXPECT_EQ(out.value, std::string("base+lte")) << "the change went through";
    EXPECT_EQ(count("/api/web/change-tariff"), 1u);
    EXPECT_EQ(nav_.modalCount(), 0u);
  }
}

// The servers tab offers the live servers to an active base account: the
// offer opens the tariff sheet over the whole window, and a change refreshes
// the Store, whose list then has the live servers and no offer.
TEST_F(MoneyScreens, LiveServerOfferChangesTheTariff) {
  // The Store is filled by hand to match this script, so the tab can draw its list without a load.
  // Both are changed later, before the purchase.
  world_.scriptServers({"⚡ Авто", "🇸🇪 Швеция"});
  J me = {{"balance_cents", 45000}, {"subscription", {{"kind", "base"}, {"active", true}, {"vpn_link", world_.link()}}}};
  Store::i().me = me;
  Store::i().servers = {test::makeServer("⚡ Авто"), test::makeServer("🇸🇪 Швеция")};
  auto tab = std::make_unique<ServersTab>();
  ServersTab* servers = tab.get();
  nav_.push(std::move(tab));
  waitSlide();
  Gtk::Button* offer = test::button(*servers, "Живые Серверы");
  ASSERT_NE(offer, nullptr);
  shot("servers-offer");

  world_.fake->setReply("POST", "/api/web/change-tariff", FakeReply::json(200, R"({"charged_cents": 200})"));
  // What the refresh after the change will find. The account, with its link kept, and the longer
  // server list are both in place before the first click, since the refresh starts on its own once
  // the service has accepted.
  me["subscription"]["kind"] = "base+lte";
  world_.fake->setReply("GET", "/api/web/me", FakeReply::json(200, me.dump()));
  world_.scriptServers({"⚡ Авто", "🇸🇪 Швеция", "🇷🇺 Живой · Москва"});
  clickOn(*offer);
  auto* sheet = waitTop<TariffSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->current(), "base");
  // Over the whole window, not only the tab's page.
  EXPECT_EQ(sheet->get_parent(), &nav_);
  clickOn(sheet->card(1));
  waitFor([&] { return !sheet->button().faded(); });
  clickOn(sheet->button());
  clickOn(*waitTop<Dialog>()->buttons()[1]);
  // Waits for the end of loading too: the account can already say base+lte while the server list
  // is still the old one.
  ASSERT_TRUE(waitFor([&] { return Store::i().kind() == "base+lte" && !Store::i().loading; }, 10s));
  settle();
  // The message belongs to the page that started the change, so it is read from the tab's
  // messenger and not from the host page's.
  EXPECT_EQ(servers->messenger().currentText(), "Тариф Plus подключён · списано 2 ₽ за сегодня");
  EXPECT_EQ(servers->rowNames(2), std::vector<std::string>{"🇷🇺 Живой · Москва"});
  EXPECT_EQ(test::button(*servers, "Живые Серверы"), nullptr) << "no offer once the live servers are there";
}

// ---------------------------------------------------------------- top-up

// The amount field typed into with real keys: presets, range, at most five
// digits, the button and the days row follow every change.
TEST_F(MoneyScreens, AmountSheetFollowsTheKeyboard) {
  Outcome<bool> out;
  // The service refuses whatever amount is sent, so the valid amount at the end of the test ends
  // in a message and not in a payment page.
  world_.fake->setReply("POST", "/api/web/topup", FakeReply::json(400, R"({"ok": false, "error": "invalid_amount"})"));
  detach(topUp(host_, 45000, &out));
  auto* sheet = waitTop<AmountSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(waitFor([&] { return sheet->field().entry()->has_focus(); }, 3s));
  // Packs everything the sheet shows into one string: text, button label, button on or off, colour
  // of the range line, the four preset chips as 0 or 1, and the days row or "-" when hidden. One
  // comparison then catches a part that lagged behind the others.
  auto state = [&] {
    std::string chips;
    for (int i = 0; i < 4; ++i) chips += sheet->chip(i).on() ? '1' : '0';
    return sheet->field().text().raw() + "|" + sheet->button().label().raw() + "|" +
           (sheet->button().faded() ? "off" : "on") + "|" +
           (sheet->rangeLine().tintValue() == tint::red ? "red" : "dim") + "|" + chips + "|" +
           (sheet->daysRow().get_visible() ? sheet->daysRow().title().raw() : "-");
  };
  // 500 is filled in at the start and matches the third chip. The days come from the amount alone:
  // 500 / 5 = 100, without the 450 ₽ already on the balance.
  EXPECT_EQ(state(), "500|Оплатить 500 ₽|on|dim|0010|Хватит на 100 дн.");
  EXPECT_EQ(sheet->rangeLine().get_text(), "от 50 до 15 000 ₽");

  // The steps depend on their order, as each one starts from the text the last one left. From
  // "50", typing 0011 gives 50001 and drops the last 1; four BackSpaces leave "5", and 999 makes
  // 5999, enough for 1199 whole days at 5 ₽.
  struct Step {
    std::function<void()> act;
    std::string expected;
  } steps[] = {
      {[&] { keys({"BackSpace", "BackSpace", "BackSpace"}); }, "|Оплатить|off|dim|0000|-"},
      {[&] { type("49"); }, "49|Оплатить|off|red|0000|-"},
      {[&] { keys({"Return"}); }, "49|Оплатить|off|red|0000|-"},  // submits nothing
      {[&] { keys({"BackSpace"}); type("x0"); }, "40|Оплатить|off|red|0000|-"},  // letters never get in
      {[&] { keys({"BackSpace", "BackSpace"}); type("50"); }, "50|Оплатить 50 ₽|on|dim|0000|Хватит на 10 дн."},
      {[&] { type("0011"); }, "50001|Оплатить|off|red|0000|-"},  // the sixth digit is refused
      {[&] { keys({"BackSpace", "BackSpace", "BackSpace", "BackSpace"}); type("999"); },
       "5999|Оплатить 5 999 ₽|on|dim|0000|Хватит на 1199 дн."},
      {[&] { clickOn(sheet->chip(3)); }, "1000|Оплатить 1 000 ₽|on|dim|0001|Хватит на 200 дн."},
      {[&] { type("5"); }, "10005|Оплатить 10 005 ₽|on|dim|0000|Хватит на 2001 дн."},
      {[&] { keys({"BackSpace", "BackSpace", "BackSpace", "BackSpace"}); type("5000"); },
       "15000|Оплатить 15 000 ₽|on|dim|0000|Хватит на 3000 дн."},
      {[&] { clickOn(sheet->chip(0)); }, "150|Оплатить 150 ₽|on|dim|1000|Хватит на 30 дн."},
  };
  // Key events arrive later than the call that sends them, hence the wait. For the Return on 49
  // the state is the same before and after, so it matches at once; that nothing was sent is shown
  // by the single request body at the end of the test.
  for (auto& s : steps) {
    s.act();
    EXPECT_TRUE(waitFor([&] { return state() == s.expected; }, 3s)) << state() << "\nexpected " << s.expected;
  }
  // On Plus the days follow its price; without a subscription there are none.
  setAccount(45000, "base+lte", true);
  // Read without a wait: the sheet must follow the Store's notification at once. At 7 ₽ a day 150
  // / 7 gives 21 whole days.
  EXPECT_EQ(state(), "150|Оплатить 150 ₽|on|dim|1000|Хватит на 21 дн.");
  setAccount(45000, "base", false);
  EXPECT_EQ(state(), "150|Оплатить 150 ₽|on|dim|1000|-");
  shot("amount-sheet");
  // Enter with a valid amount sends it; the service's refusal is the message.
  keys({"Return"});
  ASSERT_TRUE(waitFor([&] { return out.done; }, 10s));
  EXPECT_FALSE(out.value);
  // Just one request in the whole test, with the amount in roubles, so the earlier Return on 49
  // sent nothing.
  EXPECT_EQ(bodies("/api/web/topup"), std::vector<std::string>{R"({"amount_rub":150})"});
  EXPECT_EQ(message(), "Не удалось создать платёж: Сумма — от 50 до 15 000 ₽");
  EXPECT_TRUE(opened_.empty());
}

// Ways a payment can fail between the sheet and the browser. Each must end the flow with false and
// a message and leave no wait dialog polling. In the last case a page was asked for, so one
// address is recorded although the launch failed.
TEST_F(MoneyScreens, TopUpFailuresOpenNoPage) {
  struct Case {
    const char* what;
    FakeReply reply;
    bool browserWorks;
    std::string message;
    std::size_t opened;
  } cases[] = {
      {"no payment page in the reply", FakeReply::json(200, R"({"ok": true})"), true,
       "Не удалось создать платёж: Ошибка: no_redirect", 0},
      {"an empty payment page", FakeReply::json(200, R"({"payment_url": ""})"), true,
       "Не удалось создать платёж: Ошибка: no_redirect", 0},
      {"refused", FakeReply::json(401, R"({"error": "unauthorized"})"), true,
       "Не удалось создать платёж: Сессия истекла — войдите снова", 0},
      {"a broken reply", FakeReply::text(502, "<html>Bad gateway</html>"), true,
       "Не удалось создать платёж: Сервер ответил неожиданно — попробуйте позже", 0},
      {"no browser", FakeReply::json(200, R"({"payment_url": "https://pay.example/p1"})"), false,
       "Не удалось открыть страницу оплаты в браузере", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened_.clear();
    host_->messenger().clear();
    browserWorks_ = c.browserWorks;
    world_.fake->setReply("POST", "/api/web/topup", c.reply);
    Outcome<bool> out;
    detach(topUp(host_, 45000, &out));
    auto* sheet = waitTop<AmountSheet>();
    ASSERT_NE(sheet, nullptr);
    // The sheet opens with 500 filled in, which is in range, so the button can be pressed straight
    // away.
    clickOn(sheet->button());
    ASSERT_TRUE(waitFor([&] { return out.done; }, 10s));
    EXPECT_FALSE(out.value);
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(opened_.size(), c.opened);
    EXPECT_EQ(nav_.modalCount(), 0u) << "no wait dialog";
  }
  // Closing the sheet sends nothing.
  world_.fake->clearRequests();
  // Closing the sheet is no failure: the flow returns false too, but no payment is created.
  Outcome<bool> out;
  detach(topUp(host_, 45000, &out));
  clickOn(waitTop<AmountSheet>()->header().closeButton());
  ASSERT_TRUE(waitFor([&] { return out.done; }, 5s));
  EXPECT_FALSE(out.value);
  EXPECT_EQ(count("/api/web/topup"), 0u);
}

// The payment page opens in the browser; the wait dialog asks for the
// account every 5 s of (virtual) time, ignores failed answers, and switches to
// "Оплата получена" once the balance is above the one before — by any amount.
TEST_F(MoneyScreens, WaitDialogPollsUntilTheBalanceRises) {
  world_.fake->setReply("POST", "/api/web/topup", FakeReply::json(200, R"({"payment_url": "https://pay.example/p1"})"));
  Outcome<bool> out;
  detach(topUp(host_, 45000, &out));
  auto* sheet = waitTop<AmountSheet>();
  // Clears the 500 filled in at the start, one digit per key.
  keys({"BackSpace", "BackSpace", "BackSpace"});
  type("1000");
  // Return must not overtake the digits: the sheet has to hold the full amount before it is sent.
  ASSERT_TRUE(waitFor([&] { return sheet->amount() == 1000; }, 3s));
  keys({"Return"});
  auto* wait = waitTop<WaitDialog>();
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(bodies("/api/web/topup"), std::vector<std::string>{R"({"amount_rub":1000})"});
  EXPECT_EQ(opened_, std::vector<std::string>{"https://pay.example/p1"});
  EXPECT_EQ(wait->titleLabel().get_text(), "Оплата 1000 ₽");
  EXPECT_EQ(wait->textLabel().get_text(),
            "Страница оплаты открыта в браузере. Отсканируйте QR-код приложением банка — баланс обновится здесь сам.");
  EXPECT_EQ(wait->action().get_label(), "Закрыть");
  shot("wait-dialog");
  // Neither Escape nor a click beside it closes it.
  keys({"Escape"});
  // Five pixels in from the window's corner, well away from the dialog's own buttons.
  int ox = 0, oy = 0;
  win_.get_window()->get_origin(ox, oy);
  xdo({"mousemove", std::to_string(ox + 5), std::to_string(oy + 5), "click", "1"});
  settle();
  EXPECT_EQ(top<WaitDialog>(), wait);

  // Drops earlier account requests so that the counts below are those of the polls.
  world_.fake->clearRequests();
  // One millisecond short of the interval, then the missing one: 4999 + 1 = 5000. This pins the
  // first poll to exactly 5 s and rules out one at the opening.
  pass(Ms(4999));
  EXPECT_EQ(count("/api/web/me"), 0u) << "the first poll comes after 5 s";
  pass(Ms(1));
  ASSERT_TRUE(waitFor([&] { return count("/api/web/me") == 1; }, 5s));
  settle();
  // The first poll brings the same 45000 as before the payment; an equal balance is not a payment.
  EXPECT_FALSE(wait->paid());
  world_.fake->setReply("GET", "/api/web/me", FakeReply::json(500, R"({"error": "oops"})"));
  pass(Ms(5000));
  ASSERT_TRUE(waitFor([&] { return count("/api/web/me") == 2; }, 5s));
  settle();
  EXPECT_FALSE(wait->paid());
  EXPECT_TRUE(wait->polling()) << "a failed poll is ignored";
  // One cent more than the 45000 at the start. The amount paid is not compared, so a payment of
  // another size, or one reduced by a charge meanwhile, still counts as long as the balance is
  // higher.
  world_.fake->setReply("GET", "/api/web/me", FakeReply::json(200, R"({"balance_cents": 45001})"));
  pass(Ms(5000));
  ASSERT_TRUE(waitFor([&] { return wait->paid(); }, 5s));
  EXPECT_EQ(wait->titleLabel().get_text(), "Оплата получена");
  EXPECT_EQ(wait->textLabel().get_text(), "Баланс пополнен");
  EXPECT_EQ(wait->action().get_label(), "Готово");
  EXPECT_FALSE(wait->polling());
  shot("wait-dialog-paid");
  // Thirty seconds would hold six more intervals, yet the count stays at the three polls made: the
  // unchanged one, the failed one and the one that saw the money.
  pass(Ms(30000));
  EXPECT_EQ(count("/api/web/me"), 3u) << "no polls once paid";
  clickOn(wait->action());
  ASSERT_TRUE(waitFor([&] { return out.done; }, 5s));
  // True because the payment was seen before the button closed the dialog; the same button gives
  // false while still waiting.
  EXPECT_TRUE(out.value);
}

// Closing the dialog must stop its timer as well. After one poll it is closed, and the minute
// passed afterwards, twelve intervals long, must add no request even though the balance would now
// be higher.
TEST_F(MoneyScreens, ClosingTheWaitDialogEndsThePolling) {
  world_.fake->setReply("POST", "/api/web/topup", FakeReply::json(200, R"({"payment_url": "https://pay.example/p2"})"));
  Outcome<bool> out;
  detach(topUp(host_, 45000, &out));
  clickOn(waitTop<AmountSheet>()->button());
  auto* wait = waitTop<WaitDialog>();
  ASSERT_NE(wait, nullptr);
  world_.fake->clearRequests();
  pass(Ms(5000));
  ASSERT_TRUE(waitFor([&] { return count("/api/web/me") == 1; }, 5s));
  clickOn(wait->action());
  ASSERT_TRUE(waitFor([&] { return out.done; }, 5s));
  EXPECT_FALSE(out.value);
  // The money arriving later changes nothing here.
  world_.fake->setReply("GET", "/api/web/me", FakeReply::json(200, R"({"balance_cents": 95000})"));
  pass(Ms(60000));
  EXPECT_EQ(count("/api/web/me"), 1u);
}

// ---------------------------------------------------------------- history

J transaction(const std::string& kind, std::int64_t amount, std::optional<std::int64_t> after, const std::string& at,
              const std::string& note = "") {
  J t = {{"kind", kind}, {"amount_cents", amount}, {"created_at", at}, {"note", note}};
  if (after) t["balance_after_cents"] = *after;
  return t;
}

// Wraps the movements in the service's reply, in the given order. With no items the field is still
// there as an empty array.
std::string list(std::vector<J> items) {
  J out = {{"ok", true}, {"transactions", J::array()}};
  for (auto& t : items) out["transactions"].push_back(t);
  return out.dump();
}

// The movements cover a stamp without a zone, one close to midnight, one with amount zero and no
// balance, and one from another year. The expected order of rows is the order of the reply.
TEST_F(MoneyScreens, HistoryGroupsByDayAndFilters) {
  world_.fake->setReply(
      "GET", "/api/web/transactions",
      FakeReply::json(200, list({transaction("topup_platega", 100000, 145000, "2025-03-05 11:07:00"),
                                 transaction("daily_charge", -200, 45000, "2025-03-05T09:08:00Z", "lte"),
                                 transaction("daily_charge", -500, 45200, "2025-03-04T20:59:00Z", "base"),
                                 transaction("referral_bonus", 3000, 45700, "2025-03-04T08:00:00Z"),
                                 transaction("admin_adjust", 0, std::nullopt, "2025-03-01T08:00:00Z", "🎁 Подарок"),
                                 transaction("welcome_bonus", 3500, 3500, "2024-12-28T09:00:00Z")})));
  auto page = std::make_unique<HistoryScreen>();
  HistoryScreen* h = page.get();
  // Holds from construction, before the page is shown, so there is no moment with a bare empty
  // page.
  EXPECT_TRUE(h->spinnerShown()) << "loading at first";
  nav_.push(std::move(page));
  ASSERT_TRUE(waitFor([&] { return !h->loading(); }, 10s));
  waitSlide();
  EXPECT_EQ(h->scaffold().titleLabel().get_text(), "История");
  ASSERT_NE(h->scaffold().backPill(), nullptr);
  EXPECT_EQ(h->scaffold().backPill()->label(), "Профиль");
  // Days are counted in local time against the manual clock: 20:59Z on 4 March is 23:59 in Moscow
  // and so still yesterday. The year is written when it is not the current one.
  EXPECT_EQ(h->headings(), (std::vector<std::string>{"Сегодня", "Вчера", "1 марта", "28 декабря 2024"}));
  auto rows = h->rows();
  ASSERT_EQ(rows.size(), 6u);
  auto row = [](MovementRow* r) {
    return r->title().raw() + "|" + r->subtitle().raw() + "|" + r->amount().raw() + "|" + r->balance().raw();
  };
  // The stamp without a zone is read as UTC, like those with a Z: 11:07 becomes 14:07.
  EXPECT_EQ(row(rows[0]), "Пополнение|СБП · 14:07|+1000 ₽|баланс 1450 ₽");
  EXPECT_EQ(row(rows[1]), "Списание за день|Тариф Plus · 12:08|\u22122 ₽|баланс 450 ₽");
  EXPECT_EQ(row(rows[2]), "Списание за день|Тариф Базовый · 23:59|\u22125 ₽|баланс 452 ₽");
  EXPECT_EQ(row(rows[3]), "Бонус за друга|Друг пополнил баланс · 11:00|+30 ₽|баланс 457 ₽");
  // A zero amount is not above zero, so it is labelled as a debit with a minus sign. With no
  // balance in the reply that part of the row stays empty.
  EXPECT_EQ(row(rows[4]), "Списание|🎁 Подарок · 11:00|\u22120 ₽|");
  EXPECT_EQ(row(rows[5]), "Бонус за регистрацию|12:00|+35 ₽|баланс 35 ₽");
  EXPECT_EQ(rows[0]->amountLabel().tintValue(), tint::green);
  EXPECT_EQ(rows[1]->amountLabel().tintValue(), tint::text);
  shot("history");

  clickOn(h->segments().segment(1));
  ASSERT_TRUE(waitFor([&] { return h->filter() == 1; }, 3s));
  // Credits only: the top-up, the friend's bonus and the welcome bonus. 1 March has nothing left
  // to show, so its heading goes too.
  EXPECT_EQ(h->headings(), (std::vector<std::string>{"Сегодня", "Вчера", "28 декабря 2024"}));
  EXPECT_EQ(h->rows().size(), 3u);
  h->setFilter(2);
  EXPECT_EQ(h->headings(), (std::vector<std::string>{"Сегодня", "Вчера"}));
  // The two daily charges. The zero adjustment is in neither filter, so the two add up to 5 of the
  // 6 rows.
  EXPECT_EQ(h->rows().size(), 2u);
  EXPECT_EQ(count("/api/web/transactions"), 1u) << "a filter does not reload";

  // Back to the page it came from.
  clickOn(*h->scaffold().backPill());
  // Depth 1 is the host page alone.
  EXPECT_TRUE(waitFor([&] { return nav_.depth() == 1; }, 3s));
}

TEST_F(MoneyScreens, HistoryErrorsAndPullingDown) {
  world_.fake->setReply("GET", "/api/web/transactions",
                        FakeReply::json(200, list({transaction("daily_charge", -500, 45000, "2025-03-05T09:00:00Z")})));
  auto page = std::make_unique<HistoryScreen>();
  HistoryScreen* h = page.get();
  nav_.push(std::move(page));
  ASSERT_TRUE(waitFor([&] { return !h->loading(); }, 10s));
  h->setFilter(1);
  // The list was loaded and is not empty; it is the filter that leaves nothing, and the page must
  // say so instead of staying blank.
  EXPECT_TRUE(h->emptyShown()) << "only debits under «Пополнения»";
  EXPECT_TRUE(h->rows().empty());
  h->setFilter(0);
  ASSERT_EQ(h->rows().size(), 1u);

  // A failed reload: the message in red in place of the list.
  world_.fake->setReply("GET", "/api/web/transactions", FakeReply::json(200, R"({"ok": false, "error": "sub_inactive"})"));
  // Status 200 with "ok": false must count as a failure, not as an empty list.
  h->reload();
  ASSERT_TRUE(waitFor([&] { return h->errorShown(); }, 10s));
  EXPECT_EQ(h->error(), std::string("Подписка не активна"));
  EXPECT_TRUE(h->rows().empty());
  EXPECT_FALSE(h->emptyShown());
  EXPECT_EQ(h->filter(), 0) << "the filter stays";
  waitSlide();
  // The refresh indicator may outlast the error by a moment; the picture is taken once it has
  // gone.
  waitFor([&] { return !h->scaffold().refreshing(); }, 3s);
  shot("history-error");

  // Pulling down again: the error goes at once, the old list stays while
  // the slow answer comes, then the new list.
  FakeReply slow = FakeReply::json(200, list({transaction("topup", 50000, 95000, "2025-03-05T10:00:00Z"),
                                              transaction("daily_charge", -500, 45000, "2025-03-05T09:00:00Z")}));
  // Keeps the answer away long enough for the state in between to be checked.
  slow.delay = 500ms;
  world_.fake->setReply("GET", "/api/web/transactions", slow);
  h->reload();
  // Checked right after reload() returns, with no loop run in between, so the switch back to the
  // old list has to happen inside the call itself.
  EXPECT_FALSE(h->errorShown());
  EXPECT_FALSE(h->spinnerShown()) << "no spinner in place of the list";
  EXPECT_EQ(h->rows().size(), 1u) << "the list from before the failure";
  EXPECT_TRUE(h->scaffold().refreshing());
  ASSERT_TRUE(waitFor([&] { return h->rows().size() == 2; }, 10s));
  EXPECT_FALSE(h->scaffold().refreshing());

  // Another failure shows its message again; an empty list the footnote.
  world_.fake->setReply("GET", "/api/web/transactions", FakeReply::text(502, "Bad gateway"));
  h->reload();
  ASSERT_TRUE(waitFor([&] { return h->errorShown(); }, 10s));
  EXPECT_EQ(h->error(), std::string("Сервер ответил неожиданно — попробуйте позже"));
  // A good reply with no list in it is read as an empty history, not as an error.
  world_.fake->setReply("GET", "/api/web/transactions", FakeReply::json(200, R"({"ok": true})"));
  h->reload();
  ASSERT_TRUE(waitFor([&] { return h->emptyShown(); }, 10s));
  EXPECT_FALSE(h->errorShown());
}

// ---------------------------------------------------------------- looks

// In the smallest window the program allows (380 × 600) every sheet shows
// all of itself: from the grab handle to the footnote under the button.
TEST_F(MoneyScreens, SheetsFitTheSmallestWindow) {
  // Waits for the actual allocation, because a resize is a request that the window manager answers
  // later.
  win_.resize(380, 600);
  ASSERT_TRUE(waitFor([&] { return win_.get_allocated_width() == 380 && win_.get_allocated_height() == 600; }, 3s));
  auto inside = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(win_, 0, 0, x, y);
    return x >= 0 && y >= 0 && x + w.get_allocated_width() <= 380 && y + w.get_allocated_height() <= 600;
  };
  // The natural height is compared as well as the position: a body squeezed into the window would
  // lie inside it and still not show all of itself.
  auto fits = [&](Modal& m, Gtk::Widget& last) {
    int min = 0, nat = 0;
    m.body().get_preferred_height_for_width(380, min, nat);
    EXPECT_LE(nat, 600);
    EXPECT_TRUE(inside(m.body()));
    EXPECT_TRUE(inside(last));
  };
  Outcome<std::optional<std::string>> change;
  detach(changeTariff(host_, 45000, "base", &change));
  auto* sheet = waitTop<TariffSheet>();
  // Picking the other tariff brings up the longer footnote, which the sheet must also have room
  // for.
  sheet->choose("base+lte");
  settle();
  fits(*sheet, sheet->button());
  shot("small-tariff");
  sheet->dismiss();
  ASSERT_TRUE(waitFor([&] { return change.done; }, 5s));

  Outcome<bool> topup;
  detach(topUp(host_, 45000, &topup));
  auto* amount = waitTop<AmountSheet>();
  // The account is active, so the days row is there and the sheet is measured with it.
  ASSERT_TRUE(amount->daysRow().get_visible());
  fits(*amount, amount->button());
  shot("small-amount");
  amount->dismiss();
  ASSERT_TRUE(waitFor([&] { return topup.done; }, 5s));
}

TEST_F(MoneyScreens, LightAndDark) {
  world_.fake->setReply(
      "GET", "/api/web/transactions",
      FakeReply::json(200, list({transaction("topup_platega", 100000, 145000, "2025-03-05 11:07:00"),
                                 transaction("daily_charge", -200, 45000, "2025-03-05T09:08:00Z", "lte"),
                                 transaction("daily_charge", -500, 45200, "2025-03-04T20:59:00Z", "base"),
                                 transaction("welcome_bonus", 3500, 3500, "2024-12-28T09:00:00Z")})));
  // Every screen is opened afresh for each theme. Each flow is ended before the next one starts,
  // so the second round begins from the host page like the first.
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Theme::i().setDark(dark);
    settle();
    Outcome<std::optional<std::string>> change;
    detach(changeTariff(host_, 45000, "base", &change));
    auto* sheet = waitTop<TariffSheet>();
    shot("tariff-sheet");
    sheet->choose("base+lte");
    waitFor([&] { return sheet->card(1).border() == 1; }, 3s);
    shot("tariff-sheet-plus");
    sheet->button().press();
    waitTop<Dialog>();
    shot("tariff-confirm");
    // Cancelled, so no change is sent and the second round offers the same choice.
    top<Dialog>()->buttons()[0]->clicked();
    ASSERT_TRUE(waitFor([&] { return change.done; }, 5s));

    Outcome<bool> topup;
    detach(topUp(host_, 45000, &topup));
    auto* amount = waitTop<AmountSheet>();
    // One amount in range and then one below the minimum of 50, for the normal and the red look of
    // the sheet.
    amount->set(1000);
    shot("amount-1000");
    amount->set(49);
    shot("amount-49");
    amount->dismiss();
    ASSERT_TRUE(waitFor([&] { return topup.done; }, 5s));

    // Built directly, without a payment or a browser: 1000 is the amount in roubles and 45000 the
    // balance before it in cents. The plain pointer is taken before the move, since the navigator
    // owns the dialog from then on.
    std::unique_ptr<Modal> wait = std::make_unique<WaitDialog>(1000, 45000);
    WaitDialog* w = static_cast<WaitDialog*>(wait.get());
    // The coroutine gets what it needs as parameters, which are kept in its own frame. Captures of
    // a lambda would be gone once the lambda object is, while the coroutine still waits for the
    // dialog to close.
    struct Show {
      static Task<void> run(Navigator* nav, std::unique_ptr<Modal> m, bool* done) {
        co_await nav->present(std::move(m));
        *done = true;
      }
    };
    bool closed = false;
    detach(Show::run(&nav_, std::move(wait), &closed));
    settle();
    shot("wait");
    w->action().clicked();
    ASSERT_TRUE(waitFor([&] { return closed; }, 5s));

    auto page = std::make_unique<HistoryScreen>();
    HistoryScreen* h = page.get();
    nav_.push(std::move(page));
    ASSERT_TRUE(waitFor([&] { return !h->loading(); }, 10s));
    waitSlide();
    shot("history-list");
    // Takes the history page off again, so the next theme starts with the host page on top.
    nav_.pop();
    settle();
  }
}

}  // namespace
}  // namespace kovra
