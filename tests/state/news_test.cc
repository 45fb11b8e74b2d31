// The news feed against the fake service, with desktop notifications going
// to a stand-in notification server on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "notification_server.h"
#include "store_fixture.h"

namespace kovra::test {
namespace {

using J = nlohmann::ordered_json;

// Items differ in id, title and body but share one created_at, so item(7) can be told from item(8)
// by its number and not by its date.
J item(int id) {
  return {{"id", id}, {"title", "Новость " + std::to_string(id)}, {"body", "Текст " + std::to_string(id)},
          {"created_at", "2024-05-01 10:00:00"}};
}

// `unread` is sent as given, not counted from `ids`, so a test can tell the service's number from
// one worked out locally. Without lastRead the key is absent rather than null.
std::string feed(std::vector<int> ids, int unread, std::optional<int> lastRead = std::nullopt) {
  J items = J::array();
  for (int id : ids) items.push_back(item(id));
  J reply = {{"items", items}, {"unread", unread}};
  if (lastRead) reply["last_read_id"] = *lastRead;
  return reply.dump();
}

class NewsTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so News::init starts with the world reset and the
  // notification server in place.
  NewsTest() { runSync(News::init()); }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& s : server.shown()) out.push_back(s.summary);
    return out;
  }
  std::optional<std::int64_t> lastShown() { return Prefs::i().getInt("news_last_shown"); }
  News::Items poll(bool notifyNew) { return runSync(News::refresh(notifyNew)); }

  // Declared before the server because `true` sets up the session bus that the server works on.
  // Destruction runs in reverse, so the server goes first.
  StoreWorld w{true};
  NotificationServer server;
};

TEST_F(NewsTest, FirstPollOnlyLearnsWhereTheFeedStands) {
  w.scriptNews(feed({7, 6, 5}, 3));
  auto items = poll(true);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["title"], "Новость 7");
  EXPECT_EQ(News::unread().value(), 3);
  EXPECT_TRUE(titles().empty());
  // With no stored id the poll shows nothing and takes the highest id, 7, as the mark for the next
  // one.
  EXPECT_EQ(lastShown(), 7);

  // Newer items notify once each, oldest first; those read elsewhere never.
  w.scriptNews(feed({10, 9, 8, 7}, 2, 8));
  // Above the mark 7 stand 10, 9 and 8. last_read_id 8 takes out 8, and the remaining two are
  // shown in reverse feed order: 9, then 10.
  poll(true);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Новость 9", "Новость 10"}));
  EXPECT_EQ(server.shown()[0].body, "Текст 9");
  // Each is a bubble of its own: none replaces another.
  EXPECT_EQ(server.shown()[0].replaces, 0u);
  EXPECT_EQ(server.shown()[1].replaces, 0u);
  EXPECT_EQ(lastShown(), 10);
  // The same reply again: nothing lies above the stored 10.
  poll(true);
  EXPECT_EQ(titles().size(), 2u);

  // Three in one poll are three bubbles, in the same second.
  w.scriptNews(feed({13, 12, 11, 10}, 3));
  poll(true);
  ASSERT_EQ(titles().size(), 5u);
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(server.shown()[i].replaces, 0u) << i;
  EXPECT_EQ(titles().back(), "Новость 13");

  // Items deleted on the service: nothing is stored, nothing notifies.
  w.scriptNews(feed({6, 5}, 0));
  // The highest id is now 6. If the mark fell from 13 to 6, the return of items 7 to 13 would
  // notify again.
  poll(true);
  EXPECT_EQ(lastShown(), 13);
  EXPECT_EQ(titles().size(), 5u);
  EXPECT_EQ(News::unread().value(), 0);
}

TEST_F(NewsTest, PollWithoutNotifyingNeverNotifiesNorRemembers) {
  // A stored 1 makes both 2 and 3 new, so the silence below comes from the flag and not from the
  // first-poll rule.
  Prefs::i().setInt("news_last_shown", 1);
  w.scriptNews(feed({3, 2}, 2));
  EXPECT_EQ(poll(false).size(), 2u);
  EXPECT_EQ(News::unread().value(), 2);
  EXPECT_TRUE(titles().empty());
  EXPECT_EQ(lastShown(), 1);
}

TEST_F(NewsTest, FailedPollsChangeNothing) {
  // Starting from 4 shows whether a bad reply, with its 9, or a reset to 0 got through.
  News::unread().set(4);
  const char* bad[] = {R"({"items": [{"title": "без номера"}], "unread": 9})", R"({"items": 5, "unread": 9})",
                       R"([1, 2])"};
  for (const char* body : bad) {
    w.scriptNews(body);
    EXPECT_TRUE(poll(true).empty()) << body;
  }
  w.fake->setReply("GET", "/api/web/news", FakeReply::json(500, R"({"error": "down"})"));
  EXPECT_TRUE(poll(true).empty());
  EXPECT_EQ(News::unread().value(), 4);
  // Still no mark, so the next good poll counts as the first.
  EXPECT_FALSE(lastShown());
  EXPECT_TRUE(titles().empty());
}

