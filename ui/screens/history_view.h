// What the history screen shows, decided without widgets: each movement's
// title, note, time and amount, the filter and the grouping by day.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra::historyview {

// One balance movement as the service describes it; every member may be
// missing.
struct Item {
  std::string kind;
  std::int64_t amount = 0;                 // kopecks, positive = credit
  std::optional<std::int64_t> balanceAfter;  // kopecks
  std::string note;
  std::optional<std::int64_t> time;  // seconds since the epoch
};
Item read(const nlohmann::ordered_json& transaction);

// The row's title and the first part of its subtitle ("" for none).
std::string kindLabel(const std::string& kind, std::int64_t amount);
std::string kindNote(const std::string& kind, const std::string& note);

// "created_at" as a moment: ISO 8601, a blank allowed in place of the "T",
// UTC when it names no zone; none when it does not parse.
std::optional<std::int64_t> parseTime(const std::string& createdAt);

// "Сегодня", "Вчера", "5 марта", or "28 декабря 2024" outside the current
// year, by the calendar of `tz` (nullptr: the local zone).
std::string dayLabel(std::int64_t time, std::int64_t now, GTimeZone* tz = nullptr);
// "09:07" in `tz`.
std::string timeText(std::int64_t time, GTimeZone* tz = nullptr);
// The note and the time, joined by " · ".
std::string subtitle(const Item& item, GTimeZone* tz = nullptr);
// "+150 ₽" / "−49,90 ₽", and "баланс 430 ₽" ("" without a balance).
std::string amountText(const Item& item);
std::string balanceText(const Item& item);
bool credit(const Item& item);

// Filters: 0 everything, 1 credits (one kopeck or more), 2 debits (below zero).
enum Filter { kAll = 0, kCredits = 1, kDebits = 2 };
bool keep(const Item& item, int filter);

// Consecutive movements with the same day label; the list is expected newest
// first and groups are never merged. Movements without a time share the label "".
struct Day {
  std::string label;
  std::vector<Item> items;
};
std::vector<Day> days(const std::vector<Item>& items, int filter, std::int64_t now, GTimeZone* tz = nullptr);

}  // namespace kovra::historyview
