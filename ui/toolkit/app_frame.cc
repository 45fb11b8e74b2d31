#include "ui/toolkit/app_frame.h"

#include <gtkmm/icontheme.h>
#include <gtkmm/window.h>

#include "ui/kit/assets.h"
#include "ui/kit/theme.h"

namespace kovra {

AppFrame::AppFrame(Config config)
    : config_(std::move(config)),
      navigator_(config_.navigatorKey),
      messenger_(Messenger::Mode::Replace) {
  auto& binding = Binding::ensureInitialized();
  binding.addObserver(this);
  // The theme is right before anything is drawn: a dark desktop never sees
  // a light first frame. The side is known before the sheet is installed,
  // so it is parsed once.
  applyBrightness();
  Theme::i().install();
  add(navigator_);
  navigator_.show();
  add_overlay(messenger_);
  set_overlay_pass_through(messenger_, true);
  if (config_.messengerKey) config_.messengerKey->attach(&messenger_);
  if (config_.home) navigator_.push(config_.home());
}

AppFrame::~AppFrame() {
  if (config_.messengerKey) config_.messengerKey->detach(&messenger_);
  if (auto* b = Binding::instance()) b->removeObserver(this);
}

void AppFrame::on_realize() {
  Gtk::Overlay::on_realize();
  if (auto* w = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    w->set_title(config_.title);
    useAppIcon(*w);
  }
}

void AppFrame::useAppIcon(Gtk::Window& window) {
  // The icon the desktop entry names, from the program's own data when the
  // desktop's icon theme does not have it (a run from the build tree, or an
  // unpacked tree without the system-wide icons).
  static bool searched = false;
  auto theme = Gtk::IconTheme::get_default();
  if (theme && !searched) {
    searched = true;
    theme->append_search_path(assetPath("icons"));
  }
  Gtk::Window::set_default_icon_name(kAppIconName);
  window.set_icon_name(kAppIconName);
}

void AppFrame::didChangePlatformBrightness() { applyBrightness(); }

void AppFrame::applyBrightness() {
  if (auto* b = Binding::instance()) Theme::i().setDark(b->platformDark());
}

}  // namespace kovra
