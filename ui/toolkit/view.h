// View: the host the launcher puts into its window. It paints the
// background colour it is given, runs the project's entry point once it is
// realised (from the main loop, after the launcher has registered its
// plug-ins), hosts the root widget the application mounts, and emits
// first-frame once that root widget is ready to be painted — the launcher
// shows the window only then, so it never appears empty.
#pragma once

#include <memory>
#include <string>

#include <gdkmm/frameclock.h>
#include <gdkmm/rgba.h>
#include <gtkmm/eventbox.h>
#include <sigc++/signal.h>

#include "async/scope.h"
#include "ui/toolkit/channel.h"
#include "ui/toolkit/plugin_registry.h"
#include "ui/toolkit/project.h"

namespace kovra {

class View : public Gtk::EventBox {
 public:
  explicit View(const Project& project);
  ~View() override;

  // The view of this process (the last one made), or none.
  static View* current();

  void setBackgroundColour(const Gdk::RGBA& colour);
  const Gdk::RGBA& backgroundColour() const { return background_; }

  PluginRegistry& plugins() { return plugins_; }
  ChannelRegistry& channels() { return channels_; }
  const Project& project() const { return project_; }

  // Puts the application's root widget into the view (replacing any
  // earlier one) and asks for the first frame.
  void mount(std::unique_ptr<Gtk::Widget> root);
  Gtk::Widget* root() const { return root_.get(); }

  bool firstFrameDone() const { return firstFrame_; }
  // A frame has really been painted on screen (the window is shown).
  bool painted() const { return painted_; }
  bool entryPointFinished() const { return entryDone_; }
  sigc::signal<void()>& signalFirstFrame() { return firstFrameSignal_; }
  // The entry point threw; the message describes the failure. Without a
  // listener the failure is logged as critical.
  sigc::signal<void(const std::string&)>& signalEntryFailed() { return entryFailed_; }

 protected:
  void on_realize() override;
  void on_map() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Task<void> runEntryPoint();
  void requestFirstFrame();

  Project project_;
  Gdk::RGBA background_;
  PluginRegistry plugins_;
  ChannelRegistry channels_;
  std::unique_ptr<Gtk::Widget> root_;
  bool started_ = false;
  bool entryDone_ = false;
  bool firstFrame_ = false;
  bool frameRequested_ = false;
  bool painted_ = false;
  static void onAfterPaint(GdkFrameClock* clock, gpointer self);
  gulong afterPaintHandler_ = 0;
  Glib::RefPtr<Gdk::FrameClock> afterPaintClock_;
  sigc::signal<void()> firstFrameSignal_;
  sigc::signal<void(const std::string&)> entryFailed_;
  Scope scope_;
};

}  // namespace kovra
