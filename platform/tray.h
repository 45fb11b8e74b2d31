// TrayIcon: our icon in the desktop's tray, as a StatusNotifierItem on the
// session bus with a dbusmenu context menu.
//
// KDE Plasma, the GNOME AppIndicator extension, XFCE's and LXQt's panels all
// host StatusNotifierItems; a desktop with no org.kde.StatusNotifierWatcher
// on the bus has no tray, and create() then gives none so the program simply
// runs without one. We talk D-Bus ourselves (GDBus) because
// libayatana-appindicator on Debian 12 can neither set a tooltip nor report a
// left click.
//
// The item re-registers itself when the watcher restarts (a panel crash or a
// session restart must not lose the icon).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/cancel.h"
#include "async/task.h"

namespace kovra {

class TrayIcon {
 public:
  struct MenuItem {
    std::string label;                // ignored for separators
    std::function<void()> onClick;    // runs when the item is clicked (nothing else)
    bool separator = false;

    static MenuItem item(std::string label, std::function<void()> onClick) {
      return MenuItem{std::move(label), std::move(onClick), false};
    }
    static MenuItem divider() { return MenuItem{"", nullptr, true}; }
  };

  // The watcher's well-known name: no owner means no tray.
  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

  // A new, not yet visible icon registered with the watcher, or none when the
  // session bus has no watcher (or no session bus at all). `id` names the
  // application to the tray host, `title` is the item's title.
  static Task<std::unique_ptr<TrayIcon>> create(std::string id, std::string title,
                                                Cancel cancel);

  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Loads a PNG (or any image gdk-pixbuf reads) as the icon. Returns false,
  // keeping the previous image, when the file cannot be read.
  bool setImage(const std::string& path);
  void setTooltip(const std::string& text);
  const std::string& tooltip() const { return tooltip_; }
  // Replaces the whole context menu.
  void setMenu(std::vector<MenuItem> items);
  // The host's primary activation (a click, or a double click on hosts that
  // use one).
  void onActivate(std::function<void()> fn) { activate_ = std::move(fn); }
  // Shown ("Active") or hidden ("Passive").
  void setVisible(bool visible);
  bool visible() const { return visible_; }

  // The bus name the item is published under.
  const std::string& busName() const { return busName_; }

 private:
  struct Impl;
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string busName_;
  std::string tooltip_;
  bool visible_ = false;
  std::function<void()> activate_;
};

}  // namespace kovra
