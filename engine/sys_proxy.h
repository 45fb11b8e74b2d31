// SysProxy: points the desktop's proxy settings at the core's mixed port
// while a proxy-mode connection is up, and always puts the user's own
// settings back.
//
// GNOME-like desktops are changed through the GSettings API in this process
// (the same keys and values the `gsettings` tool would write, each schema in
// one delayed-apply batch, the mode last), KDE with kwriteconfig6/5 plus the
// KIO reparse signal. Before the first change the user's settings are saved
// to proxy.bak (once: repeated connects and crashes keep the original), and a
// reset script that puts those saved values back is armed twice over — a
// watchdog shell that runs it as soon as this process is gone, and an
// autostart entry for the next login — so a crash never leaves the desktop
// pointing at a dead port, whatever moment it strikes.
//
// Every restore (disable, recover, the reset script) puts a saved value back
// only where the setting still holds this program's own value: what the user
// changed by hand meanwhile stays. enable, disable and recover run one at a
// time, so a stop that arrives while the proxy is being switched on waits for
// it and then switches it off.
//
// There is one desktop, so there is one SysProxy (SysProxy::i()); the engine
// uses it, and the diagnostic tool for recover().
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "async/lock.h"
#include "async/task.h"

namespace kovra {

class SysProxy {
 public:
  static SysProxy& i();
  // Forgets that this run changed the settings or started the watchdog.
  static void resetForTest();

  SysProxy(const SysProxy&) = delete;
  SysProxy& operator=(const SysProxy&) = delete;

  // None on success, else "Не удалось включить системный прокси: " + reason.
  // Never throws.
  Task<std::optional<std::string>> enable();
  // Restores the settings when this run changed them. Never throws.
  Task<void> disable();
  // Restores the settings when a backup exists (a crashed run). Never throws.
  Task<void> recover();

  // Steps, exposed for the tests.
  Task<void> restore();
  Task<void> enableLinux();
  Task<void> disableLinux();
  // Writes the reset script and the autostart entry for the `saved` values
  // (a {"gnome": …} or {"kde": …} backup), and the `backup` text itself when
  // given, all at once and each flushed to disk; then starts the watchdog
  // once. Throws when a file cannot be written.
  Task<void> armLinux(const std::optional<std::string>& writer, const nlohmann::ordered_json& saved,
                      std::optional<std::string> backup);
  // One GNOME key through the GSettings API; values are GVariant text, as
  // the `gsettings` tool prints and parses them. Throw with the reason.
  static void gset(const std::string& schema, const std::string& key, const std::string& value);
  static std::string gget(const std::string& schema, const std::string& key);
  // Fails (throws) on a non-zero exit status of the writer.
  static Task<void> kset(std::string writer, std::string key, std::string value);
  static Task<std::string> kget(std::string writer, std::string key);
  static Task<void> kreload();
  static Task<std::optional<std::string>> kdeWriter();
  // The program is on PATH.
  static Task<bool> has(std::string command);
  static bool kde();

  static std::string bak();
  static std::string resetScript();
  static std::string autostart();

  // The shell text that puts the `saved` values back when the settings still
  // point at us.
  static std::string resetCommand(const std::optional<std::string>& writer,
                                  const nlohmann::ordered_json& saved);
  // `text` as one shell word, safe for any byte but NUL.
  static std::string shellQuote(const std::string& text);
  // `path` as one argument of a desktop entry's Exec= key.
  static std::string execQuote(const std::string& path);

  // This run changed the settings (and has not put them back yet).
  bool active() const { return active_; }
  bool watchdogStarted() const { return watchdog_; }
  // Neither gsettings nor a KDE writer was found: nothing was changed.
  bool noTool() const { return noTool_; }

 private:
  SysProxy() = default;
  Task<void> restoreLocked();

  AsyncLock lock_;  // enable, disable and recover one at a time

  bool active_ = false;
  bool watchdog_ = false;
  bool noTool_ = false;
};

}  // namespace kovra
