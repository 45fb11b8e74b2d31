// The native plug-ins the launcher registers with its view, in this order:
// screen information, URL opening, window control. Each registration
// function installs the plug-in's method handler on its channel.
#pragma once

namespace kovra {

class Registrar;

inline constexpr const char* kScreenInfoPlugin = "ScreenInfoPlugin";
inline constexpr const char* kUrlOpenerPlugin = "UrlOpenerPlugin";
inline constexpr const char* kWindowControlPlugin = "WindowControlPlugin";

inline constexpr const char* kScreenChannel = "kovra/screen";
inline constexpr const char* kUrlChannel = "kovra/url";
inline constexpr const char* kWindowChannel = "kovra/window";

// Monitors: getPrimaryDisplay, getAllDisplays, getCursorScreenPoint.
void registerScreenInfoPlugin(Registrar& registrar);
// Links: canLaunch {url}, launch {url} — http(s) only.
void registerUrlOpenerPlugin(Registrar& registrar);
// The view's window: ensureInitialized, setPreventClose {value},
// isPreventClose, setMinimumSize {width, height}, show, hide, restore,
// focus, destroy, isVisible, isMinimized, isFocused; event "close" when a
// close is requested while close prevention is on.
void registerWindowControlPlugin(Registrar& registrar);

}  // namespace kovra
