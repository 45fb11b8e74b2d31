// Brightness: whether the desktop prefers a dark look, followed live.
//
// Sources, first that answers wins:
//   1. the settings portal, org.freedesktop.appearance "color-scheme"
//      (1 = prefer dark) — what GNOME 42+, KDE and sandboxed desktops offer;
//   2. GSettings org.gnome.desktop.interface "color-scheme" ("prefer-dark");
//   3. GTK's own "gtk-application-prefer-dark-theme" setting.
// The portal is asked asynchronously; until it answers (or when it does
// not exist) the GSettings key or GTK's setting is used.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kovra {

class Brightness {
 public:
  enum class Source { Portal, GSettings, Gtk, None };

  // Starts following; `changed` is called with the new value whenever it
  // changes (not for the initial value).
  explicit Brightness(std::function<void(bool dark)> changed);
  ~Brightness();
  Brightness(const Brightness&) = delete;
  Brightness& operator=(const Brightness&) = delete;

  bool dark() const { return dark_; }
  Source source() const { return source_; }

  // The GNOME key alone, read once: "prefer-dark" → true. False when the
  // schema or the key is not installed.
  static bool gnomePrefersDark();

 private:
  struct Impl;
  void update(bool dark, Source from);
  std::function<void(bool)> changed_;
  bool dark_ = false;
  Source source_ = Source::None;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovra
