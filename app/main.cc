#include "app/main.h"

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "app/orvik_app.h"
#include "async/join.h"
#include "state/news.h"
#include "platform/device.h"
#include "platform/settings.h"
#include "service/api.h"
#include "ui/toolkit/binding.h"
#include "ui/toolkit/project.h"

namespace kovra {

namespace {

bool sessionTokenLoaded() { return Api::token().has_value(); }

}  // namespace

// Each step is awaited before the next: the screens rely on the session and
// the device identity, and the window must be set up before anything shows.
Task<void> appMain() {
  auto& binding = Binding::ensureInitialized();
  // The deployment settings are read first: every service call, link and
  // probe depends on them. A bad file is shown in the window (file and
  // member), and nothing that needs them is started.
  std::optional<std::string> settingsError;
  try {
    Settings::get();
  } catch (const SettingsError& e) {
    g_warning("%s", e.what());
    settingsError = e.what();
  }
  // The session comes from the keyring (a D-Bus round trip, or the keyring
  // being started): the window is prepared meanwhile.
  CancelSource steps;
  std::vector<Task<void>> first;
  if (!settingsError) first.push_back(Api::load(steps.token()));
  first.push_back(Desktop::i().prepareWindow());
  co_await whenAll(std::move(first), steps);
  if (!settingsError) Api::setDevice(Device::deviceId(), Device::deviceModel());
  co_await News::init();
  if (settingsError) {
    binding.runApp(std::make_unique<OrvikApp>(*settingsError));
  } else {
    binding.runApp(std::make_unique<OrvikApp>(sessionTokenLoaded()));
  }
  // The panel's icon follows the window instead of holding it up.
  Desktop::i().startTray();
}

namespace {
// The view finds the entry point here when the library is loaded.
[[maybe_unused]] const bool registered = (registerEntryPoint(&appMain), true);
}  // namespace

}  // namespace kovra