TEST_F(NewsTest, StartPollsEveryFiveMinutesUntilStopped) {
  w.scriptNews(feed({2, 1}, 1));
  runSync(News::start());
  EXPECT_TRUE(News::polling());
  EXPECT_EQ(w.fake->count("/api/web/news"), 1u);
  EXPECT_TRUE(titles().empty());
  runSync(News::start());  // one timer only
  // Counted after the second start, so the checks below hold whether or not that start polled.
  const auto polls = w.fake->count("/api/web/news");

  w.scriptNews(feed({3, 2, 1}, 2));
  w.clock.clock.advance(News::kPollEvery - Ms(1000));
  w.settle();
  EXPECT_EQ(w.fake->count("/api/web/news"), polls);
  w.clock.clock.advance(Ms(1000));
  EXPECT_TRUE(waitFor([&] { return titles().size() == 1 && News::running() == 0; }));
  EXPECT_EQ(titles(), std::vector<std::string>{"Новость 3"});
  EXPECT_EQ(News::unread().value(), 2);
  // Two timers would have made this polls + 2.
  EXPECT_EQ(w.fake->count("/api/web/news"), polls + 1);

  w.clock.clock.advance(News::kPollEvery);
  EXPECT_TRUE(waitFor([&] { return w.fake->count("/api/web/news") == polls + 2 && News::running() == 0; }));
  EXPECT_EQ(titles().size(), 1u);

  News::stop();
  EXPECT_FALSE(News::polling());
  EXPECT_EQ(News::unread().value(), 0);
  w.clock.clock.advance(News::kPollEvery * 2);
  w.settle();
  EXPECT_EQ(w.fake->count("/api/web/news"), polls + 2);
}

// Sign-out while the first poll of the session is still on its way: the
// feed of that session must not start polling afterwards.
TEST_F(NewsTest, StopDuringTheFirstPollLeavesTheFeedStopped) {
  FakeReply slow = FakeReply::json(200, feed({2, 1}, 1));
  slow.delay = std::chrono::milliseconds(200);
  w.fake->setReply("GET", "/api/web/news", slow);
  bool done = false;
  // The flag is a parameter, so the coroutine's frame keeps the reference; a capture would live in
  // the lambda object.
  auto start = [](bool& flag) -> Task<void> {
    co_await News::start();
    flag = true;
  };
  detach(start(done));
  // The request must have reached the service, or stop() would come before the poll rather than
  // during it.
  ASSERT_TRUE(waitFor([&] { return w.fake->count("/api/web/news") == 1; }));
  News::stop();
  // start() has to run to its end first; until then polling could be off simply because it had not
  // begun.
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_FALSE(News::polling());
  EXPECT_EQ(News::unread().value(), 0);
}

TEST_F(NewsTest, MarkReadClearsTheBadgeAndWithdraws) {
  Prefs::i().setInt("news_last_shown", 1);
  w.scriptNews(feed({2, 1}, 1));
  poll(true);
  ASSERT_EQ(titles().size(), 1u);
  ASSERT_EQ(News::unread().value(), 1);

  // The reply's 3 differs from the immediate 0, so the two steps can be told apart.
  FakeReply slow = FakeReply::json(200, R"({"unread": 3})");
  slow.delay = std::chrono::milliseconds(200);
  w.fake->setReply("POST", "/api/web/news/read", slow);
  bool done = false;
  auto mark = [](bool& flag) -> Task<void> {
    co_await News::markRead(2);
    flag = true;
  };
  detach(mark(done));
  // The badge clears while the request runs.
  EXPECT_EQ(News::unread().value(), 0);
  EXPECT_EQ(server.closed(), 1);
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_EQ(News::unread().value(), 3);
  auto reqs = w.fake->requests();
  ASSERT_EQ(J::parse(reqs.back().body), J({{"last_id", 2}}));

  w.fake->setReply("POST", "/api/web/news/read", FakeReply::json(500, R"({"error": "down"})"));
  runSync(News::markRead(2));
  // The badge went from 3 to 0 when the call began, and the failed request does not bring the 3
  // back.
  EXPECT_EQ(News::unread().value(), 0);
}

TEST_F(NewsTest, StoreStartsAndStopsTheFeed) {
  w.scriptAccount(w.link());
  w.scriptServers({"A"});
  w.scriptNews(feed({5}, 1));
  runSync(w.store().start());
  w.settle();
  EXPECT_TRUE(waitFor([] { return News::polling(); }));
  EXPECT_EQ(News::unread().value(), 1);
  w.store().spawn(w.store().logout(), "logout");
  w.settle();
  EXPECT_FALSE(News::polling());
  EXPECT_EQ(News::unread().value(), 0);
  // The last-shown id survives sign-out.
  EXPECT_EQ(lastShown(), 5);
}

}  // namespace
}  // namespace kovra::test
