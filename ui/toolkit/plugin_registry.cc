/*
 * Gives native plug-ins access to their view and records the names they register under. A
 * Registrar is short-lived, so state passed to keep() goes into the registry, which the view owns.
 */
#include "ui/toolkit/plugin_registry.h"

#include <algorithm>

#include <gtkmm/window.h>

#include "ui/toolkit/view.h"

namespace kovra {

Gtk::Window* Registrar::window() const {
  // get_toplevel() gives the topmost ancestor even when that is no window; the cast then yields
  // null.
  return dynamic_cast<Gtk::Window*>(view_.get_toplevel());
}

Channel& Registrar::channel(const std::string& name) const { return view_.channels().channel(name); }

void Registrar::keep(std::shared_ptr<void> state) { view_.plugins().kept_.push_back(std::move(state)); }

std::unique_ptr<Registrar> PluginRegistry::registrarForPlugin(const std::string& name) {
  names_.push_back(name);
  return std::make_unique<Registrar>(view_, name);
}

bool PluginRegistry::has(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

}  // namespace kovra
