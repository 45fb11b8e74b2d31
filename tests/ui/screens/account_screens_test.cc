// The news screen, the QR sign-in and the profile tab on a real display,
// against the fake service: what they show, what they send, and where they
// lead. Screenshots of each, light and dark, go to <build>/artifacts/account.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "engine/desktop_vpn.h"
#include "gtk_widgets.h"
#include "state/news.h"
#include "state/store.h"
#include "store_fixture.h"
#include "test_support.h"
#include "ui/kit/theme.h"
#include "ui/screens/news_screen.h"
#include "ui/screens/profile_tab.h"
#include "ui/screens/qr_login_screen.h"
#include "ui/toolkit/messenger.h"
#include "ui/toolkit/modal.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/binding.h"
#include "ui/toolkit/plugins/plugins.h"
#include "ui/toolkit/toast.h"
#include "service/api_hosts.h"
#include "update/updater.h"

namespace kovra::test {
namespace {

using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

// "YYYY-MM-DD HH:MM:SS" in UTC for a local date and time `days` from today.
std::string utcOfLocal(int days, int hour, int minute) {
  // The day is stepped first and the clock time set afterwards, both on the local calendar, so the
  // result is the wanted local hour even across a change to or from summer time. For example (-1,
  // 12, 0) is noon yesterday here, then written in UTC as the service sends it.
  GDateTime* now = g_date_time_new_now_local();
  GDateTime* day = g_date_time_add_days(now, days);
  GDateTime* at = g_date_time_new_local(g_date_time_get_year(day), g_date_time_get_month(day),
                                        g_date_time_get_day_of_month(day), hour, minute, 0);
  GDateTime* utc = g_date_time_to_utc(at);
  gchar* s = g_date_time_format(utc, "%Y-%m-%d %H:%M:%S");
  // The formatted text belongs to the caller, so it is copied before g_free.
  std::string out = s;
  g_free(s);
  // Each of the four calls returned a new reference; none is released by another.
  for (GDateTime* d : {now, day, at, utc}) g_date_time_unref(d);
  return out;
}

// The year on the local calendar, as the expected dates are local too.
int thisYear() {
  GDateTime* now = g_date_time_new_now_local();
  int y = g_date_time_get_year(now);
  g_date_time_unref(now);
  return y;
}

// A real window around a navigator, with the toasts laid over it. Each test scripts the fake
// service, pushes pages and then lets the main loop run, through waitFor for something that must
// happen and settle for something that must not. The theme, the mode row and the messenger key
// live outside the fixture, so the constructor and destructor put them in a known state.
class AccountScreens : public ::testing::Test {
 protected:
  AccountScreens() {
    Theme::i().install();
    Theme::i().setDark(false);
    // The mode row keeps its state outside any one widget, so a switch made by an earlier test
    // would otherwise show up here.
    ModeRow::resetForTest();
    overlay_.add(nav);
    overlay_.add_overlay(toasts);
    // The toast layer covers the pages; without this it could take the pointer events meant for
    // them.
    overlay_.set_overlay_pass_through(toasts, true);
    win_.add(overlay_);
    win_.set_default_size(390, 680);
    messengerKey.attach(&toasts);
    win_.show_all();
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(waitFor([&] { return win_.get_mapped(); }));
  }

  ~AccountScreens() override {
    // The key holds a pointer to a member of this fixture, so it is cleared before the member is
    // destroyed.
    messengerKey.detach(&toasts);
    win_.hide();
    // Pages go before the world they talk to.
    nav.replaceAll(std::make_unique<Page>("Empty"));
    // The pages just replaced get some turns of the loop to finish going away while w and the
    // navigator still exist.
    for (int i = 0; i < 5; ++i) drainLoop();
    Theme::i().setDark(false);
  }

  // Null when the page on top is of another type, so a test that got to the wrong page sees it
  // here. The pointer belongs to the navigator and is of no use once the page is popped.
  template <class T>
  T* top() {
    return dynamic_cast<T*>(nav.current());
  }

  // Runs the loop a little (slides, redraws).
  void settle() {
    // A fixed number of turns, with no condition to wait for. It gives an unwanted effect the
    // chance to happen before a test checks that it did not.
    for (int i = 0; i < 5; ++i) drainLoop();
  }

