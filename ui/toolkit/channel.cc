/*
 * Passes calls straight to the installed handler, on the caller's stack, and sends events the
 * other way through a broadcast.
 */
#include "ui/toolkit/channel.h"

namespace kovra {

void Channel::emit(const std::string& event, Json args) {
  events_.add({event, std::move(args)});
}

Channel::Json Channel::invoke(const std::string& method, const Json& args) {
  if (!handler_) throw MissingPluginError(name_, method);
  return handler_(method, args);
}

Subscription Channel::listen(EventListener fn) {
  return events_.listen([fn = std::move(fn)](const std::pair<std::string, Json>& e) {
    fn(e.first, e.second);
  });
}

Channel& ChannelRegistry::channel(const std::string& name) {
  // operator[] inserts a null slot for a new name, so the test below catches first use.
  auto& slot = channels_[name];
  if (!slot) slot = std::make_unique<Channel>(name);
  return *slot;
}

}  // namespace kovra
