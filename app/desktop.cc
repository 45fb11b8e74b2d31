#include "app/desktop.h"

#include <gio/gio.h>
#include <glibmm/main.h>
#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"
#include "platform/prefs.h"
#include "platform/process_wide.h"
#include "ui/toolkit/modal.h"

namespace kovra {

Handle<Navigator> Desktop::navigatorKey;

namespace {
std::unique_ptr<Desktop>& slot() {
  static std::unique_ptr<Desktop> d;
  return d;
}
}  // namespace

void exitProcess(int code) {
  std::fflush(nullptr);
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  // Not exit(): static destructors would tear down GTK objects under a
  // toolkit that is still running. Everything that matters (the VPN, the
  // desktop proxy) has been put back before we get here.
  _exit(code);
}

Desktop::Desktop() : exit_([](int code) { exitProcess(code); }) {}

Desktop& Desktop::i() {
  if (!slot()) slot().reset(new Desktop());
  return *slot();
}

void Desktop::resetForTest() {
  if (slot()) {
    WindowControl::removeListener(slot().get());
    if (auto* b = Binding::instance()) b->removeObserver(slot().get());
  }
  slot().reset(new Desktop());
}

std::string Desktop::tooltipFor(std::optional<VpnState> state) {
  if (state == VpnState::Connected) return kTipConnected;
  if (state == VpnState::Connecting) return kTipConnecting;
  return kTipOff;
}

std::string Desktop::trayImagePath() { return exeDir() + "/data/assets/tray.png"; }

void Desktop::spawn(Task<void> t, const char* what) { scope_.spawn(std::move(t), what); }

Task<void> Desktop::init() {
  co_await prepareWindow();
  co_await setUpTray();
}

Task<void> Desktop::prepareWindow() {
  co_await WindowControl::ensureInitialized();
  co_await WindowControl::setPreventClose(true);
  co_await WindowControl::setMinimumSize(kMinWidth, kMinHeight);
  WindowControl::addListener(this);
  Binding::ensureInitialized().addObserver(this);

  // A proxy-mode run that died left the desktop pointing at a dead proxy.
  try {
    co_await vpn().recoverProxy();
  } catch (const std::exception& e) {
    g_debug("proxy recovery failed: %s", e.what());
  }

  states_ = vpn().states().listen([this](const VpnStatus& status) {
    lastState_ = status.state;
    if (tray_) tray_->setTooltip(tooltipFor(status.state));
  });
}

void Desktop::startTray() {
  // After what is already queued for the window (its first frame among it).
  auto alive = scope_.alive();
  Glib::signal_idle().connect_once(
      [this, alive] {
        if (alive && !quitting_) spawn(setUpTray(), "setting up the tray icon");
      },
      Glib::PRIORITY_LOW);
}

Task<void> Desktop::setUpTray() {
  auto icon = co_await TrayIcon::create(kTrayId, kTrayTitle, scope_.token());
  // No tray on this desktop: everything else works. Quitting while the
  // panel was asked: the icon is not put up any more.
  if (!icon || quitting_) co_return;
  tray_ = std::move(icon);
  tray_->setImage(trayImagePath());
  tray_->setTooltip(tooltipFor(lastState_));
  tray_->setMenu({
      TrayIcon::MenuItem::item(kMenuOpen, [this] { spawn(showWindow(), "showing the window"); }),
      TrayIcon::MenuItem::item(kMenuDisconnect,
                               [this] { spawn(vpn().stop(), "disconnecting from the tray"); }),
      TrayIcon::MenuItem::divider(),
      TrayIcon::MenuItem::item(kMenuQuit, [this] { spawn(quit(), "quitting"); }),
  });
  tray_->onActivate([this] { spawn(showWindow(), "showing the window"); });
  tray_->setVisible(true);
}

Task<void> Desktop::showWindow() {
  co_await WindowControl::show();
  co_await WindowControl::restore();
  co_await WindowControl::focus();
}

Task<void> Desktop::quit() {
  if (quitting_) co_return;
  quitting_ = true;
  // Disconnecting comes first and is awaited: it puts the routes or the
  // desktop proxy back, which must not be skipped by ending the process.
  try {
    co_await vpn().stop();
  } catch (const std::exception& e) {
    g_warning("stopping the VPN before quitting failed: %s", e.what());
  }
  states_.cancel();
  if (tray_) {
    tray_->setVisible(false);
    tray_.reset();
  }
  try {
    co_await WindowControl::setPreventClose(false);
    co_await WindowControl::destroy();
  } catch (const std::exception& e) {
    g_debug("no window to close: %s", e.what());
  }
  exit_(0);
}

void Desktop::onWindowClose() { spawn(handleWindowClose(), "closing the window"); }

Task<void> Desktop::handleWindowClose() {
  if (closing_) co_return;  // the dialog is already up
  if (Prefs::i().getString(kCloseActionKey) == "tray") {
    co_await WindowControl::hide();
    co_return;
  }
  Navigator* nav = navigatorKey.current();
  if (!nav || !nav->current()) {
    co_await quit();
    co_return;
  }
  closing_ = true;
  // Hiding to the tray loses nothing; quitting ends the VPN connection.
  std::vector<Dialog::Action> actions{{kCloseQuit, std::string("quit")},
                                      {kCloseTray, std::string("tray"), true}};
  auto result = co_await showModal<std::string>(
      *nav, std::make_unique<Dialog>(kCloseTitle, kCloseText, std::move(actions)));
  closing_ = false;
  if (!result) co_return;
  if (*result == "quit") {
    co_await quit();
    co_return;
  }
  try {
    Prefs::i().setString(kCloseActionKey, "tray");
  } catch (const std::exception& e) {
    g_warning("cannot remember to close to the tray: %s", e.what());
  }
  co_await WindowControl::hide();
}

void Desktop::didChangePlatformBrightness() {
  if (tray_) tray_->setImage(trayImagePath());
}

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::App, "Desktop", &Desktop::resetForTest);
}  // namespace

}  // namespace kovra