  // Virtual time passes second by second; what falls due runs in between.
  void pass(Ms time) {
    // The last step is shortened to what is left, so 1500 ms passes as 1000 and then 500. Small
    // steps with the loop run after each let repeating timers fire at their own times, as they
    // would in use, instead of all being due at once after one long jump.
    for (Ms done{0}; done < time; done += Ms(1000)) {
      w.clock.clock.advance(std::min(Ms(1000), time - done));
      settle();
    }
  }

  // The window as drawn now: <build>/artifacts/account/<name>-light.png and,
  // drawn again in the dark theme, -dark.png.
  void shoot(const std::string& name) {
    // Light comes first and the theme is put back to light at the end, so a test can go on after a
    // picture in the state the constructor set.
    for (bool dark : {false, true}) {
      Theme::i().setDark(dark);
      save(name + (dark ? "-dark" : "-light"));
    }
    Theme::i().setDark(false);
  }

  std::string save(const std::string& name) {
    // The page's slide has ended.
    if (Page* page = nav.current())
      waitFor([&] {
        // The page slides in sideways, so it has arrived when its left edge is at x = 0 of the
        // window. The start value of -1 is not a position that passes.
        int x = -1, y = -1;
        return page->translate_coordinates(win_, 0, 0, x, y) && x == 0;
      }, 3s);
    // The path is returned so that the decoding test can hand the same picture to an outside
    // program.
    const std::string path = buildDir() + "/artifacts/account/" + name + ".png";
    saveWindow(win_, path);
    return path;
  }

