// Messenger: short messages ("toasts") at the bottom of a page or of the
// whole window.
//
// A page's messenger queues: each message is shown for its time, then the
// next. The window's messenger (the one `toast` uses) replaces: a new
// message first sends the shown one away and appears as soon as it has
// gone, so a burst of toasts ends with only the last one visible.
//
// The widget is meant to be an overlay child over the content it belongs to;
// it places itself at the bottom with the theme's insets and lets clicks
// through everywhere but on the message.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>

#include "async/clock.h"

namespace kovra {

class Messenger : public Gtk::Revealer {
 public:
  enum class Mode { Queue, Replace };
  // How long a message stays when nothing else asks it to go.
  static constexpr Ms kDefaultDuration{4000};

  explicit Messenger(Mode mode);
  ~Messenger() override;

  Mode mode() const { return mode_; }
  void show(const std::string& text, Ms duration = kDefaultDuration);
  // Sends the shown message away early; a queue moves on to the next one.
  void dismissCurrent();
  // Drops everything, shown and waiting.
  void clear();

  // The message on screen (including one that is leaving), or none.
  std::optional<std::string> currentText() const;
  std::size_t waiting() const { return queue_.size(); }

 private:
  struct Item {
    std::string text;
    Ms duration;
  };
  void next();
  void onRevealedChanged();

  Mode mode_;
  Gtk::Box pill_;
  Gtk::Label label_;
  std::deque<Item> queue_;
  bool showing_ = false;
  bool leaving_ = false;
  Timer timer_;
};

}  // namespace kovra
