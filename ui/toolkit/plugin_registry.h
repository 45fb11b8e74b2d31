// The plug-in registry of a view: native plug-ins register here, each under
// its registry name, and reach the application through channels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/channel.h"

namespace Gtk {
class Window;
}

namespace kovra {

class View;

// What a plug-in's registration function is given: its view, the view's
// window, channels, and a place to keep the plug-in's own state alive for as
// long as the view exists.
class Registrar {
 public:
  Registrar(View& view, std::string pluginName) : view_(view), name_(std::move(pluginName)) {}
  View& view() const { return view_; }
  // The view's top-level window, or none while the view is not in one.
  Gtk::Window* window() const;
  Channel& channel(const std::string& name) const;
  const std::string& pluginName() const { return name_; }
  void keep(std::shared_ptr<void> state);

 private:
  View& view_;
  std::string name_;
};

class PluginRegistry {
 public:
  explicit PluginRegistry(View& view) : view_(view) {}
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // The registrar for the plug-in called `name`; the caller passes it to the
  // plug-in's registration function and then releases it.
  std::unique_ptr<Registrar> registrarForPlugin(const std::string& name);
  // Registry names in the order their registrars were taken.
  const std::vector<std::string>& registered() const { return names_; }
  bool has(const std::string& name) const;

 private:
  friend class Registrar;
  View& view_;
  std::vector<std::string> names_;
  std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace kovra
