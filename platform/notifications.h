// Notifications: desktop notifications through libnotify.
//
// One process-wide facility. init() must succeed before show() does
// anything; every notification carries a default action with the label
// given to init() (activating it does nothing more than the notification
// server's own handling: it closes the bubble). Notifications are kept until
// withdrawAll() so that the action stays connected and so that they can be
// withdrawn.
#pragma once

#include <cstdint>
#include <string>

namespace kovra {

class Notifications {
 public:
  // Prepares libnotify under `appName`. Throws std::runtime_error when it
  // cannot be initialised. Calling it again re-labels the default action.
  static void init(const std::string& appName, const std::string& defaultActionLabel);
  static bool initialised();

  // Shows a notification; `id` identifies it: showing the same id again
  // replaces the earlier one. Throws std::runtime_error when not initialised
  // or when the notification server refuses.
  static void show(std::int64_t id, const std::string& title, const std::string& body);

  // Closes every notification this process has shown; failures are skipped.
  static void withdrawAll();

  // How many are currently kept (tests).
  static std::size_t shownCount();

  // Tests: forgets everything and uninitialises libnotify.
  static void resetForTest();
};

}  // namespace kovra
