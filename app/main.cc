#include "app/main.h"

#include "app/desktop.h"
#include "app/orvik_app.h"
#include "state/news.h"
#include "ui/toolkit/binding.h"
#include "ui/toolkit/project.h"

#include "engine/vpn.h"
#include "service/api.h"

namespace kovra {

namespace {

bool sessionTokenLoaded() { return Api::token().has_value(); }

}  // namespace

// Each step is awaited before the next: the screens rely on the session and
// the device identity, and the window must be set up before anything shows.
Task<void> appMain() {
  auto& binding = Binding::ensureInitialized();
  Cancel cancel;
  co_await Api::load(cancel);
  std::string deviceId = co_await Vpn::deviceId();
  std::string deviceModel = co_await Vpn::deviceModel();
  Api::setDevice(std::move(deviceId), std::move(deviceModel));
  co_await Desktop::instance().init();
  co_await News::init();
  binding.runApp(std::make_unique<OrvikApp>(sessionTokenLoaded()));
}

namespace {
// The view finds the entry point here when the library is loaded.
[[maybe_unused]] const bool registered = (registerEntryPoint(&appMain), true);
}  // namespace

}  // namespace kovra
