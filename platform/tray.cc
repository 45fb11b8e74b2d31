/*
 * Publishes one tray icon on the session bus as an org.kde.StatusNotifierItem object, with a
 * dbusmenu menu beside it. create() looks for a watcher, exports item and menu, claims a bus name
 * and registers it, in that order, because a host may query the item as soon as it is registered.
 * Later, setImage(), setTooltip() and setVisible() change state and emit a signal, and
 * getProperty() answers with the current values. Clicks arrive through methodCall() or a menu
 * item's signal and reach the program's callbacks by way of later(). The bus handlers hold a raw
 * Impl pointer, so an icon's Impl must stay put while it is exported.
 */
#include "platform/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

#include "async/errors.h"
#include "async/gio.h"
#include "async/gobj.h"

namespace kovra {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// GDBus dispatches by this description: a method or property not listed here is refused before
// methodCall() or getProperty() is reached. A new property therefore needs both an entry here and
// a branch there.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// An empty array has no element to take its type from, so the element type is passed explicitly.
GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// gdk-pixbuf gives RGBA bytes; the item wants ARGB32 in network byte order.
GVariant* pixmapFrom(GdkPixbuf* pb) {
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  // Rows may be padded, so a row starts at y * stride and not at y * w * channels.
  int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  // The output has no padding and four bytes per pixel: in an image 22 wide, pixel x=2, y=1 starts
  // at (1 * 22 + 2) * 4 = 96. The multiplication is done in size_t to keep it out of int range.
  auto* out = static_cast<guchar*>(g_malloc(std::size_t(w) * h * 4));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* s = px + y * stride + x * channels;
      guchar* d = out + (std::size_t(y) * w + x) * 4;
      // An image without alpha has no fourth byte of its own, so it is written as fully opaque:
      // RGB 10 20 30 (hex) becomes FF 10 20 30.
      d[0] = alpha ? s[3] : 0xFF;
      d[1] = s[0];
      d[2] = s[1];
      d[3] = s[2];
    }
  }
  // The variant takes over the buffer and releases it with g_free, so out must not be freed here.
  GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE("ay"), out, std::size_t(w) * h * 4,
                                            TRUE, g_free, out);
  // The @ passes bytes in as a finished variant. Both this call and the array below absorb the
  // floating reference of what they are given, so one floating result is left for the caller to
  // sink.
  GVariant* one = g_variant_new("(ii@ay)", w, h, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

std::atomic<int> counter{0};

}  // namespace

struct TrayIcon::Impl {
  // Set by the TrayIcon constructor; null between the making of Impl and that moment, so nothing
  // may be exported earlier.
  TrayIcon* owner = nullptr;
  GObj<GDBusConnection> conn;
  std::string id, title;
  // The status last announced. Starting at Passive means that a first setVisible(false) sends
  // nothing.
  std::string status = "Passive";
  GVariant* pixmap = nullptr;  // floating-sunk, owned
  guint regId = 0;
  guint watchId = 0;
  // False until the name watch has made its first report, which describes the state at the start
  // of the watch and not a restart.
  bool watcherSeen = false;
  DbusmenuServer* server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  // Click handlers of the current menu, without gaps for separators; each menu item stores its
  // position here plus one.
  std::vector<std::function<void()>> actions;
  // Calls queued by later() hold a weak reference to this flag, which is how they notice that the
  // Impl is gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  // Each handle is checked first, because create() may give up with only some of them set. The
  // name watch and the exported object go before the rest, since their callbacks use this Impl.
  ~Impl() {
    *alive = false;
    if (watchId) g_bus_unwatch_name(watchId);
    if (regId) g_dbus_connection_unregister_object(conn.get(), regId);
    if (server) g_object_unref(server);
    if (root) g_object_unref(root);
    if (pixmap) g_variant_unref(pixmap);
  }

  void emit(const char* signal, GVariant* params = nullptr) {
    g_dbus_connection_emit_signal(conn.get(), nullptr, kItemPath, kItemInterface, signal, params,
                                  nullptr);
  }