  // Declared first and so destroyed last: the window, the navigator and its pages go while the
  // store and the fake service are still there.
  StoreWorld w;
  Gtk::Window win_;
  Gtk::Overlay overlay_;
  Navigator nav;
  Messenger toasts{Messenger::Mode::Replace};
};

// ---------------------------------------------------------------- news

J newsItems() {
  // Newest first, with one item for each form of date: a time for today, "Вчера" for yesterday,
  // and a full date for last year. The dates are worked out from the day of the run, so the
  // expected texts hold on any day.
  return J::array({
      {{"id", 12}, {"title", "Новые серверы"}, {"body", "Добавили Амстердам."}, {"created_at", utcOfLocal(0, 9, 5)}},
      {{"id", 11}, {"title", "Профилактика"}, {"body", "Короткие перерывы ночью."}, {"created_at", utcOfLocal(-1, 12, 0)}},
      {{"id", 10}, {"title", "Добро пожаловать"}, {"body", "Спасибо, что вы с нами."},
       {"created_at", std::to_string(thisYear() - 1) + "-12-31 09:00:00"}},
  });
}

// Two unread of three items: the dots go on 12 and 11. The screen then reports the newest id, and
// the shared count falls to 0.
TEST_F(AccountScreens, NewsMarksTheUnreadAndClearsTheBadge) {
  w.scriptNews(J{{"items", newsItems()}, {"unread", 2}, {"last_read_id", 9}}.dump());
  w.fake->setReply("POST", "/api/web/news/read", FakeReply::json(200, R"({"unread": 0})"));
  // The count starts above 0, so the check for 0 further down proves a change.
  News::unread().set(2);
  nav.push(std::make_unique<Page>("Home"));
  nav.push(std::make_unique<NewsScreen>());
  auto* news = top<NewsScreen>();
  ASSERT_NE(news, nullptr);
  // The cards exist only after the reply, so they are not asked for before loading ends.
  ASSERT_TRUE(waitFor([&] { return !news->loading(); }));
  auto cards = news->cards();
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_TRUE(cards[0]->unread());
  EXPECT_TRUE(cards[1]->unread());
  EXPECT_FALSE(cards[2]->unread());
  EXPECT_EQ(cards[0]->title(), "Новые серверы");
  // The item was written in UTC from 09:05 local, so reading 09:05 here means the screen converted
  // it back, whatever zone the machine is in.
  EXPECT_EQ(cards[0]->date(), "09:05");
  EXPECT_EQ(cards[1]->date(), "Вчера");
  EXPECT_EQ(cards[2]->date(), "31.12." + std::to_string(thisYear() - 1));
  EXPECT_TRUE(cards[0]->body().get_selectable());
  EXPECT_EQ(cards[0]->body().get_text(), "Добавили Амстердам.");

  // Everything shown is marked read, up to the newest id.
  ASSERT_TRUE(waitFor([&] { return w.fake->count("/api/web/news/read") == 1; }));
  auto reads = w.fake->requests();
  std::string body;
  // The loop keeps the body of the last matching request; exactly one has been counted at this
  // point.
  for (const auto& r : reads)
    if (r.path == "/api/web/news/read") body = r.body;
  // One id stands for the whole list: the newest, 12, not the two unread ids separately.
  EXPECT_EQ(J::parse(body)["last_id"], 12);
  EXPECT_EQ(News::unread()(), 0);
  settle();
  shoot("news");

  // Pulled again: the count is 0 now, so no item is new any more.
  w.fake->setReply("GET", "/api/web/news", FakeReply::json(200, J{{"items", newsItems()}, {"unread", 0}}.dump()));
  news->scaffold().refresh();
  // The second mark request is sent after the new list has arrived, so it serves as the sign that
  // the refresh is done.
  ASSERT_TRUE(waitFor([&] { return w.fake->count("/api/web/news/read") == 2; }));
  // The cards are asked for again: the vector above holds pointers from the first load.
  for (auto* c : news->cards()) EXPECT_FALSE(c->unread());
}

// The reply is held back so that it arrives after the screen is closed. Items the user did not see
// must not be reported as read.
TEST_F(AccountScreens, NewsLeftBeforeItLoadedMarksNothing) {
  FakeReply slow = FakeReply::json(200, J{{"items", newsItems()}, {"unread", 2}}.dump());
  slow.delay = 600ms;
  w.fake->setReply("GET", "/api/web/news", slow);
  nav.push(std::make_unique<Page>("Home"));
  nav.push(std::make_unique<NewsScreen>());
  // The request has to be on its way before the page is popped, or there would be no late reply to
  // test.
  ASSERT_TRUE(waitFor([&] { return w.fake->count("/api/web/news") == 1; }));
  ASSERT_TRUE(nav.pop());
  // The feed itself takes the reply (its count), the closed screen does not.
  ASSERT_TRUE(waitFor([&] { return News::unread()() == 2; }));
  settle();
  // The loop has run since the reply came in, so a mark request made by mistake would have been
  // counted.
  EXPECT_EQ(w.fake->count("/api/web/news/read"), 0u);
}

// A failed load must still end the loading state, and with no items there is no id to mark as
// read.
TEST_F(AccountScreens, NewsThatFailToLoadShowTheEmptyNote) {
  w.fake->setReply("GET", "/api/web/news", FakeReply::json(500, R"({"ok": false, "error": "server"})"));
  nav.push(std::make_unique<NewsScreen>());
  auto* news = top<NewsScreen>();
  ASSERT_TRUE(waitFor([&] { return !news->loading(); }));
  EXPECT_TRUE(news->emptyShown());
  EXPECT_TRUE(news->cards().empty());
  settle();
  EXPECT_EQ(w.fake->count("/api/web/news/read"), 0u);
  shoot("news-empty");
}

// ---------------------------------------------------------------- QR sign-in

class QrService {
 public:
  // The handlers hold a pointer to this object and read its fields at each request. A test can
  // therefore change ttl or poll in the middle of a run, and the next request gets the new answer.
  explicit QrService(FakeService& fake) : fake_(fake) {
    fake_.setHandler("POST", "/api/web/qr/start", [this](const FakeRequest&) {
      // Counted before the reply is built, so the first code is QR1 and the second QR2.
      ++starts;
      J reply = {{"ok", true}, {"code", "QR" + std::to_string(starts)}, {"qr", "https://lk.kovra-vpn.example/qr?c=QR" + std::to_string(starts)}};
      // While ttl is unset the field is left out altogether, which makes the screen use its own
      // default.
      if (ttl) reply["ttl"] = *ttl;
      return FakeReply::json(200, reply.dump());
    });
    fake_.setHandler("GET", "/api/web/qr/poll", [this](const FakeRequest& r) {
      // A poll without a code is recorded as an empty string, so the size of codes is the number
      // of polls received.
      codes.push_back(r.param("code").value_or(""));
      return poll;
    });
  }
  int starts = 0;
  std::optional<int> ttl;
  std::vector<std::string> codes;
  FakeReply poll = FakeReply::json(200, R"({"ok": true, "status": "pending"})");

