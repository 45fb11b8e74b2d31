// News: the service's news items for the signed-in account, the unread
// count shown on the bell buttons, and a desktop notification for each item
// that arrived since the last poll.
//
// Process-wide state behind static functions; start-up calls init(), which
// prepares desktop notifications once. While signed in the feed is polled
// every 300 s; everything here fails silently (a failed poll changes nothing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/broadcast.h"
#include "async/clock.h"
#include "async/task.h"

namespace kovra {

class News {
 public:
  using Item = nlohmann::ordered_json;
  using Items = std::vector<Item>;

  // The notification's default action.
  static constexpr const char* kOpenLabel = "Открыть";
  static constexpr const char* kAppName = "KOVRA VPN";
  static constexpr Ms kPollEvery{300 * 1000};
  // The newest item id that has been considered for a notification.
  static constexpr const char* kLastShownKey = "news_last_shown";

  // Number of unread items as last reported by the service.
  static Notifier<int>& unread();

  // Prepares desktop notifications, once; later calls do nothing. A failure
  // is only written to the debug log, and notifications then stay off.
  static Task<void> init();
  static bool initialised();

  // Signed in: polls now (notifying new items) and then every 300 s.
  static Task<void> start();
  // Signed out: no more polls (a poll under way is dropped), no badge.
  static void stop();
  static bool polling();

  // Fetches the feed and updates the unread count; with `notifyNew`, raises
  // one notification per item that arrived since the last such poll. The
  // items, newest first; empty on any failure.
  static Task<Items> refresh(bool notifyNew = false);
  // Marks everything up to `id` read; the badge clears at once.
  static Task<void> markRead(std::int64_t id);

  // One desktop notification for the item `itemId`; failures are ignored.
  static void show(std::int64_t itemId, const std::string& title, const std::string& body);
  // One desktop notification that belongs to no item (never replaces one).
  static void show(const std::string& title, const std::string& body);

  // Polls started by the timer that have not ended yet (tests wait for 0).
  static std::size_t running();

  // Tests: back to the state of a fresh process.
  static void resetForTest();
};

}  // namespace kovra
