// AppFrame: the application's root widget — the window title and icon, the theme
// following the desktop's brightness, the root navigator with the first page,
// and the window-wide message area.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include "ui/toolkit/binding.h"
#include "ui/toolkit/handle.h"
#include "ui/toolkit/messenger.h"
#include "ui/toolkit/navigator.h"

namespace kovra {

class AppFrame : public Gtk::Overlay, private PlatformObserver {
 public:
  struct Config {
    std::string title;
    std::function<std::unique_ptr<Page>()> home;
    Handle<Navigator>* navigatorKey = nullptr;
    Handle<Messenger>* messengerKey = nullptr;
  };

  explicit AppFrame(Config config);
  ~AppFrame() override;

  Navigator& navigator() { return navigator_; }
  Messenger& messenger() { return messenger_; }
  const std::string& title() const { return config_.title; }

  // The icon's name in the icon theme, as the desktop entry gives it; its
  // images are kept under <data>/icons/hicolor/<size>/apps/.
  static constexpr const char* kAppIconName = "kovra-vpn";
  // Gives `window` the program's icon, making it findable first.
  static void useAppIcon(Gtk::Window& window);

 protected:
  void on_realize() override;

 private:
  void didChangePlatformBrightness() override;
  void applyBrightness();

  Config config_;
  Navigator navigator_;
  Messenger messenger_;
};

}  // namespace kovra