 private:
  FakeService& fake_;
};

// One screen is taken through the whole life of a code: countdown, regular polls, a poll that
// hangs, the end of the code and a new one. The steps build on each other, since the virtual time
// and the number of polls add up from one to the next.
TEST_F(AccountScreens, QrCountsDownPollsOneAtATimeAndOffersANewCode) {
  QrService qr(*w.fake);
  nav.push(std::make_unique<Page>("LoginScreen"));
  nav.push(std::make_unique<QrLoginScreen>());
  auto* screen = top<QrLoginScreen>();
  ASSERT_TRUE(waitFor([&] { return !screen->qrText().empty(); }));
  EXPECT_EQ(screen->code(), "QR1");
  // No "ttl": three minutes.
  EXPECT_EQ(screen->countdownText(), "Код действует ещё 3:00");
  settle();
  shoot("qr");

  pass(Ms(1000));
  EXPECT_EQ(screen->countdownText(), "Код действует ещё 2:59");
  // Every 2 s one poll (each let to end before the next tick); "pending"
  // changes nothing.
  pass(Ms(1000));
  // Both conditions matter: the service has the poll and the screen has finished with its reply.
  // If time moved on while the poll was still open, the next tick would send nothing and the
  // counts below would be off.
  ASSERT_TRUE(waitFor([&] { return qr.codes.size() == 1 && !screen->polling(); }));
  EXPECT_EQ(qr.codes[0], "QR1");
  for (std::size_t n : {2u, 3u}) {
    pass(Ms(2000));
    ASSERT_TRUE(waitFor([&] { return qr.codes.size() == n && !screen->polling(); })) << n;
  }
  // Six seconds have passed, 1 + 1 + 2 + 2, so 180 - 6 = 174, which is 2:54.
  EXPECT_EQ(screen->countdownText(), "Код действует ещё 2:54");
  EXPECT_FALSE(screen->error());

  // A poll that never answers: no second one is sent while it waits, however
  // many ticks pass, until its 15 s limit ends it.
  qr.poll = FakeReply::hanging();
  pass(Ms(2000));
  ASSERT_TRUE(waitFor([&] { return qr.codes.size() == 4; }));
  // Ten seconds cover five ticks, and the count stays at the four polls already sent.
  pass(Ms(10000));
  EXPECT_EQ(qr.codes.size(), 4u);
  EXPECT_TRUE(screen->polling());
  // This is for the polls to come; the hanging one has already been given its answer.
  qr.poll = FakeReply::json(200, R"({"ok": true, "status": "pending"})");
  // With the 10 s above this makes 16 s, past the 15 s limit, so a tick finds no poll open and
  // sends the next.
  pass(Ms(6000));
  ASSERT_TRUE(waitFor([&] { return qr.codes.size() >= 5; }));
  EXPECT_FALSE(screen->error()) << "a failed poll is silent";

  // The service ends the code.
  qr.poll = FakeReply::json(400, R"({"ok": false, "error": "expired"})");
  // Time is moved inside the condition, one second per check, because the error shows only after a
  // tick has sent a poll and its reply has come back.
  ASSERT_TRUE(waitFor([&] {
    pass(Ms(1000));
    return screen->error().has_value();
  }));
  EXPECT_EQ(*screen->error(), "Код устарел");
  EXPECT_FALSE(screen->timersRunning());
  // The count is taken after the timers stopped. The six seconds that follow would have brought
  // three more polls.
  const auto polls = qr.codes.size();
  pass(Ms(6000));
  EXPECT_EQ(qr.codes.size(), polls) << "no polling after the code ended";
  settle();
  shoot("qr-expired");

  // "Новый код": the spinner, then a fresh code and countdown.
  qr.ttl = 120;
  // Set before the button is pressed: left at "expired", the reply would end the new code at its
  // first poll.
  qr.poll = FakeReply::json(200, R"({"ok": true, "status": "pending"})");
  screen->newCodeButton().press();
  // Checked straight after the press, without running the loop: the old code and the error must go
  // at once, not when the new reply comes.
  EXPECT_TRUE(screen->qrText().empty());
  EXPECT_FALSE(screen->error());
  ASSERT_TRUE(waitFor([&] { return !screen->qrText().empty(); }));
  EXPECT_EQ(screen->code(), "QR2");
  EXPECT_EQ(screen->countdownText(), "Код действует ещё 2:00");
  pass(Ms(2000));
  // The polls have to carry the new code; a screen that kept the old one would go on asking about
  // QR1.
  ASSERT_TRUE(waitFor([&] { return qr.codes.back() == "QR2"; }));
}

TEST_F(AccountScreens, QrApprovalSavesTheSessionAndOpensHome) {
  QrService qr(*w.fake);
  // The token is cleared first, so the one found at the end can only come from the approval.
  runSync(Api::saveToken(std::nullopt, w.cancel));
  nav.push(std::make_unique<Page>("LoginScreen"));
  nav.push(std::make_unique<QrLoginScreen>());
  auto* screen = top<QrLoginScreen>();
  ASSERT_TRUE(waitFor([&] { return !screen->qrText().empty(); }));
  qr.poll = FakeReply::json(200, R"({"ok": true, "status": "approved", "session_token": "tok-qr"})");
  pass(Ms(2000));
  // The list holds HomeScreen alone: the sign-in pages are gone from the stack, so going back does
  // not lead to them.
  ASSERT_TRUE(waitFor([&] { return nav.pageNames() == std::vector<std::string>{"HomeScreen"}; }))
      << ::testing::PrintToString(nav.pageNames());
  EXPECT_EQ(Api::token(), std::optional<std::string>("tok-qr"));
}

// Closing the screen ends the polling but not a poll already sent. If that poll brings an
// approval, the session is saved, but the closed screen no longer moves the user to another page.
TEST_F(AccountScreens, QrClosedStopsPollingButKeepsAnApprovalOnItsWay) {
  QrService qr(*w.fake);
  runSync(Api::saveToken(std::nullopt, w.cancel));
  nav.push(std::make_unique<Page>("LoginScreen"));
  nav.push(std::make_unique<QrLoginScreen>());
  auto* screen = top<QrLoginScreen>();
  ASSERT_TRUE(waitFor([&] { return !screen->qrText().empty(); }));
  // The approval is on its way when the user goes back.
  qr.poll = FakeReply::json(200, R"({"ok": true, "status": "approved", "session_token": "tok-late"})");
  // Long enough for the page to be popped between the request and its reply.
  qr.poll.delay = 400ms;
  pass(Ms(2000));
  // The poll must have reached the service before the page goes, or there would be no approval on
  // its way.
  ASSERT_TRUE(waitFor([&] { return qr.codes.size() == 1; }));
  ASSERT_TRUE(nav.pop());
  ASSERT_TRUE(waitFor([&] { return Api::token() == std::optional<std::string>("tok-late"); }));
  settle();
  EXPECT_EQ(nav.pageNames(), std::vector<std::string>{"LoginScreen"}) << "no page is opened";
  // Ten seconds would be five ticks, were the timer still running.
  pass(Ms(10000));
  EXPECT_EQ(qr.codes.size(), 1u) << "no polling once closed";
}

// The start call itself fails, so there is no code to show. The user still gets a message and a
// button to try again.
TEST_F(AccountScreens, QrStartFailureShowsTheMessageAndANewCode) {
  w.fake->setReply("POST", "/api/web/qr/start", FakeReply::json(429, R"({"ok": false, "error": "too_many"})"));
  nav.push(std::make_unique<QrLoginScreen>());
  auto* screen = top<QrLoginScreen>();
  ASSERT_TRUE(waitFor([&] { return screen->error().has_value(); }));
  // The expected text is taken from the same function the rest of the program can use, so
  // rewording the message does not break this test.
  EXPECT_EQ(*screen->error(), Api::humanErrorFor("too_many"));
  EXPECT_TRUE(screen->newCodeButton().get_visible());
}

// The code as drawn on screen reads back, through a real QR decoder, as the
// text it was made of.
TEST_F(AccountScreens, QrDrawnReadsBack) {
  // Run through a shell because "command -v" is built into the shell and is not a program of its
  // own.
  if (runCommand({"sh", "-c", "command -v zbarimg"}) != 0) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  QrService qr(*w.fake);
  nav.push(std::make_unique<QrLoginScreen>());
  auto* screen = top<QrLoginScreen>();
  ASSERT_TRUE(waitFor([&] { return !screen->qrText().empty(); }));
  // A plain address, an identifier with dashes, and a long text with Cyrillic. The last takes two
  // bytes per Cyrillic letter in UTF-8 and needs a much larger version, so its modules are drawn
  // smaller.
  const std::vector<std::string> texts = {
      "https://lk.kovra-vpn.example/qr?c=QR1",
      "KOVRA-LOGIN:5F1C2A7E-0001-4B6D-9C3E-8A2F6D1E0007",
      "kovra://qr/вход?код=Жёлтый&t=" + std::string(300, 'x'),
  };
  // Both themes are checked, since a decoder needs enough contrast between the modules and their
  // background.
  for (bool dark : {false, true}) {
    Theme::i().setDark(dark);
    for (const auto& text : texts) {
      screen->card().setText(text);
      // Shows that the card has taken the new text before it is photographed.
      EXPECT_EQ(screen->card().matrix().version(), encodeQr(text).version());
      const std::string path = save("qr-decode");
      std::string out, err;
      // --raw leaves out the symbol type in front of the text, -q leaves out the summary, and
      // -Sbinary turns off character set conversion so the UTF-8 bytes come back unchanged. A
      // status other than 0 also covers a picture in which no code was found.
      ASSERT_EQ(runCommand({"zbarimg", "--raw", "-q", "-Sbinary", path}, &out, &err), 0) << err << " for " << text;
      // One line end after the data belongs to the tool's output and not to the code; the texts
      // above do not end in one.
      if (!out.empty() && out.back() == '\n') out.pop_back();
      EXPECT_EQ(out, text);
    }
  }
  Theme::i().setDark(false);
}

// ---------------------------------------------------------------- profile

J demoMe() {
  // An active "base" subscription with 90 days left and a bonus of 5000 cents, which is 50
  // roubles. The tests take a fresh copy each time, so changes made to one do not reach the next.
  return J::parse(R"({
    "name": "Анна Демидова", "email": "demo@kovra.example", "user_id": 100245, "tg_user_id": 511204377,
    "balance_cents": 45000, "balance_str": "450,00 ₽",
    "subscription": {"kind": "base", "active": true, "days_left": 90,
                     "vpn_link": "https://lk.kovra-vpn.example/api/files/demo-7f3a9c?sub=1"},
    "ref": {"code": "ANNA24", "bonus_cents": 5000}
  })");
}

// A parent can keep a child undrawn while the child's own visible flag stays set, so both flags
// are asked. A row that does not exist counts as not shown, which is why one row below is first
// checked for null.
bool shown(Gtk::Widget* w) { return w && w->get_visible() && w->get_child_visible(); }

// The account is set before the tab is built, and is then changed in four stages: base, Plus, no
// subscription, not loaded. Each later change is followed by notify(), and the tab is expected to
// match as soon as that call returns.
TEST_F(AccountScreens, ProfileShowsTheAccount) {
  auto& s = Store::i();
  s.me = demoMe();
  News::unread().set(3);
  nav.push(std::make_unique<ProfileTab>());
  auto* tab = top<ProfileTab>();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->accountShown(), "Анна Демидова");
  EXPECT_EQ(tab->balanceShown(), "450,00 ₽");
  EXPECT_EQ(tab->daysShown(), "Хватит примерно на 90 дн.");
  ASSERT_NE(tab->row("Тариф"), nullptr);
  EXPECT_TRUE(shown(tab->row("Тариф")));
  EXPECT_TRUE(shown(tab->row("Перейти на Plus")));
  EXPECT_TRUE(shown(tab->row("Устройства")));
  EXPECT_FALSE(shown(tab->row("Подключить Базовый")));
  EXPECT_FALSE(shown(tab->row("Подключить Plus")));
  // The value at the end of a row is read through its accessible description, so this also checks
  // what a screen reader is given.
  EXPECT_EQ(tab->row("Пригласить друга")->get_accessible()->get_description(), "+50 ₽");
  EXPECT_EQ(tab->row("Тариф")->get_accessible()->get_description(), "Базовый · 5 ₽/день");
  EXPECT_EQ(tab->bell().count(), 3);
  EXPECT_TRUE(tab->newsBadge().get_visible());
  EXPECT_EQ(tab->newsBadge().count(), 3);
  EXPECT_TRUE(tab->row("Проверить обновления"));
  EXPECT_FALSE(tab->row("Проверить обновления")->chevronShown());
  settle();
  shoot("profile");
  auto scroll = tab->scaffold().scroller().get_vadjustment();
  scroll->set_value(560);
  settle();
  shoot("profile-middle");
  // The adjustment holds the value at upper less the page size, so this lands at the very bottom
  // whatever the height of the content.
  scroll->set_value(scroll->get_upper());
  settle();
  shoot("profile-bottom");
  scroll->set_value(0);

