#include "app/orvik_app.h"

#include "app/desktop.h"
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
                      &messengerKey}) {}

}  // namespace kovra
