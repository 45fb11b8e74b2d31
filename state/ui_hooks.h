// UiHooks: the little the application state needs of the user interface.
//
// The state layer never sees widgets. The application implements these with
// its global toast area and the root navigator; until it has installed them
// (no window yet), messages and navigation are simply dropped, as a toast
// before the root view exists does nothing.
#pragma once

#include <string>

namespace kovra {

class UiHooks {
 public:
  virtual ~UiHooks() = default;
  // A short message at the bottom of the window, replacing the one shown.
  virtual void toast(const std::string& text) = 0;
  // Replaces the whole screen stack with the login screen, when the root
  // navigator exists.
  virtual void showLogin() = 0;
};

}  // namespace kovra
