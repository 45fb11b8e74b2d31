/*
 * Works out whether the desktop prefers dark and reports each later change through one callback.
 * The constructor takes a first value from GSettings or, failing that, from GTK, then asks the
 * settings portal over D-Bus without waiting for the reply. If the portal gives a usable value,
 * onRead drops the fallback's handlers and subscribes to the portal's own signal. After the
 * constructor, values from all sources pass through update, which filters out repeats.
 */
#include "ui/toolkit/brightness.h"

#include <gio/gio.h>
#include <gtkmm/settings.h>

namespace kovra {

namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "color-scheme";

// g_settings_new aborts the program when the schema is not installed, and so does reading a key
// the schema lacks, so both are checked first. The caller owns the returned object; null means
// this source is not available.
GSettings* gnomeSettings() {
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  if (!src) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(src, kSchema, TRUE);
  if (!schema) return nullptr;
  bool hasKey = g_settings_schema_has_key(schema, kKey);
  g_settings_schema_unref(schema);
  return hasKey ? g_settings_new(kSchema) : nullptr;
}

bool keyDark(GSettings* s) {
  gchar* v = g_settings_get_string(s, kKey);
  bool dark = g_strcmp0(v, "prefer-dark") == 0;
  g_free(v);
  return dark;
}

// Portal values come wrapped in one or two variants, depending on whether
// Read or ReadOne answered.
GVariant* unwrap(GVariant* v) {
  GVariant* cur = g_variant_ref(v);
  while (g_variant_is_of_type(cur, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(cur);
    g_variant_unref(cur);
    cur = inner;
  }
  return cur;
}

}  // namespace

struct Brightness::Impl {
  Brightness* owner;
  GDBusConnection* bus = nullptr;
  GCancellable* cancel = g_cancellable_new();
  guint portalSignal = 0;
  GSettings* gnome = nullptr;
  gulong gnomeHandler = 0;
  sigc::connection gtkConn;

  ~Impl() {
    // Cancelling comes first: a Read still under way then ends with an error, and onRead returns
    // before it touches this object.
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (portalSignal) g_dbus_connection_signal_unsubscribe(bus, portalSignal);
    if (bus) g_object_unref(bus);
    if (gnome) {
      g_signal_handler_disconnect(gnome, gnomeHandler);
      g_object_unref(gnome);
    }
    gtkConn.disconnect();
  }

  void fromPortal(GVariant* value) {
    GVariant* v = unwrap(value);
    // A value of another type is ignored and leaves source_ as it was, which onRead relies on. Of
    // the numbers only 1 means dark; 0 and 2 both give light.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
      owner->update(g_variant_get_uint32(v) == 1, Source::Portal);
    }
    g_variant_unref(v);
  }

  static void onRead(GObject* src, GAsyncResult* res, gpointer data) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
    if (!reply) {
      // Cancelling is part of normal destruction and is not logged. After any other failure the
      // fallback source simply stays in charge.
      if (!g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_debug("no settings portal: %s", err->message);
      }
      g_error_free(err);
      return;
    }
    // Used only after a successful reply, since after a cancelled call the object may already be
    // gone.
    auto* self = static_cast<Impl*>(data);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    self->fromPortal(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    // Still another source means the reply held no usable number, so the fallback keeps its
    // handlers.
    if (self->owner->source_ != Source::Portal) return;
    // The portal answers: from now on it alone decides.
    self->gtkConn.disconnect();
    if (self->gnome) {
      g_signal_handler_disconnect(self->gnome, self->gnomeHandler);
      g_object_unref(self->gnome);
      // Cleared so that the destructor does not disconnect and release it a second time.
      self->gnome = nullptr;
    }
    // The subscription already filters on the appearance namespace as first argument, so the
    // handler compares only the key.
    self->portalSignal = g_dbus_connection_signal_subscribe(
        self->bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
        "SettingChanged", "/org/freedesktop/portal/desktop", "org.freedesktop.appearance",
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* params, gpointer data) {
          const char *ns = nullptr, *key = nullptr;
          GVariant* value = nullptr;
          // The two strings are borrowed from params, but value is a new reference and has to be
          // released.
          g_variant_get(params, "(&s&sv)", &ns, &key, &value);
          if (g_strcmp0(key, kKey) == 0) static_cast<Impl*>(data)->fromPortal(value);
          g_variant_unref(value);
        },
        self, nullptr);
  }
};

Brightness::Brightness(std::function<void(bool)> changed)
    : changed_(std::move(changed)), impl_(std::make_unique<Impl>()) {
  impl_->owner = this;

  if ((impl_->gnome = gnomeSettings())) {
    // Set directly rather than through update, so the callback does not run for the initial value.
    dark_ = keyDark(impl_->gnome);
    source_ = Source::GSettings;
    impl_->gnomeHandler = g_signal_connect(
        impl_->gnome, "changed::color-scheme",
        G_CALLBACK(+[](GSettings* s, const char*, gpointer self) {
          static_cast<Brightness*>(self)->update(keyDark(s), Source::GSettings);
        }),
        this);
  } else if (auto settings = Gtk::Settings::get_default()) {
    dark_ = settings->property_gtk_application_prefer_dark_theme().get_value();
    source_ = Source::Gtk;
    impl_->gtkConn = settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(
        [this, settings] {
          update(settings->property_gtk_application_prefer_dark_theme().get_value(), Source::Gtk);
        });
  }

  impl_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus the fallback chosen above remains the source.
  if (impl_->bus) {
    // Returns at once; onRead runs later from the main loop, after at most about 2000 ms if nobody
    // answers.
    g_dbus_connection_call(impl_->bus, "org.freedesktop.portal.Desktop",
                           "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                           "Read", g_variant_new("(ss)", "org.freedesktop.appearance", kKey),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, impl_->cancel,
                           &Impl::onRead, impl_.get());
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Brightness::~Brightness() = default;

void Brightness::update(bool dark, Source from) {
  // Recorded even when the value is unchanged. If GSettings already said dark and the portal
  // answers 1, nobody is called, yet onRead must see that the portal has answered.
  source_ = from;
  if (dark == dark_) return;
  dark_ = dark;
  if (changed_) changed_(dark);
}

bool Brightness::gnomePrefersDark() {
  GSettings* s = gnomeSettings();
  if (!s) return false;
  bool dark = keyDark(s);
  g_object_unref(s);
  return dark;
}

}  // namespace kovra
