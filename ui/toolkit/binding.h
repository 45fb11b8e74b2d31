// Binding: the application's side of the toolkit — its way to the view's
// channels, the desktop's brightness, the application's lifecycle, and the
// call that puts the root widget on screen.
//
// There is one per process, made by ensureInitialized() (the first step of
// start-up). It uses the current View when there is one; without a view (a
// test of non-visual code) channels still exist but have no plug-ins, so
// every call reports a missing plug-in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtkmm/widget.h>

#include "ui/toolkit/brightness.h"
#include "ui/toolkit/channel.h"

namespace kovra {

class View;

enum class AppLifecycle { Resumed, Inactive, Hidden };

// Told about application-wide platform changes. Observers unregister
// themselves before they go away.
class PlatformObserver {
 public:
  virtual ~PlatformObserver() = default;
  virtual void didChangePlatformBrightness() {}
  virtual void didChangeAppLifecycleState(AppLifecycle) {}
};

class Binding {
 public:
  ~Binding();
  static Binding& ensureInitialized();
  // None before ensureInitialized().
  static Binding* instance();
  // Tests: forgets the binding (and its observers).
  static void resetForTest();

  View* view() const;
  Channel& channel(const std::string& name);

  bool platformDark() const;
  AppLifecycle lifecycleState() const { return lifecycle_; }

  void addObserver(PlatformObserver* o);
  void removeObserver(PlatformObserver* o);

  // Mounts `root` in the view. Without a view it is kept (and shown
  // nowhere), which is what headless tests of the start-up need.
  void runApp(std::unique_ptr<Gtk::Widget> root);
  Gtk::Widget* root() const;

  // Tests and the plug-ins: report a change as the desktop would.
  void setLifecycleState(AppLifecycle s);
  void brightnessChanged();

 private:
  Binding();
  void watchWindow();

  std::unique_ptr<Brightness> brightness_;
  ChannelRegistry ownChannels_;
  std::unique_ptr<Gtk::Widget> headlessRoot_;
  std::vector<PlatformObserver*> observers_;
  AppLifecycle lifecycle_ = AppLifecycle::Inactive;
  std::vector<sigc::connection> windowConns_;
};

}  // namespace kovra
