// Desktop: the program's place on the desktop around its main window — close
// prevention and the close dialog, the minimum size, the tray icon with its
// menu and its tooltip following the connection, and quitting (which always
// disconnects first). It also holds the handle of the root navigator, for
// code that must show a dialog or change pages without a screen at hand.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/broadcast.h"
#include "async/scope.h"
#include "async/task.h"
#include "engine/vpn.h"
#include "platform/tray.h"
#include "ui/toolkit/binding.h"
#include "ui/toolkit/handle.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/window_control.h"

namespace kovra {

class Desktop : public PlatformObserver, public WindowListener {
 public:
  static constexpr int kMinWidth = 380;
  static constexpr int kMinHeight = 600;
  static constexpr const char* kTrayId = "kovra-vpn";
  static constexpr const char* kTrayTitle = "KOVRA VPN";
  static constexpr const char* kTipConnected = "KOVRA VPN — подключено";
  static constexpr const char* kTipConnecting = "KOVRA VPN — подключение…";
  static constexpr const char* kTipOff = "KOVRA VPN — отключено";
  static constexpr const char* kMenuOpen = "Открыть KOVRA VPN";
  static constexpr const char* kMenuDisconnect = "Отключить VPN";
  static constexpr const char* kMenuQuit = "Закрыть";
  static constexpr const char* kCloseTitle = "Закрыть приложение?";
  static constexpr const char* kCloseText =
      "Можно свернуть KOVRA VPN в трей — VPN продолжит работать, а закрыть полностью можно "
      "правой кнопкой по значку в трее.";
  static constexpr const char* kCloseQuit = "Закрыть";
  static constexpr const char* kCloseTray = "Свернуть в трей";
  static constexpr const char* kCloseActionKey = "close_action";

  static Desktop& i();
  // A fresh Desktop: the program's engine, and quitting ends the process.
  static void resetForTest();
  static Handle<Navigator> navigatorKey;

  // The tooltip for the engine's state (none: nothing reported yet).
  static std::string tooltipFor(std::optional<VpnState> state);
  // <directory of the executable>/data/assets/tray.png
  static std::string trayImagePath();

  // The window (close handling, minimum size), the desktop proxy left by a
  // run that died, and the tray icon.
  Task<void> init();
  // init() in the order start-up wants it: prepareWindow() before the first
  // screen, startTray() once that screen is on its way, so the window never
  // waits for the panel.
  Task<void> prepareWindow();
  void startTray();
  Task<void> showWindow();
  // Disconnects, removes the tray icon, destroys the window and ends the
  // process with status 0.
  Task<void> quit();
  Task<void> handleWindowClose();

  // WindowListener / PlatformObserver.
  void onWindowClose() override;
  void didChangePlatformBrightness() override;

  TrayIcon* tray() const { return tray_.get(); }

  // Tests: the engine the tray follows and stops (none: the program's),
  // and `exit` called instead of ending the process. Set before init().
  void setEngineForTest(Vpn* engine) { engine_ = engine; }
  void setExitForTest(std::function<void(int)> exit) { exit_ = std::move(exit); }

 private:
  Desktop();
  Task<void> setUpTray();
  void spawn(Task<void> t, const char* what);

  Vpn& vpn() const { return engine_ ? *engine_ : Vpn::i(); }

  Vpn* engine_ = nullptr;
  std::function<void(int)> exit_;
  std::unique_ptr<TrayIcon> tray_;
  Subscription states_;
  std::optional<VpnState> lastState_;
  bool closing_ = false;
  bool quitting_ = false;
  Scope scope_;
};

// Ends the process at once with `code`, after flushing what is buffered
// (stdio and the session bus).
[[noreturn]] void exitProcess(int code);

}  // namespace kovra