  // The unread count goes: the badges go with it.
  News::unread().set(0);
  // No loop is run in between: the badge follows the count within set() itself.
  EXPECT_FALSE(tab->newsBadge().get_visible());
  EXPECT_EQ(tab->bell().count(), 0);

  // On Plus there is nothing to move up to.
  s.me = demoMe();
  (*s.me)["subscription"]["kind"] = "base+lte";
  // The account was edited in place, which the store cannot notice, so the listeners are told by
  // hand.
  s.notify();
  EXPECT_FALSE(shown(tab->row("Перейти на Plus")));
  EXPECT_EQ(tab->row("Тариф")->get_accessible()->get_description(), "Plus · 7 ₽/день");

  // Without a subscription only the two activation rows.
  (*s.me)["subscription"]["active"] = false;
  // The kind is still "base+lte" here: being inactive alone is enough to bring up the activation
  // rows.
  s.notify();
  for (const char* r : {"Тариф", "Перейти на Plus", "Устройства"}) EXPECT_FALSE(shown(tab->row(r))) << r;
  for (const char* r : {"Подключить Базовый", "Подключить Plus"}) EXPECT_TRUE(shown(tab->row(r))) << r;
  EXPECT_EQ(tab->daysShown(), "Подписка не подключена");
  settle();
  shoot("profile-inactive");