  // Runs `fn` from a fresh main-loop iteration: a handler may well dispose
  // of the icon (the menu's quit item does), which must not happen inside
  // GDBus's or dbusmenu's own dispatch.
  void later(std::function<void()> fn) {
    // Owns the function, so it stays valid while it runs even if it destroys the icon and this
    // Impl with it.
    struct Call {
      std::weak_ptr<bool> alive;
      std::function<void()> fn;
    };
    auto* c = new Call{alive, std::move(fn)};
    // One-shot: the source removes itself after the first run, and the destroy notifier then
    // deletes the Call, also when the call was skipped. Default priority keeps a click from
    // waiting behind ordinary idle work.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Call*>(p);
          if (auto a = c->alive.lock(); a && *a && c->fn) c->fn();
          return G_SOURCE_REMOVE;
        },
        c, [](gpointer p) { delete static_cast<Call*>(p); });
  }

  // Sent without a callback: the reply and any error are ignored. Used when a watcher comes back;
  // the first registration in create() waits for its answer instead.
  void registerWithWatcher() {
    g_dbus_connection_call(conn.get(), kWatcherName, "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", owner->busName_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Every method gets an empty reply, handled or not, so that the host's call does not wait for a
  // timeout. The raw self captured below is covered by the alive check in later().
  static void methodCall(GDBusConnection*, const char*, const char*, const char*,
                         const char* method, GVariant*, GDBusMethodInvocation* inv,
                         gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_str_equal(method, "Activate")) {
      self->later([self] {
        if (self->owner->activate_) self->owner->activate_();
      });
    }
    // ContextMenu: hosts show our dbusmenu themselves. SecondaryActivate
    // (middle click) and Scroll mean nothing to us.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  static GVariant* getProperty(GDBusConnection*, const char*, const char*, const char*,
                               const char* prop, GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->id.c_str());
    if (p == "Title") return g_variant_new_string(self->title.c_str());
    if (p == "Status") return g_variant_new_string(self->status.c_str());
    if (p == "WindowId") return g_variant_new_int32(0);
    // GDBus consumes one reference to the returned value. The stored pixmap is no longer floating,
    // so it needs an extra reference, or the first read would use up ours.
    if (p == "IconPixmap") return self->pixmap ? g_variant_ref(self->pixmap) : emptyPixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return emptyPixmaps();
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), self->owner->tooltip_.c_str(), "");
    }
    // False tells the host that a primary click should call Activate and not simply open the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon names and the movie: unused
  }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

// Runs before impl_ is destroyed, so the connection is still there for the call. The reply is not
// awaited.
TrayIcon::~TrayIcon() {
  if (!impl_->conn) return;
  // Dropping the name is what tells the watcher the item is gone.
  g_dbus_connection_call(impl_->conn.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ReleaseName",
                         g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         -1, nullptr, nullptr, nullptr);
}

// Any co_return nullptr after the icon exists destroys it, and the destructors undo whatever was
// set up by then.
Task<std::unique_ptr<TrayIcon>> TrayIcon::create(std::string id, std::string title,
                                                 Cancel cancel) {
  GObj<GDBusConnection> conn;
  try {
    conn = GObj<GDBusConnection>::adopt(co_await gioCall<GDBusConnection*>(
        cancel,
        [](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
          g_bus_get(G_BUS_TYPE_SESSION, c, cb, ud);
        },
        [](GObject*, GAsyncResult* res, GError** e) { return g_bus_get_finish(res, e); }));
  } catch (const GioError& e) {
    g_debug("tray: no session bus: %s", e.what());
    co_return nullptr;
  }

  // Wraps a D-Bus call as an awaitable with a 5000 ms limit. The returned variant is owned by the
  // caller, which is why each result below is unreferenced.
  auto call = [&](const char* dest, const char* path, const char* iface, const char* method,
                  GVariant* params) {
    GDBusConnection* c = conn.get();
    return gioCall<GVariant*>(
        cancel,
        [=](GCancellable* cc, GAsyncReadyCallback cb, gpointer ud) {
          g_dbus_connection_call(c, dest, path, iface, method, params, nullptr,
                                 G_DBUS_CALL_FLAGS_NONE, 5000, cc, cb, ud);
        },
        [](GObject* src, GAsyncResult* res, GError** e) {
          return g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, e);
        });
  };

  try {
    GVariant* r = co_await call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameHasOwner",
                                g_variant_new("(s)", kWatcherName));
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    if (!has) {
      g_debug("tray: no %s on the session bus, running without a tray", kWatcherName);
      co_return nullptr;
    }
  } catch (const GioError& e) {
    g_debug("tray: cannot ask the bus for a watcher: %s", e.what());
    co_return nullptr;
  }

  auto impl = std::make_unique<Impl>();
  impl->conn = conn;
  impl->id = id;
  impl->title = title;
  // The constructor is private, so std::make_unique cannot be used.
  std::unique_ptr<TrayIcon> icon(new TrayIcon(std::move(impl)));
  Impl* im = icon->impl_.get();
  // The process id separates programs and the counter separates icons within one: process 4242
  // gets ...-4242-1, then ...-4242-2.
  icon->busName_ =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);

  // Parsed once and kept for the life of the process, as every icon exports the same interface.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {&Impl::methodCall, &Impl::getProperty, nullptr, {}};
  GError* err = nullptr;
  im->regId = g_dbus_connection_register_object(conn.get(), kItemPath, node->interfaces[0],
                                                &vtable, im, nullptr, &err);
  if (!im->regId) {
    g_debug("tray: cannot export the item: %s", err->message);
    g_error_free(err);
    co_return nullptr;
  }

  // Our own reference to the root is kept because setMenu() edits its children later; the server
  // is set up once and keeps the same root.
  im->root = dbusmenu_menuitem_new();
  im->server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(im->server, im->root);

  try {
    // The name is claimed before it is registered, since the watcher is told nothing but this name
    // and hosts look the item up by it.
    GVariant* r = co_await call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "RequestName",
                                g_variant_new("(su)", icon->busName_.c_str(), 4u /* no queue */));
    g_variant_unref(r);
    r = co_await call(kWatcherName, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                      "RegisterStatusNotifierItem", g_variant_new("(s)", icon->busName_.c_str()));
    g_variant_unref(r);
  } catch (const GioError& e) {
    g_debug("tray: the watcher refused the item: %s", e.what());
    co_return nullptr;
  }

  // A watcher that comes back (panel restart) has forgotten us.
  im->watchId = g_bus_watch_name_on_connection(
      conn.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // If the watcher is running, the first report finds watcherSeen false and does nothing, as
        // create() has just registered. A later appearance finds it true and registers again. If
        // the first report is that the name has vanished, the next appearance already counts as a
        // return.
        if (self->watcherSeen) self->registerWithWatcher();
        self->watcherSeen = true;
      },
      [](GDBusConnection*, const char*, gpointer data) {
        static_cast<Impl*>(data)->watcherSeen = true;
      },
      im, nullptr);
  co_return icon;
}

