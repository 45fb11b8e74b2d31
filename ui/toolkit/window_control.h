// WindowControl: the application's side of the window-control plug-in.
// Every call goes over the plug-in's channel, so without the plug-in (no
// window) each one throws MissingPluginError.
#pragma once

#include <string>
#include <vector>

#include "async/broadcast.h"
#include "async/task.h"

namespace kovra {

class WindowListener {
 public:
  virtual ~WindowListener() = default;
  // The user or the window manager asked to close the window while close
  // prevention is on.
  virtual void onWindowClose() {}
};

class WindowControl {
 public:
  static Task<void> ensureInitialized();
  static Task<void> setPreventClose(bool value);
  static Task<bool> isPreventClose();
  static Task<void> setMinimumSize(int width, int height);
  static Task<void> show();
  static Task<void> hide();
  static Task<void> restore();
  static Task<void> focus();
  static Task<void> destroy();
  static Task<bool> isVisible();
  static Task<bool> isMinimized();

  // Listeners stay until removed.
  static void addListener(WindowListener* l);
  static void removeListener(WindowListener* l);

  // Tests: drops the listeners and the event subscription.
  static void resetForTest();
};

// The application's side of the URL-opening plug-in: http(s) links only;
// false when nothing was opened.
Task<bool> launchUrl(std::string url);

}  // namespace kovra
