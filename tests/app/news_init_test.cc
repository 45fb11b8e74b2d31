// News::init and desktop notifications against a stand-in notification
// server on a private session bus.
#include <gtest/gtest.h>

#include <stdexcept>

#include "async/loop.h"
#include "platform/notifications.h"
#include "state/news.h"
#include "notification_server.h"
#include "test_support.h"

namespace kovra {
namespace {

TEST(NewsInit, PreparesNotificationsOnceWithTheOpenAction) {
  test::PrivateBus bus;
  News::resetForTest();
  runSync(News::init());
  EXPECT_TRUE(News::initialised());
  EXPECT_TRUE(Notifications::initialised());
  runSync(News::init());  // a second call changes nothing

  test::NotificationServer server;
  News::show("Новое", "Текст новости");
  auto shown = server.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Новое");
  EXPECT_EQ(shown[0].body, "Текст новости");
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "Открыть"}));

  Notifications::withdrawAll();
  EXPECT_EQ(server.closed(), 1);
  EXPECT_EQ(Notifications::shownCount(), 0u);
  News::resetForTest();
}

TEST(NewsInit, ShowWithoutANotificationServerFailsQuietly) {
  test::PrivateBus bus;
  News::resetForTest();
  runSync(News::init());

  // Nobody owns the notification name on this bus: the platform layer says
  // so, the news feed only logs it, and the call comes back at once.
  EXPECT_THROW(Notifications::show(1, "Новое", "никто не покажет"), std::runtime_error);
  EXPECT_NO_THROW(News::show("Новое", "никто не покажет"));

  // The failures left nothing broken: once a server appears, news reach it.
  {
    test::NotificationServer server;
    News::show("Позже", "теперь есть кому показать");
    auto shown = server.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "Позже");
  }

  // Before init (or after a reset) a notification is not even attempted.
  News::resetForTest();
  test::NotificationServer server;
  EXPECT_THROW(Notifications::show(2, "Новое", "not initialised"), std::runtime_error);
  EXPECT_NO_THROW(News::show("Новое", "not initialised"));
  EXPECT_TRUE(server.shown().empty());
}

}  // namespace
}  // namespace kovra
