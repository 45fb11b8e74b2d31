/*
 * Turns the service's transactions into typed movements, and those into titles, subtitles, amounts
 * and day groups. read() accepts incomplete objects and leaves defaults in place of what it cannot
 * use. days() then filters with keep() and groups by dayLabel(), and the text functions work on
 * one item at a time. Moments are in epoch seconds throughout, and a null zone stands for the
 * local one.
 */
#include "ui/screens/history_view.h"

#include <memory>

#include "ui/screens/money.h"

namespace kovra::historyview {

namespace {

using Json = nlohmann::ordered_json;

// Only a JSON string counts; a number or a null reads as "".
std::string textOf(const Json& t, const char* key) {
  auto it = t.find(key);
  return it != t.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// rfind() with position 0 can match only at the very start, so the rest of the string is not
// searched.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Holds exactly one reference, whether the zone was given or newly made, so the destructor's unref
// balances it.
struct TzRef {
  GTimeZone* tz;
  explicit TzRef(GTimeZone* given) : tz(given ? g_time_zone_ref(given) : g_time_zone_new_local()) {}
  ~TzRef() { g_time_zone_unref(tz); }
  TzRef(const TzRef&) = delete;
  TzRef& operator=(const TzRef&) = delete;
};

// The moment in `tz`; none outside the range GLib can hold.
struct Local {
  GDateTime* dt = nullptr;
  Local(std::int64_t time, GTimeZone* tz) {
    if (GDateTime* utc = g_date_time_new_from_unix_utc(time)) {
      // This can give null as well, so callers need to test only `dt` for both failures.
      dt = g_date_time_to_timezone(utc, tz);
      g_date_time_unref(utc);
    }
  }
  ~Local() {
    if (dt) g_date_time_unref(dt);
  }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
};

const char* const kMonths[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                               "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

bool endsWithOffset(const std::string& s) {
  // Keeps `p` inside the string. The form matched is a sign, two digits, a colon and two digits,
  // as in "+03:00"; "+0300" does not count.
  if (s.size() < 6) return false;
  const char* p = s.data() + s.size() - 6;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return (p[0] == '+' || p[0] == '-') && digit(p[1]) && digit(p[2]) && p[3] == ':' && digit(p[4]) && digit(p[5]);
}

}  // namespace

Item read(const Json& t) {
  Item item;
  if (!t.is_object()) return item;
  item.kind = textOf(t, "kind");
  item.amount = jsonInt(t, "amount_cents", 0);
  // A balance that is absent or not an integer stays empty and shows no text, which keeps it apart
  // from a real balance of 0.
  if (auto it = t.find("balance_after_cents"); it != t.end()) {
    std::int64_t v = 0;
    if (jsonIntValue(*it, v)) item.balanceAfter = v;
  }
  item.note = textOf(t, "note");
  // A missing "created_at" arrives as "", for which parseTime() gives none.
  item.time = parseTime(textOf(t, "created_at"));
  return item;
}

std::string kindLabel(const std::string& kind, std::int64_t amount) {
  if (kind == "topup" || kind == "topup_platega" || kind == "refill_platega" || kind == "manual_topup")
    return "Пополнение";
  if (kind == "daily_charge") return "Списание за день";
  if (kind == "subscription" || kind == "web_activation") return "Подключение подписки";
  if (kind == "referral_bonus" || kind == "migration_referral_bonus") return "Бонус за друга";
  if (kind == "welcome_bonus") return "Бонус за регистрацию";
  if (kind == "refund") return "Возврат";
  // Kinds not named above go by the sign: 500 is "Начисление", while -500 and 0 are "Списание".
  return amount > 0 ? "Начисление" : "Списание";
}

std::string kindNote(const std::string& kind, const std::string& note) {
  if (kind == "topup" || kind == "topup_platega" || kind == "refill_platega") return "СБП";
  // The plan is told from the note: "lte" in lower case anywhere in it means Plus, and any other
  // note, even an empty one, means Базовый.
  if (kind == "daily_charge") return note.find("lte") != std::string::npos ? "Тариф Plus" : "Тариф Базовый";
  // The note of an adjustment is shown only when it begins with the gift emoji.
  if (kind == "admin_adjust") return startsWith(note, "\U0001F381") ? note : "";
  if (kind == "referral_bonus") return "Друг пополнил баланс";
  return "";
}

std::optional<std::int64_t> parseTime(const std::string& createdAt) {
  std::string s = createdAt;
  // Only the first blank is replaced, so "2025-03-05 09:07:00" becomes "2025-03-05T09:07:00" and
  // gains its "Z" below.
  if (auto blank = s.find(' '); blank != std::string::npos) s[blank] = 'T';
  if (s.empty()) return std::nullopt;
  // With no default zone passed, GLib's parser returns null for a text that names none, so UTC is
  // written in.
  if (s.back() != 'Z' && !endsWithOffset(s)) s += 'Z';
  // c_str() would end at an embedded NUL and the rest would be dropped unnoticed, so such a text
  // is refused.
  if (!g_utf8_validate(s.data(), gssize(s.size()), nullptr) || s.find('\0') != std::string::npos)
    return std::nullopt;
  GDateTime* dt = g_date_time_new_from_iso8601(s.c_str(), nullptr);
  if (!dt) return std::nullopt;
  const std::int64_t t = g_date_time_to_unix(dt);
  g_date_time_unref(dt);
  return t;
}

std::string dayLabel(std::int64_t time, std::int64_t now, GTimeZone* zone) {
  TzRef tz(zone);
  // Both moments go to the same zone before their dates are compared, because the day depends on
  // it: 22:30 UTC is already tomorrow at +03:00.
  Local t(time, tz.tz), n(now, tz.tz);
  if (!t.dt || !n.dt) return "";
  int ty = 0, tm = 0, td = 0, ny = 0, nm = 0, nd = 0;
  g_date_time_get_ymd(t.dt, &ty, &tm, &td);
  g_date_time_get_ymd(n.dt, &ny, &nm, &nd);
  if (ty == ny && tm == nm && td == nd) return "Сегодня";
  // The calendar day before today, whatever the length of the day in
  // between (a change to or from summer time makes it 23 or 25 hours).
  GDate yesterday;
  g_date_clear(&yesterday, 1);
  g_date_set_dmy(&yesterday, GDateDay(nd), GDateMonth(nm), GDateYear(ny));
  // GDate crosses month and year ends by itself: 1 January becomes 31 December of the year before.
  g_date_subtract_days(&yesterday, 1);
  if (ty == g_date_get_year(&yesterday) && tm == g_date_get_month(&yesterday) && td == g_date_get_day(&yesterday))
    return "Вчера";
  // Months count from 1 and the table from 0, so March is kMonths[2], "марта".
  std::string label = std::to_string(td) + " " + kMonths[tm - 1];
  if (ty != ny) label += " " + std::to_string(ty);
  return label;
}

std::string timeText(std::int64_t time, GTimeZone* zone) {
  TzRef tz(zone);
  Local t(time, tz.tz);
  if (!t.dt) return "";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", g_date_time_get_hour(t.dt), g_date_time_get_minute(t.dt));
  return buf;
}

std::string subtitle(const Item& item, GTimeZone* tz) {
  std::string out = kindNote(item.kind, item.note);
  if (item.time) {
    const std::string hm = timeText(*item.time, tz);
    // The separator is added only after a note: "СБП · 09:07", but plain "09:07" without one.
    if (!hm.empty()) out += (out.empty() ? "" : " · ") + hm;
  }
  return out;
}

bool credit(const Item& item) { return item.amount > 0; }

std::string amountText(const Item& item) { return fmtMoney(item.amount, true); }

std::string balanceText(const Item& item) {
  return item.balanceAfter ? "баланс " + fmtMoney(*item.balanceAfter, false) : std::string();
}

bool keep(const Item& item, int filter) {
  // In whole kopecks this is the same test as credit(). A movement of 0 passes neither this filter
  // nor the debits and appears only in the full list.
  if (filter == kCredits) return item.amount >= 1;
  if (filter == kDebits) return item.amount < 0;
  return true;
}

std::vector<Day> days(const std::vector<Item>& items, int filter, std::int64_t now, GTimeZone* zone) {
  TzRef tz(zone);
  std::vector<Day> out;
  for (const auto& item : items) {
    if (!keep(item, filter)) continue;
    // The zone resolved above is passed on, so a null `zone` is looked up once for the whole list.
    std::string label = item.time ? dayLabel(*item.time, now, tz.tz) : std::string();
    // Only the last group is compared. Items from today, yesterday and today again would make
    // three groups, which is why the input has to be in time order.
    if (out.empty() || out.back().label != label) out.push_back(Day{label, {}});
    out.back().items.push_back(item);
  }
  return out;
}

}  // namespace kovra::historyview
