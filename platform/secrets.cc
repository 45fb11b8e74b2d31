#include "platform/secrets.h"

#include <libsecret/secret.h>

#include "async/errors.h"
#include "async/gio.h"
#include "platform/prefs.h"
#include "platform/process_wide.h"

namespace kovra {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.pellam.orvik_client.Secret",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Never mention the value: only the key and why the Secret Service failed.
void noService(const char* doing, const std::string& key, const GioError& e) {
  g_debug("secrets: no Secret Service while %s \"%s\" (%s); using the preferences file",
          doing, key.c_str(), e.what());
}

}  // namespace

Task<std::optional<std::string>> Secrets::load(std::string key, Cancel cancel) {
  // A copy in the file is written only when the keyring failed, and dropped
  // whenever the keyring takes a value; so when there is one, it is the
  // newest, and whatever the keyring still holds is older.
  if (auto v = Prefs::i().getString(key)) {
    g_debug("secrets: \"%s\" comes from the preferences file", key.c_str());
    co_return v;
  }
  std::optional<std::string> found;
  try {
    gchar* secret = co_await gioCall<gchar*>(
        cancel,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
          secret_password_lookup(schema(), c, cb, ud, "key", key.c_str(), nullptr);
        },
        [](GObject*, GAsyncResult* res, GError** e) { return secret_password_lookup_finish(res, e); });
    if (secret) {
      found.emplace(secret);
      secret_password_free(secret);
    }
  } catch (const GioError& e) {
    noService("reading", key, e);
  }
  co_return found;
}

Task<void> Secrets::store(std::string key, std::string value, Cancel cancel) {
  bool stored = false;
  try {
    std::string label = "KOVRA VPN: " + key;
    co_await gioCall<bool>(
        cancel,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
          secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c,
                                cb, ud, "key", key.c_str(), nullptr);
        },
        [](GObject*, GAsyncResult* res, GError** e) {
          return static_cast<bool>(secret_password_store_finish(res, e));
        });
    stored = true;
  } catch (const GioError& e) {
    noService("storing", key, e);
  }
  Prefs& prefs = Prefs::i();
  if (!stored) {
    prefs.setString(key, value);
    co_return;
  }
  // An older copy in the file would come back whenever the keyring is
  // unavailable; and the keyring is the better place for it anyway.
  if (prefs.contains(key)) {
    try {
      prefs.remove(key);
    } catch (const std::exception& e) {
      g_warning("secrets: could not drop the old copy of \"%s\" from the preferences: %s",
                key.c_str(), e.what());
    }
  }
}

Task<void> Secrets::remove(std::string key, Cancel cancel) {
  try {
    co_await gioCall<bool>(
        cancel,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
          secret_password_clear(schema(), c, cb, ud, "key", key.c_str(), nullptr);
        },
        [](GObject*, GAsyncResult* res, GError** e) {
          return static_cast<bool>(secret_password_clear_finish(res, e));
        });
  } catch (const GioError& e) {
    noService("removing", key, e);
  }
  Prefs::i().remove(key);
}

void Secrets::resetForTest() { secret_service_disconnect(); }

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Platform, "Secrets", &Secrets::resetForTest);
}  // namespace

}  // namespace kovra
