/*
 * Gives the toolkit's frame a factory for its first page and connects the shared store to this
 * window through hooks_. The two constructors differ only in the page that factory builds.
 */
#include "app/orvik_app.h"

#include "app/desktop.h"
#include "app/settings_error_page.h"
#include "state/store.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/login_screen.h"
#include "ui/toolkit/toast.h"

namespace kovra {

std::unique_ptr<Page> OrvikApp::firstScreen(bool signedIn) {
  if (signedIn) return std::make_unique<HomeScreen>();
  return std::make_unique<LoginScreen>();
}

OrvikApp::OrvikApp(bool signedIn)
    : AppFrame(Config{kTitle, [signedIn] { return firstScreen(signedIn); }, &Desktop::navigatorKey,
                      &messengerKey}) {
  Store::i().setUi(&hooks_);
}

OrvikApp::OrvikApp(const std::string& settingsError)
    : AppFrame(Config{kTitle,
                      [settingsError]() -> std::unique_ptr<Page> {
                        return std::make_unique<SettingsErrorPage>(settingsError);
                      },
                      &Desktop::navigatorKey, &messengerKey}) {
  Store::i().setUi(&hooks_);
}

// The store was given the address of a member, so it is withdrawn here, while hooks_ still exists.
OrvikApp::~OrvikApp() { Store::i().setUi(nullptr); }

void OrvikApp::Hooks::toast(const std::string& text) { kovra::toast(text); }

void OrvikApp::Hooks::showLogin() {
  // Replaces the whole stack, leaving no page to go back to; without a current navigator the
  // request is dropped.
  if (Navigator* nav = Desktop::navigatorKey.current()) nav->replaceAll(std::make_unique<LoginScreen>());
}

}  // namespace kovra