bool TrayIcon::setImage(const std::string& path) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &err);
  if (!pb) {
    g_debug("tray: cannot read the icon %s: %s", path.c_str(), err->message);
    g_error_free(err);
    return false;
  }
  // The old image is released only after the new file has loaded. A property reply still using it
  // has its own reference.
  if (impl_->pixmap) g_variant_unref(impl_->pixmap);
  impl_->pixmap = g_variant_ref_sink(pixmapFrom(pb));
  g_object_unref(pb);
  impl_->emit("NewIcon");
  return true;
}

void TrayIcon::setTooltip(const std::string& text) {
  // The signal carries no text; hosts read ToolTip again, so tooltip_ must be updated before it is
  // emitted.
  if (text == tooltip_) return;
  tooltip_ = text;
  impl_->emit("NewToolTip");
}

void TrayIcon::setMenu(std::vector<MenuItem> items) {
  Impl* im = impl_.get();
  // Deleting a child changes the root's own list, so the loop walks a copy.
  GList* old = g_list_copy(dbusmenu_menuitem_get_children(im->root));
  for (GList* l = old; l; l = l->next) {
    dbusmenu_menuitem_child_delete(im->root, DBUSMENU_MENUITEM(l->data));
  }
  g_list_free(old);
  im->actions.clear();
  for (auto& it : items) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    if (it.separator) {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE,
                                     "separator");
    } else {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, it.label.c_str());
      im->actions.push_back(std::move(it.onClick));
      // For the items Open, divider, Quit the actions are Open and Quit, stored as 1 and 2. Data
      // that was never set reads back as 0.
      auto* index = GSIZE_TO_POINTER(im->actions.size());  // 1-based, 0 is "none"
      g_object_set_data(G_OBJECT(mi), "kovra-action", index);
      // "item-activated" is emitted for the "clicked" event only; hover and
      // open/close events never reach us.
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         auto n = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(mi), "kovra-action"));
                         if (n == 0 || n > self->actions.size()) return;
                         // Copied out of the vector, so the queued call survives a setMenu() that
                         // clears the actions before it runs.
                         auto fn = self->actions[n - 1];
                         if (fn) self->later(std::move(fn));
                       }),
                       im);
    }
    dbusmenu_menuitem_child_append(im->root, mi);
    g_object_unref(mi);
  }
}

void TrayIcon::setVisible(bool visible) {
  visible_ = visible;
  std::string status = visible ? "Active" : "Passive";
  // Repeating a state emits nothing.
  if (status == impl_->status) return;
  impl_->status = status;
  impl_->emit("NewStatus", g_variant_new("(s)", status.c_str()));
}

}  // namespace kovra
