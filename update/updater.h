// Updater: the check of the service's version manifest and the question
// whether to install a newer build.
//
// The update logic has no widgets. The screen that triggers a check hands it
// an UpdateContext: the way back to that screen for messages and dialogs,
// and whether the screen still exists when a reply arrives.
//
// Automatic checks (the sign-in and home screens when first shown, the
// return to the foreground) run at most every 6 hours and ask at most once a
// day; a build below the manifest's "min_build" gets the question that
// cannot be dismissed at every check. A manual check (the profile's
// "Проверить обновления") always fetches, always asks, and also says when
// the program is up to date or the check failed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/async.h"
#include "update/manifest.h"

namespace kovra {

class UpdateContext {
 public:
  virtual ~UpdateContext() = default;
  // The screen that started the check is still shown.
  virtual bool alive() const = 0;
  // Cancelled when that screen goes away.
  virtual Cancel token() const = 0;
  // A short message at the bottom of that screen.
  virtual void toast(const std::string& text) = 0;
  // Shows the update question; true for "Обновить". Not forced: "Позже",
  // a click outside and the back action answer false. Forced: "Обновить"
  // is the only way out.
  virtual Task<bool> ask(UpdateQuestion question) = 0;
  // Shows the download dialog for `offer` (it starts downloading at once)
  // and waits until it is closed.
  virtual Task<void> download(UpdateOffer offer) = 0;
};

class Updater {
 public:
  static constexpr Ms kCheckEvery{6 * 3600 * 1000};
  static constexpr Ms kAskEvery{24 * 3600 * 1000};
  static constexpr Ms kFetchLimit{15000};
  static constexpr const char* kUpToDate = "У вас последняя версия ";
  static constexpr const char* kCheckFailed = "Не удалось проверить обновления";

  // Runs one check for the screen behind `context`; `manual` is true only
  // when the user asked for it (the profile's "Проверить обновления" row).
  // Never fails.
  static Task<void> check(std::shared_ptr<UpdateContext> context, bool manual = false);

  // Shows `text` through `context` when its screen still exists.
  static void toast(UpdateContext& context, const std::string& text);

  // Where the manifest is: ORVIK_UPDATE_URL when set, else the deployment
  // settings' "update_manifest_url" when set, otherwise
  // "https://<API host>[:port]/app/version.json".
  static std::string manifestLocation();
  // `location` with the cache-busting "t=<epochMs>" query added.
  static std::string manifestUrl(const std::string& location, std::int64_t epochMs);

  // Monotonic clock times of the last fetched manifest and the last question
  // shown; whether a question is on screen.
  static std::optional<Ms> lastCheck();
  static std::optional<Ms> lastPrompt();
  static bool showing();
  // How many checks were asked for since start (or the last reset).
  static int requested();
  static void resetForTest();
};

}  // namespace kovra