  // Before the account has loaded: the default tariff's rows and a dash.
  s.me.reset();
  s.notify();
  EXPECT_EQ(tab->accountShown(), "Аккаунт");
  EXPECT_EQ(tab->balanceShown(), "—");
  // With no account there is no active subscription, so this line reads as it does for an inactive
  // one. The tariff rows are shown all the same, so the two must not be made to depend on one
  // condition.
  EXPECT_EQ(tab->daysShown(), "Подписка не подключена");
  EXPECT_TRUE(shown(tab->row("Тариф")));
  EXPECT_TRUE(shown(tab->row("Перейти на Plus")));
  EXPECT_EQ(tab->row("Пригласить друга")->get_accessible()->get_description(), "+30 ₽");
}

// Cancel is tried first, then the confirmation. The order cannot be turned round, because
// confirming removes the token that the cancelled pass expects to find.
TEST_F(AccountScreens, ProfileSignsOutOnlyWhenConfirmed) {
  Store::i().me = demoMe();
  nav.push(std::make_unique<ProfileTab>());
  auto* tab = top<ProfileTab>();
  for (bool confirm : {false, true}) {
    tab->row("Выйти из аккаунта")->press();
    // The dialog is waited for, and the count of exactly 1 also shows that one press opens one
    // dialog.
    ASSERT_TRUE(waitFor([&] { return nav.modalCount() == 1; }));
    auto* dialog = dynamic_cast<Dialog*>(nav.topModal());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel().get_text(), "Выйти из аккаунта?");
    EXPECT_EQ(dialog->textLabel().get_text(),
              "VPN на этом устройстве отключится. Войти снова можно по номеру телефона.");
    auto buttons = dialog->buttons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->get_label(), "Отмена");
    EXPECT_EQ(buttons[1]->get_label(), "Выйти");
    if (!confirm) {
      settle();
      shoot("profile-logout");
    }
    // Index 0 cancels and index 1 signs out, as the labels checked above confirm.
    buttons[confirm ? 1 : 0]->clicked();
    ASSERT_TRUE(waitFor([&] { return nav.modalCount() == 0; }));
    if (confirm) {
      ASSERT_TRUE(waitFor([&] { return w.ui.logins == 1; }));
      EXPECT_FALSE(Api::token());
    } else {
      // Gives a sign-out started by mistake time to show before the checks that nothing happened.
      settle();
      EXPECT_EQ(w.ui.logins, 0);
      EXPECT_TRUE(Api::token());
    }
  }
}

