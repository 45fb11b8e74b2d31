/*
 * Keeps one libnotify object per id in a single state that the static methods share. show() needs
 * init() first, because it checks the ready flag and takes the action label from there; it then
 * updates the object stored for the id or creates one. withdrawAll() closes and releases the
 * objects, while resetForTest(), handed to ProcessWide during static initialisation, releases them
 * without closing.
 */
#include "platform/notifications.h"

#include <libnotify/notify.h>

#include <map>
#include <stdexcept>

#include "platform/process_wide.h"

namespace kovra {

namespace {

struct State {
  bool ready = false;
  std::string actionLabel;
  // Each pointer owns the reference returned by notify_notification_new, so it must be
  // unreferenced before its entry is dropped.
  std::map<std::int64_t, NotifyNotification*> shown;
};

State& state() {
  static State s;
  return s;
}

void onDefaultAction(NotifyNotification*, char*, gpointer) {}

}  // namespace

void Notifications::init(const std::string& appName, const std::string& defaultActionLabel) {
  auto& s = state();
  if (!notify_is_initted() && !notify_init(appName.c_str())) {
    throw std::runtime_error("libnotify could not be initialised for \"" + appName + "\"");
  }
  s.actionLabel = defaultActionLabel;
  s.ready = true;
}

bool Notifications::initialised() { return state().ready; }

void Notifications::show(std::int64_t id, const std::string& title, const std::string& body) {
  auto& s = state();
  if (!s.ready) throw std::runtime_error("notifications are not initialised");
  NotifyNotification* n;
  auto it = s.shown.find(id);
  if (it != s.shown.end()) {
    n = it->second;
    notify_notification_update(n, title.c_str(), body.c_str(), nullptr);
  } else {
    n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    // The label is attached only at creation: a later init() does not change it for ids already in
    // the map.
    notify_notification_add_action(n, "default", s.actionLabel.c_str(), &onDefaultAction, nullptr,
                                   nullptr);
    // Stored before the server is asked, so an id whose first show fails still counts, and a retry
    // updates the same object.
    s.shown.emplace(id, n);
  }
  GError* err = nullptr;
  if (!notify_notification_show(n, &err)) {
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    throw std::runtime_error("notification \"" + title + "\" not shown: " + msg);
  }
}

void Notifications::withdrawAll() {
  auto& s = state();
  for (auto& [id, n] : s.shown) {
    GError* err = nullptr;
    if (!notify_notification_close(n, &err)) {
      g_debug("notification %lld not withdrawn: %s", static_cast<long long>(id),
              err ? err->message : "unknown error");
      if (err) g_error_free(err);
    }
    g_object_unref(n);
  }
  s.shown.clear();
}

std::size_t Notifications::shownCount() { return state().shown.size(); }

void Notifications::resetForTest() {
  auto& s = state();
  for (auto& [id, n] : s.shown) g_object_unref(n);
  s.shown.clear();
  s.ready = false;
  if (notify_is_initted()) notify_uninit();
}

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Platform, "Notifications", &Notifications::resetForTest);
}  // namespace

}  // namespace kovra
