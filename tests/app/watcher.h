// A stand-in StatusNotifierWatcher on its own connection to the test's
// session bus, and a reader of a tray item's properties as a panel would
// read them.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace kovra::test {

// A method call answered by this very process must not block the main loop
// that answers it: call asynchronously and wait with the loop running.
inline GVariant* callAndWait(GDBusConnection* conn, const char* dest, const char* path,
                             const char* iface, const char* method, GVariant* params) {
  // The callback writes here through a pointer. A failed call leaves value null, so done is a
  // separate flag: the wait ends on failure as well as on success.
  struct Result {
    GVariant* value = nullptr;
    bool done = false;
  } result;
  // The timeout is in milliseconds. A floating params value is consumed by the call, and a
  // non-null reply belongs to the caller, who must unref it.
  g_dbus_connection_call(
      conn, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        r->done = true;
      },
      &result);
  waitFor([&] { return result.done; });
  return result.value;
}

// Plays both sides of a panel: it owns the watcher name, so tray items register with it, and it
// then calls those items by the names it recorded. Item calls go through callAndWait() because the
// item lives in this same process.
class Watcher {
 public:
  Watcher() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // A private connection, not GLib's shared one, gives the watcher its own unique name, as a
    // separate panel process would have. The message-bus flag makes GLib say Hello to the daemon.
    conn_ = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
      </interface></node>)";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vt = {&Watcher::call, nullptr, nullptr, {}};
    // The object is exported before the name is requested, so whoever sees the name appear finds
    // the object in place.
    reg_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node_->interfaces[0],
                                             &vt, this, nullptr, nullptr);
    // A blocking call is fine here, because the bus daemon answers it and not this process's main
    // loop.
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
  ~Watcher() {
    // Unregistered while the connection is still there; closing the connection then makes the
    // daemon release the watcher name.
    g_dbus_connection_unregister_object(conn_, reg_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    g_dbus_node_info_unref(node_);
  }

  const std::vector<std::string>& items() const { return items_; }

  // Also answered by the daemon, hence synchronous. A failed call reads as no owner.
  bool hasOwner(const std::string& name) {
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", name.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    return has;
  }

  // Get wraps its answer in a tuple holding one variant; this returns the unwrapped value. The
  // caller owns it and must unref it, and null means that the read failed.
  GVariant* property(const std::string& item, const char* name) {
    GVariant* r = callAndWait(conn_, item.c_str(), "/StatusNotifierItem",
                              "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }

  // The tooltip's title, "" when unreadable.
  std::string tooltip(const std::string& item) {
    GVariant* v = property(item, "ToolTip");
    if (!v) return "";
    const char* title = nullptr;
    // ToolTip is a tuple of icon name, pixmaps, title and text, so index 2 is the title. The "&s"
    // format borrows the string from v, which is why it is copied before the unref.
    g_variant_get_child(v, 2, "&s", &title);
    std::string out = title ? title : "";
    g_variant_unref(v);
    return out;
  }

  std::string status(const std::string& item) {
    GVariant* v = property(item, "Status");
    if (!v) return "";
    std::string out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
  }

  // Returns once the item has replied or the call has failed. What the item does in response may
  // come later, so tests wait for the effect.
  void activate(const std::string& item) {
    GVariant* r = callAndWait(conn_, item.c_str(), "/StatusNotifierItem",
                              "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
    if (r) g_variant_unref(r);
  }

  struct MenuEntry {
    // Assigned by the item's own menu; click() needs it, not the position in the list.
    int id;
    std::string label;
    std::string type;
  };
  // The item's menu as a panel reads it (com.canonical.dbusmenu GetLayout).
  std::vector<MenuEntry> menu(const std::string& item) {
    std::vector<MenuEntry> out;
    const char* none[] = {nullptr};
    // Parent 0 is the root, depth -1 means the whole tree, and an empty list of names asks for all
    // properties.
    GVariant* r = callAndWait(conn_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii^as)", 0, -1, none));
    if (!r) return out;
    // The reply holds a revision and then the root node; the node holds its id, its properties and
    // its children.
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry e{};
      GVariant* props = nullptr;
      // Children arrive boxed in variants, so each was unwrapped first. The "@" gives a new
      // reference to the properties, released below; the grandchildren are skipped.
      g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, nullptr);
      const char* s = nullptr;
      // A property that is absent leaves its field empty. A separator, for example, is recognised
      // by its type and not by its label.
      if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
      if (g_variant_lookup(props, "type", "&s", &s)) e.type = s;
      out.push_back(e);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }

  // The menu once it has `count` entries: an item registers with the
  // watcher before its menu is filled (a panel reads it again when the
  // layout changes). What it has at the deadline otherwise.
  std::vector<MenuEntry> menuWith(const std::string& item, std::size_t count) {
    std::vector<MenuEntry> out;
    // Each poll replaces the whole list, so on a timeout the caller gets the latest reading and
    // can report its size.
    waitFor([&] {
      out = menu(item);
      return out.size() == count;
    });
    return out;
  }

  // Sends the event a panel sends for a click. Like activate(), it does not wait for the
  // consequences.
  void click(const std::string& item, int id) {
    GVariant* r = callAndWait(conn_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
  }

  GDBusConnection* connection() const { return conn_; }

 private:
  static void call(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item may register with an object path instead of a bus name. A leading slash marks a
    // path, and the sender's unique name is kept then: "/Item" sent by ":1.5" is stored as ":1.5".
    self->items_.push_back(service[0] == '/' ? sender : service);
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint reg_ = 0;
  // In order of registration. Entries are not removed when an item leaves the bus, so hasOwner()
  // is the way to see that it has gone.
  std::vector<std::string> items_;
};

}  // namespace kovra::test