// The rows that leave the program: each opens its own address in the
// desktop's browser; the update row asks for a check.
TEST_F(AccountScreens, ProfileLinkRowsOpenTheirAddressesAndTheUpdateRowChecks) {
  Store::i().me = demoMe();
  std::vector<std::string> opened;
  // This handler takes the place of the one that opens a browser, so the addresses are collected
  // and nothing is launched. It returns true to report success to the caller.
  Binding::ensureInitialized().channel(kUrlChannel).setHandler([&](const std::string& method, const auto& args) {
    if (method == "launch") opened.push_back(args.value("url", ""));
    return nlohmann::json(true);
  });
  nav.push(std::make_unique<ProfileTab>());
  auto* tab = top<ProfileTab>();
  // The expected addresses are read from the same settings the program has, so the test checks
  // which row leads where and not the addresses themselves.
  const struct {
    const char* row;
    std::string url;
  } links[] = {
      {"Открытые компоненты", apiBase() + "/open-source.html"},
      {"Поддержка", Settings::get().supportLink},
      {"Бот в Telegram", Settings::get().botLink},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.row);
    opened.clear();
    ASSERT_NE(tab->row(l.row), nullptr);
    tab->row(l.row)->press();
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
    // The whole list is compared, so a row that opened its address twice would fail too.
    EXPECT_EQ(opened, std::vector<std::string>{l.url});
  }
  // rfind with position 0 looks only at the start of the text, so this asks whether the address
  // begins with the local host of the fake service.
  EXPECT_EQ(links[0].url.rfind("https://127.0.0.1", 0), 0u) << links[0].url;

  // The counter is not reset between tests, so only the increase of one is compared.
  const int before = Updater::requested();
  tab->row("Проверить обновления")->press();
  ASSERT_TRUE(waitFor([&] { return Updater::requested() == before + 1; }));
  // The handler refers to a local vector, so it is removed before the test returns.
  Binding::ensureInitialized().channel(kUrlChannel).setHandler({});
}

