// What the news screen shows, decided without widgets: which items carry the
// unread dot and how an item's date reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace kovra::newsview {

using Item = nlohmann::ordered_json;

// An item's "id" as an integer; 0 when it has none.
std::int64_t itemId(const Item& item);

// The items whose id is above the boundary are shown as unread. `unread` is
// the count before the screen loaded: the id of the item at that position
// (newest first) when there is one, else 0 — so the `unread` newest items
// get the dot, all of them when the count reaches the list's length, none
// when it is 0.
std::int64_t unreadBoundary(const std::vector<Item>& items, int unread);
bool unreadDot(const Item& item, std::int64_t boundary);

// "created_at" ("2024-05-01 12:00:00", UTC) as the card shows it, in the
// time zone `zone` with `now` as the present: "09:05" for today, "Вчера",
// "31.12" for another day of this year, "31.12.2023" for another year. A
// text that does not read as a date is shown as it came.
std::string newsDate(const std::string& createdAt, GDateTime* now, GTimeZone* zone);
// The same, for the local time zone now.
std::string newsDate(const std::string& createdAt);

}  // namespace kovra::newsview
