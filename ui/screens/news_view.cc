/*
 * Works out the unread marks and the date text of news items from plain values, without widgets.
 * The count of unread items is turned into a boundary id once per load, and each item's id is then
 * compared with it. Dates arrive in UTC and are compared with the present as calendar days in one
 * time zone.
 */
#include "ui/screens/news_view.h"

#include <cstdio>

namespace kovra::newsview {

std::int64_t itemId(const Item& item) {
  if (!item.is_object()) return 0;
  auto it = item.find("id");
  if (it == item.end()) return 0;
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return 0;
}

// For ids 9, 7, 4 a count of 2 gives 4, so 9 and 7 are unread; a count of 3 runs past the list and
// gives 0. A negative count is taken as 0.
std::int64_t unreadBoundary(const std::vector<Item>& items, int unread) {
  if (unread < 0) unread = 0;
  if (items.size() > static_cast<std::size_t>(unread)) return itemId(items[static_cast<std::size_t>(unread)]);
  return 0;
}

// Strictly above: the boundary item itself is already read, and an item without an id (0) gets no
// dot even when the boundary is 0.
bool unreadDot(const Item& item, std::int64_t boundary) { return itemId(item) > boundary; }

// `now` and `zone` stay the caller's; every date made here is released before returning.
std::string newsDate(const std::string& createdAt, GDateTime* now, GTimeZone* zone) {
  std::string iso = createdAt;
  if (auto space = iso.find(' '); space != std::string::npos) iso[space] = 'T';
  // GLib refuses a text without a zone when no default is given, so the UTC mark is added:
  // "2024-05-01T12:00:00Z".
  iso += 'Z';
  GDateTime* utc = g_date_time_new_from_iso8601(iso.c_str(), nullptr);
  if (!utc) return createdAt;
  GDateTime* at = g_date_time_to_timezone(utc, zone);
  GDateTime* today = g_date_time_to_timezone(now, zone);
  g_date_time_unref(utc);
  if (!at || !today) {
    if (at) g_date_time_unref(at);
    if (today) g_date_time_unref(today);
    return createdAt;
  }
  int y = 0, m = 0, d = 0, ty = 0, tm = 0, td = 0;
  g_date_time_get_ymd(at, &y, &m, &d);
  g_date_time_get_ymd(today, &ty, &tm, &td);
  // Yesterday by the calendar, not 24 hours back: a day can be 23 or 25
  // hours long where the clocks change.
  GDateTime* noon = g_date_time_new(zone, ty, tm, td, 12, 0, 0);
  GDateTime* before = noon ? g_date_time_add_days(noon, -1) : nullptr;
  int yy = 0, ym = 0, yd = 0;
  if (before) g_date_time_get_ymd(before, &yy, &ym, &yd);
  char buf[32];
  std::string out;
  // The order matters: on 1 January the day before belongs to another year, but is caught as
  // yesterday before the years are compared.
  if (y == ty && m == tm && d == td) {
    std::snprintf(buf, sizeof buf, "%02d:%02d", g_date_time_get_hour(at), g_date_time_get_minute(at));
    out = buf;
  } else if (before && y == yy && m == ym && d == yd) {
    out = "Вчера";
  } else if (y == ty) {
    std::snprintf(buf, sizeof buf, "%02d.%02d", d, m);
    out = buf;
  } else {
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, m, y);
    out = buf;
  }
  if (before) g_date_time_unref(before);
  if (noon) g_date_time_unref(noon);
  g_date_time_unref(today);
  g_date_time_unref(at);
  return out;
}

std::string newsDate(const std::string& createdAt) {
  GTimeZone* zone = g_time_zone_new_local();
  GDateTime* now = g_date_time_new_now(zone);
  std::string out = newsDate(createdAt, now, zone);
  g_date_time_unref(now);
  g_time_zone_unref(zone);
  return out;
}

}  // namespace kovra::newsview