// Disconnected, either row switches the mode at once, both ways; the
// bypass row follows the mode.
TEST_F(AccountScreens, ModeSwitchesWithoutAskingWhileDisconnected) {
  // The VPN object outlives a test, so its state is cleared and the tunnel mode written before the
  // tab reads it.
  DesktopVpn::resetForTest();
  auto& vpn = DesktopVpn::i();
  vpn.writeMode(false);
  nav.push(std::make_unique<ProfileTab>());
  auto* tab = top<ProfileTab>();
  auto& modes = tab->modes();
  EXPECT_TRUE(modes.tunnelRow().toggle().get_active());
  EXPECT_FALSE(modes.proxyRow().toggle().get_active());
  EXPECT_FALSE(modes.appsRow().get_visible());

  modes.proxyRow().press();  // the row of the mode that is off: to it
  // Waits for the mode to be written and for the switch to be over. A press during a switch would
  // make the next step depend on timing.
  ASSERT_TRUE(waitFor([&] { return vpn.proxyMode() && !ModeRow::switching(); }));
  settle();
  // No dialog was opened: disconnected, there is no connection for the user to lose.
  EXPECT_EQ(nav.modalCount(), 0u);
  EXPECT_TRUE(modes.proxyRow().toggle().get_active());
  EXPECT_FALSE(modes.tunnelRow().toggle().get_active());
  EXPECT_TRUE(modes.appsRow().get_visible());
  // The row that appears with the proxy mode starts with an empty list, so it says that everything
  // goes through the VPN.
  EXPECT_EQ(modes.appsRow().get_accessible()->get_description(), "Все идут через VPN");
  EXPECT_GE(ModeRow::changed()(), 2);

  modes.proxyRow().press();  // the row of the mode that is on: away from it
  ASSERT_TRUE(waitFor([&] { return !vpn.proxyMode() && !ModeRow::switching(); }));
  settle();
  EXPECT_FALSE(modes.appsRow().get_visible());

  modes.tunnelRow().toggle().set_active(false);  // the switch turned off: the other mode
  ASSERT_TRUE(waitFor([&] { return vpn.proxyMode() && !ModeRow::switching(); }));
  settle();
  EXPECT_FALSE(modes.tunnelRow().toggle().get_active());
  vpn.setDirectApps({"steam", "discord"});
  // The list was changed directly on the VPN object, which the row does not watch. Moving the
  // counter by one makes the row read the list again.
  ModeRow::changed().set(ModeRow::changed()() + 1);
  EXPECT_EQ(modes.appsRow().get_accessible()->get_description(), "Напрямую: 2");
}

// The sizes tested sit on both sides of each limit: 17 bytes fit version 1 and 18 need version 2;
// 32 fit version 2 and 33 need version 3. An empty text and one that is too long both give an
// empty matrix instead of an error, so a caller has to check empty() before drawing.
TEST(QrEncoding, SmallestVersionAtLevelL) {
  // Level L holds 17 bytes in version 1 and 32 in version 2.
  EXPECT_EQ(encodeQr(std::string(17, 'a')).version(), 1);
  EXPECT_EQ(encodeQr(std::string(18, 'a')).version(), 2);
  EXPECT_EQ(encodeQr(std::string(32, 'a')).version(), 2);
  EXPECT_EQ(encodeQr(std::string(33, 'a')).version(), 3);
  EXPECT_TRUE(encodeQr("").empty());
  EXPECT_TRUE(encodeQr(std::string(4000, 'a')).empty()) << "more than any version holds";
}

}  // namespace
}  // namespace kovra::test
