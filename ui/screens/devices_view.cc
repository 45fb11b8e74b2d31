/*
 * Turns the JSON of the devices reply into what a screen can show: texts, icon names, sections and
 * action names. read() splits the reply into device objects and counts, and the remaining
 * functions take one such object or a plain value and keep no state between calls. Device members
 * are reached through member(), so a missing one and a JSON null look the same further up. Where
 * being removed and being blocked call for different words, removed is tested first and wins.
 */
#include "ui/screens/devices_view.h"

#include <cstdio>

#include "ui/screens/history_view.h"
#include "ui/screens/money.h"
#include "ui/screens/text.h"

namespace kovra::devicesview {

namespace {

// A non-object, a missing key and a JSON null all give nullptr, so callers have one absent case to
// handle. The pointer leads into `d` and is good only while `d` lives unchanged.
const Json* member(const Json& d, const char* key) {
  if (!d.is_object()) return nullptr;
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string textOf(const Json& d, const char* key) {
  const Json* v = member(d, key);
  return v ? screens::asText(*v) : std::string();
}

// true, or a number other than 0 (the service has sent both).
bool flag(const Json& d, const char* key) {
  const Json* v = member(d, key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  // A value that jsonIntValue() does not accept counts as false, just like a missing member.
  std::int64_t n = 0;
  return jsonIntValue(*v, n) && n != 0;
}

// Drops every leading character that is not a letter or digit.
std::string fromFirstAlnum(const std::string& s) {
  // The walk below needs valid UTF-8, since a broken sequence could carry it past `end`. Invalid
  // text is returned unchanged.
  if (!g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return s;
  const char* p = s.data();
  const char* end = s.data() + s.size();
  while (p < end && !g_unichar_isalnum(g_utf8_get_char(p))) p = g_utf8_next_char(p);
  // Only the front is cut: "📱 Pixel 7" becomes "Pixel 7", while "Pixel 📱" stays whole.
  return std::string(p, end);
}

// Owns one reference to a time zone: a given zone gets an extra one, and a null one is replaced by
// a new local zone, so the destructor's unref is right in both cases. A copy would release the
// same reference twice, hence the deleted copying.
struct Zone {
  GTimeZone* tz;
  explicit Zone(GTimeZone* given) : tz(given ? g_time_zone_ref(given) : g_time_zone_new_local()) {}
  ~Zone() { g_time_zone_unref(tz); }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;
};

}  // namespace

std::string summary(std::int64_t active, std::int64_t maxDevices) {
  // A limit below 1 means that none is known; read() gives 0 when the reply has no "max_devices".
  if (maxDevices < 1) return "Подключено: " + std::to_string(active);
  const std::string head = "Подключено " + std::to_string(active) + " из " + std::to_string(maxDevices);
  // With 2 of 3 there is 1 left to add. Both 3 of 3 and 4 of 3 go on to the last line, so a zero
  // or negative remainder is not shown.
  if (active < maxDevices) return head + " — можно добавить ещё " + std::to_string(maxDevices - active);
  return head + " — лимит заполнен, удалите ненужное";
}

std::string icon(const std::string& platform) {
  // Whole names are compared: "iPad" gives "iphone", but "ipados" gets the generic icon.
  const std::string p = screens::lower(platform);
  if (p == "android") return "phone";
  if (p == "ios" || p == "iphone" || p == "ipad") return "iphone";
  if (p == "windows") return "monitor";
  if (p == "macos" || p == "mac") return "laptop";
  if (p == "linux") return "computer";
  return "devices";
}

std::string model(const Json& device) {
  std::string raw = textOf(device, "title");
  // A title of blanks counts as absent, so the platform gets its turn.
  if (screens::trim(raw).empty()) raw = textOf(device, "platform");
  if (screens::trim(raw).empty()) raw = "Устройство";
  std::string out = fromFirstAlnum(raw);
  // A title made only of an emoji leaves nothing to show.
  if (screens::trim(out).empty()) return "Устройство";
  return out;
}

std::string title(const Json& device) {
  // A name keeps its leading emoji; only model() strips them.
  if (auto name = screens::trim(textOf(device, "name")); !name.empty()) return name;
  return model(device);
}

std::string seen(const std::string& lastSeen, std::int64_t now, GTimeZone* given) {
  if (screens::trim(lastSeen).empty()) return "";
  const auto t = historyview::parseTime(screens::trim(lastSeen));
  if (!t) return "";
  // A last-seen time ahead of `now`, as when two clocks differ, makes this negative and reads as
  // "сейчас". Later steps round down: 3599 seconds give 59 minutes, 7199 give 1 hour.
  const std::int64_t ago = now - *t;
  if (ago < 5 * 60) return "сейчас";
  if (ago < 3600) return std::to_string(ago / 60) + " мин назад";
  if (ago < 86400) return std::to_string(ago / 3600) + " ч назад";
  Zone zone(given);
  GDateTime* utc = g_date_time_new_from_unix_utc(*t);
  if (!utc) return "";
  GDateTime* local = g_date_time_to_timezone(utc, zone.tz);
  // The converted time is an object of its own, so the UTC one can go before `local` is tested,
  // and both exits release it.
  g_date_time_unref(utc);
  if (!local) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d в %02d:%02d", g_date_time_get_day_of_month(local),
                g_date_time_get_month(local), g_date_time_get_hour(local), g_date_time_get_minute(local));
  g_date_time_unref(local);
  return buf;
}

std::string platform(const Json& device) { return textOf(device, "platform"); }
bool removed(const Json& device) { return flag(device, "removed"); }
bool blocked(const Json& device) { return flag(device, "is_blocked"); }
std::string deviceId(const Json& device) { return textOf(device, "device_id"); }

bool isThis(const Json& device, const std::string& thisDeviceId) {
  const std::string id = deviceId(device);
  // Without the empty test, a device lacking an id would match whenever thisDeviceId is empty too.
  return !id.empty() && id == thisDeviceId;
}

std::string subtitle(const Json& device, std::int64_t now, GTimeZone* tz) {
  std::string out;
  // Without a name, title() already shows the model, so it is not repeated here.
  if (!screens::trim(textOf(device, "name")).empty()) out = model(device);
  std::string status;
  // Either flag hides the seen time. A blocked device with the name "Work" and the title "Pixel 7"
  // gives "Pixel 7 · заблокировано".
  if (removed(device)) status = "удалено из подписки";
  else if (blocked(device)) status = "заблокировано";
  else status = seen(textOf(device, "last_seen"), now, tz);
  if (!status.empty()) out += (out.empty() ? "" : " · ") + status;
  return out;
}

Section section(const Json& device, const std::string& thisDeviceId) {
  // Tested before the flags, so this device keeps its own section even when removed or blocked.
  if (isThis(device, thisDeviceId)) return Section::This;
  if (removed(device) || blocked(device)) return Section::Off;
  return Section::Others;
}

MenuLook menu(const Json& device) {
  MenuLook m;
  if (removed(device)) {
    m.toggleTitle = "Вернуть в подписку";
    // Restoring a removed device and unblocking a blocked one share one action; only the words
    // differ.
    m.toggleAction = "unblock";
  } else if (blocked(device)) {
    m.toggleTitle = "Разблокировать";
    m.toggleAction = "unblock";
  } else {
    m.toggleTitle = "Заблокировать";
    m.toggleSubtitle = "Останется в списке, но VPN на нём не будет работать";
    m.toggleAction = "block";
  }
  // Uses the same test as askRemove(), so the row's words agree with the action that follows,
  // "purge" or "remove".
  m.removeTitle = removed(device) ? "Убрать из списка совсем" : "Удалить из подписки";
  return m;
}

RemoveQuestion askRemove(const Json& device, bool thisDevice) {
  // For a removed device only its list entry is left to drop, and `thisDevice` makes no
  // difference.
  if (removed(device))
    return {"Убрать из списка?", "Если устройство снова подключится к VPN, оно появится как новое.", "Убрать",
            "purge"};
  std::string text = "VPN на нём перестанет работать после обновления подписки. Вернуть можно здесь же.";
  if (thisDevice) text = "Это устройство, на котором вы сейчас. " + text;
  return {"Удалить устройство?", text, "Удалить", "remove"};
}

std::string doneMessage(const std::string& action) {
  if (action == "rename") return "Название сохранено";
  if (action == "block") return "Устройство заблокировано";
  if (action == "unblock") return "Устройство снова работает";
  if (action == "remove") return "Устройство удалено из подписки";
  if (action == "purge") return "Убрано из списка";
  return "Готово";
}

std::string failedMessage(const std::string& human) { return "Не получилось: " + human; }

Listing read(const Json& reply) {
  Listing l;
  if (!reply.is_object()) return l;
  // Array entries that are not objects are skipped, so `devices` can be shorter than the array.
  // The two counts are read from their own members, not derived from it.
  if (auto it = reply.find("devices"); it != reply.end() && it->is_array())
    for (const auto& d : *it)
      if (d.is_object()) l.devices.push_back(d);
  l.active = jsonInt(reply, "active", 0);
  l.maxDevices = jsonInt(reply, "max_devices", 0);
  return l;
}

}  // namespace kovra::devicesview
