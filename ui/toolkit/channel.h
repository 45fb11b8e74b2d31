// Channel: how the application talks to a native plug-in.
//
// A plug-in installs a method handler on a named channel; the application
// invokes methods with JSON arguments and gets a JSON reply. Events travel
// the other way: the plug-in emits them and the application's listeners get
// them. Keeping this boundary (instead of letting application code poke the
// window directly) means the window can be replaced, or absent in tests,
// without the application noticing anything but a missing plug-in.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "async/broadcast.h"

namespace kovra {

// No plug-in has installed a handler on the channel.
struct MissingPluginError : std::runtime_error {
  MissingPluginError(const std::string& channel, const std::string& method)
      : std::runtime_error("no plug-in handles " + method + " on " + channel) {}
};

// The plug-in handles the channel but not this method, or refused the call.
struct PluginError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Channel {
 public:
  using Json = nlohmann::json;
  using Handler = std::function<Json(const std::string& method, const Json& args)>;
  using EventListener = std::function<void(const std::string& event, const Json& args)>;

  explicit Channel(std::string name) : name_(std::move(name)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const std::string& name() const { return name_; }

  // Plug-in side.
  void setHandler(Handler h) { handler_ = std::move(h); }
  bool hasHandler() const { return bool(handler_); }
  // Delivers the event to the listeners from a later main-loop iteration,
  // so a listener never runs inside the native signal that caused it.
  void emit(const std::string& event, Json args = Json::object());

  // Application side. Throws MissingPluginError or whatever the handler
  // throws (PluginError for an unknown method).
  Json invoke(const std::string& method, const Json& args = Json::object());
  [[nodiscard]] Subscription listen(EventListener fn);

 private:
  std::string name_;
  Handler handler_;
  Broadcast<std::pair<std::string, Json>> events_;
};

// All channels of one view, by name; a channel exists from its first use by
// either side.
class ChannelRegistry {
 public:
  Channel& channel(const std::string& name);
  bool has(const std::string& name) const { return channels_.count(name) > 0; }

 private:
  std::map<std::string, std::unique_ptr<Channel>> channels_;
};

}  // namespace kovra
