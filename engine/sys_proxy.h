// SysProxy: points the desktop's proxy settings at the core's mixed port
// while a proxy-mode connection is up, and always puts the user's own
// settings back.
//
// GNOME-like desktops are changed with `gsettings`, KDE with kwriteconfig6/5
// plus the KIO reparse signal. Before the first change the user's settings
// are saved to proxy.bak (once: repeated connects and crashes keep the
// original), and a reset script is armed twice over — a watchdog shell that
// runs it as soon as this process is gone, and an autostart entry for the
// next login — so a crash never leaves the desktop pointing at a dead port.
// recover() at program start restores the saved settings exactly.
#pragma once

#include <optional>
#include <string>

#include "async/task.h"

namespace kovra {

class SysProxy {
 public:
  // None on success, else "Не удалось включить системный прокси: " + reason.
  // Never throws.
  static Task<std::optional<std::string>> enable();
  // Restores the settings when this run changed them. Never throws.
  static Task<void> disable();
  // Restores the settings when a backup exists (a crashed run). Never throws.
  static Task<void> recover();

  // Steps, exposed for the tests and the diagnostic tool.
  static Task<void> restore();
  static Task<void> enableLinux();
  static Task<void> disableLinux();
  static void armLinux(const std::optional<std::string>& writer);
  static Task<void> gset(std::string schema, std::string key, std::string value);
  static Task<std::string> gget(std::string schema, std::string key);
  static Task<void> kset(std::string writer, std::string key, std::string value);
  static Task<std::string> kget(std::string writer, std::string key);
  static Task<void> kreload();
  static Task<std::optional<std::string>> kdeWriter();
  static Task<bool> has(std::string command);
  static bool kde();

  static std::string bak();
  static std::string resetScript();
  static std::string autostart();

  // The shell text that switches the proxy off when it still points at us.
  static std::string resetCommand(const std::optional<std::string>& writer);
  // `text` as one shell word, safe for any byte but NUL.
  static std::string shellQuote(const std::string& text);
  // `path` as one argument of a desktop entry's Exec= key.
  static std::string execQuote(const std::string& path);

  static bool active();
  static bool watchdogStarted();
  static bool noTool();
  static void resetForTest();
};

}  // namespace kovra
