/*
 * Handles link requests by passing the URL to the platform helpers and returning their answer as
 * JSON.
 */
#include "platform/browser.h"
#include "ui/toolkit/plugin_registry.h"
#include "ui/toolkit/plugins/plugins.h"

namespace kovra {

void registerUrlOpenerPlugin(Registrar& registrar) {
  registrar.channel(kUrlChannel).setHandler([](const std::string& method, const nlohmann::json& args) {
    std::string url = args.value("url", "");
    // The explicit json wrapping gives both returns the single type a lambda must deduce.
    if (method == "canLaunch") return nlohmann::json(isWebUrl(url));
    if (method == "launch") return nlohmann::json(openUrl(url));
    throw PluginError("URL opening has no method " + method);
  });
}

}  // namespace kovra
