// OrvikApp: the root view — title, the light and dark themes following the
// desktop, the first screen (sign-in without a stored session, home with
// one), the root navigator on Desktop::navigatorKey and the window's
// message area on messengerKey.
#pragma once

#include <memory>
#include <string>

#include "state/ui_hooks.h"
#include "ui/toolkit/app_frame.h"

namespace kovra {

class OrvikApp : public AppFrame {
 public:
  static constexpr const char* kTitle = "KOVRA VPN";

  // `signedIn`: whether a session token was loaded at start-up; it is only
  // looked at here, later sign-in and sign-out replace the stack themselves.
  explicit OrvikApp(bool signedIn);
  // The deployment settings cannot be used: the only screen says why.
  explicit OrvikApp(const std::string& settingsError);
  ~OrvikApp() override;

  static std::unique_ptr<Page> firstScreen(bool signedIn);

 private:
  // How the application state reaches the window: the global toast and the
  // root navigator (sign-out and an expired session land on the login
  // screen).
  class Hooks : public UiHooks {
   public:
    void toast(const std::string& text) override;
    void showLogin() override;
  };
  Hooks hooks_;
};

}  // namespace kovra
