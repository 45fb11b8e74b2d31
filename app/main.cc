#include "app/main.h"

#include "app/desktop.h"
#include "app/orvik_app.h"
#include "state/news.h"
#include "platform/device.h"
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
  Cancel cancel;
  co_await Api::load(cancel);
  Api::setDevice(Device::deviceId(), Device::deviceModel());
  co_await Desktop::i().init();
  co_await News::init();
  binding.runApp(std::make_unique<OrvikApp>(sessionTokenLoaded()));
}

namespace {
// The view finds the entry point here when the library is loaded.
[[maybe_unused]] const bool registered = (registerEntryPoint(&appMain), true);
}  // namespace

}  // namespace kovra
