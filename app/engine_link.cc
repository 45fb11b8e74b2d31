// The engine as Desktop sees it: the state stream, disconnecting, and the
// recovery of a desktop proxy left changed by a crash.
#include "app/desktop.h"
#include "engine/sys_proxy.h"
#include "engine/vpn.h"

namespace kovra {

Desktop::Engine Desktop::defaultEngine() {
  Engine e;
  e.listenStates = [](std::function<void(const nlohmann::ordered_json&)> fn) {
    return Vpn::states().listen(std::move(fn));
  };
  e.stop = &Vpn::stop;
  e.recoverProxy = &SysProxy::recover;
  return e;
}

}  // namespace kovra
