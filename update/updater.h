// Updater: the check of the service's version manifest and the question
// whether to install a newer build.
//
// The update logic has no widgets. The screen that triggers a check hands it
// an UpdateContext: the way back to that screen for messages (and, once the
// check asks questions, for its dialogs), and whether the screen still exists
// when a reply arrives.
#pragma once

#include <memory>
#include <string>

#include "async/task.h"

namespace kovra {

class UpdateContext {
 public:
  virtual ~UpdateContext() = default;
  // The screen that started the check is still shown.
  virtual bool alive() const = 0;
  // A short message at the bottom of that screen.
  virtual void toast(const std::string& text) = 0;
};

class Updater {
 public:
  // Runs one check for the screen behind `context`; `manual` is true only
  // when the user asked for it. Never fails.
  static Task<void> check(std::shared_ptr<UpdateContext> context, bool manual = false);

  // Shows `text` through `context` when its screen still exists.
  static void toast(UpdateContext& context, const std::string& text);

  // How many checks were asked for since start (or the last reset).
  static int requested();
  static void resetForTest();
};

}  // namespace kovra
