/*
 * Serves org.freedesktop.Notifications from a thread of its own and keeps a record of the calls
 * for the test to read. The constructor starts run() and waits until it has either taken the bus
 * name or stored an error, which the constructor then throws. After that the GLib loop hands
 * incoming calls to record(), which writes under m_ what shown() and closed() copy out on the
 * test's thread. The destructor ends the loop and joins the thread.
 */
#include "notification_server.h"

#include <gio/gio.h>

#include <stdexcept>

namespace kovra::test {

namespace {

// GDBus checks incoming calls against this description and turns away unknown methods and wrong
// argument types itself, so record() can unpack its parameters without checking them.
const char* const kInterface = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  </interface></node>)";

}  // namespace

NotificationServer::NotificationServer() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) throw std::runtime_error("stand-in notification server: no session bus");
  loop_ = g_main_loop_new(g_main_context_new(), FALSE);
  g_main_context_unref(g_main_loop_get_context(loop_));  // the loop holds it
  thread_ = std::thread([this, a = std::string(address)] { run(a); });
  std::unique_lock<std::mutex> l(m_);
  cv_.wait(l, [this] { return ready_; });
  // A throwing constructor gets no destructor call, so the thread is joined and the loop released
  // here; destroying a joinable std::thread would end the process.
  if (!error_.empty()) {
    l.unlock();
    thread_.join();
    g_main_loop_unref(loop_);
    throw std::runtime_error("stand-in notification server: " + error_);
  }
}

NotificationServer::~NotificationServer() {
  // The thread may not have entered the loop yet, and a quit before the run
  // would be lost: the loop itself quits, from a source on its context.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(quit, [](gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop_, nullptr);
  g_source_attach(quit, g_main_loop_get_context(loop_));
  g_source_unref(quit);
  // The loop may be released only after the join, as run() uses its context to the last line.
  thread_.join();
  g_main_loop_unref(loop_);
}

std::vector<NotificationServer::Shown> NotificationServer::shown() {
  std::lock_guard<std::mutex> l(m_);
  return shown_;
}

int NotificationServer::closed() {
  std::lock_guard<std::mutex> l(m_);
  return closed_;
}

void NotificationServer::run(std::string address) {
  GMainContext* ctx = g_main_loop_get_context(loop_);
  // GDBus delivers calls to the context that is the thread's default when the object is
  // registered, so this has to come before the registration below.
  g_main_context_push_thread_default(ctx);
  auto fail = [&](GError* err) {
    std::lock_guard<std::mutex> l(m_);
    error_ = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    ready_ = true;
    cv_.notify_all();
  };

  GError* err = nullptr;
  // A connection of its own, not the process's shared one, so closing it at the end leaves other
  // users of the bus alone.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  GDBusNodeInfo* node = conn ? g_dbus_node_info_new_for_xml(kInterface, nullptr) : nullptr;
  guint reg = 0;
  if (conn) {
    static const GDBusInterfaceVTable vt = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method,
           GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
          static_cast<NotificationServer*>(self)->record(method, params, inv);
        },
        nullptr, nullptr, {}};
    // The object is there before the name is asked for, so a client that sees the name owned can
    // already call it; calls that arrive early wait for the loop.
    reg = g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications",
                                            node->interfaces[0], &vt, this, nullptr, &err);
  }
  GVariant* r = nullptr;
  if (reg) {
    // 4: DO_NOT_QUEUE. 1 in the reply: now the primary owner.
    r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "RequestName",
                                    g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  }
  guint32 owner = 0;
  if (r) {
    g_variant_get(r, "(u)", &owner);
    g_variant_unref(r);
  }
  if (owner == 1) {
    {
      std::lock_guard<std::mutex> l(m_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
  } else if (r || !err) {
    // An answer other than 1, such as 3 when another process holds the name, comes with no GError,
    // so the message is written here.
    std::lock_guard<std::mutex> l(m_);
    error_ = "org.freedesktop.Notifications is owned by someone else";
    ready_ = true;
    cv_.notify_all();
  } else {
    fail(err);
  }

  if (reg) g_dbus_connection_unregister_object(conn, reg);
  if (conn) {
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
  }
  if (node) g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(ctx);
}

void NotificationServer::record(const std::string& m, void* p, void* i) {
  auto* params = static_cast<GVariant*>(p);
  auto* inv = static_cast<GDBusMethodInvocation*>(i);
  std::lock_guard<std::mutex> l(m_);
  if (m == "Notify") {
    const char *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    guint replaces = 0;
    // The & strings point into params and are copied by Shown; null skips the application name,
    // icon, hints and timeout. The actions iterator is ours to free.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", nullptr, &replaces, nullptr, &summary, &body,
                  &actions, nullptr, nullptr);
    Shown s{summary, body, {}, replaces};
    const char* a;
    while (g_variant_iter_next(actions, "&s", &a)) s.actions.push_back(a);
    g_variant_iter_free(actions);
    shown_.push_back(std::move(s));
    // A replaced bubble keeps its id, as a desktop's server does.
    const guint id = replaces ? replaces : guint(++issued_);
    // Two new bubbles get 1 and 2; a later one replacing 1 gets 1 again and the counter stays at
    // 2, while shown_ grows to three entries.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
  } else if (m == "CloseNotification") {
    closed_++;
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else if (m == "GetCapabilities") {
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "stand-in", "kovra", "1", "1.2"));
  }
}

}  // namespace kovra::test
