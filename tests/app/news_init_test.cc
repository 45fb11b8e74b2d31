// News::init and desktop notifications against a stand-in notification
// server on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "async/loop.h"
#include "platform/notifications.h"
#include "state/news.h"
#include "test_support.h"

namespace kovra {
namespace {

using test::waitFor;

// org.freedesktop.Notifications as far as libnotify needs it; records what
// it is asked to show and to close.
class NotificationServer {
 public:
  struct Shown {
    std::string summary, body;
    std::vector<std::string> actions;
  };

  NotificationServer() {
    conn_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const char* xml = R"(<node><interface name="org.freedesktop.Notifications">
      <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
        <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
        <arg type="u" direction="out"/></method>
      <method name="CloseNotification"><arg type="u" direction="in"/></method>
      <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
        <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
      </interface></node>)";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vt = {&NotificationServer::call, nullptr, nullptr, {}};
    reg_ = g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications",
                                             node_->interfaces[0], &vt, this, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
  ~NotificationServer() {
    g_dbus_connection_unregister_object(conn_, reg_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    g_dbus_node_info_unref(node_);
  }

  std::vector<Shown> shown;
  int closed = 0;

 private:
  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    std::string m = method;
    if (m == "Notify") {
      const char *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body,
                    &actions, nullptr, nullptr);
      Shown s{summary, body, {}};
      const char* a;
      while (g_variant_iter_next(actions, "&s", &a)) s.actions.push_back(a);
      g_variant_iter_free(actions);
      self->shown.push_back(s);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", guint(self->shown.size())));
    } else if (m == "CloseNotification") {
      self->closed++;
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "GetCapabilities") {
      const char* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "stand-in", "kovra", "1", "1.2"));
    }
  }
  GDBusConnection* conn_;
  GDBusNodeInfo* node_;
  guint reg_;
};

// libnotify's calls are synchronous D-Bus calls; the stand-in server answers
// from this thread's main loop, so the call runs on a helper thread while
// the test keeps the loop running.
template <class F>
void onLoop(F f) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    f();
    done = true;
  });
  waitFor([&] { return done.load(); });
  worker.join();
}

TEST(NewsInit, PreparesNotificationsOnceWithTheOpenAction) {
  test::PrivateBus bus;
  News::resetForTest();
  runSync(News::init());
  EXPECT_TRUE(News::initialised());
  EXPECT_TRUE(Notifications::initialised());
  runSync(News::init());  // a second call changes nothing

  NotificationServer server;
  onLoop([] { News::show("Новое", "Текст новости"); });
  ASSERT_EQ(server.shown.size(), 1u);
  EXPECT_EQ(server.shown[0].summary, "Новое");
  EXPECT_EQ(server.shown[0].body, "Текст новости");
  EXPECT_EQ(server.shown[0].actions, (std::vector<std::string>{"default", "Открыть"}));

  onLoop([] { Notifications::withdrawAll(); });
  EXPECT_EQ(server.closed, 1);
  EXPECT_EQ(Notifications::shownCount(), 0u);
  News::resetForTest();
}

TEST(NewsInit, ShowWithoutANotificationServerFailsQuietly) {
  test::PrivateBus bus;
  News::resetForTest();
  runSync(News::init());
  News::show("Новое", "никто не покажет");  // no server on this bus: ignored
  News::resetForTest();
  News::show("Новое", "not initialised");  // ignored too
  SUCCEED();
}

}  // namespace
}  // namespace kovra
