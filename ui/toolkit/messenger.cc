/*
 * Shows one message at a time in a revealer. next() takes a message from the queue and starts its
 * timer, dismissCurrent() starts the fade, and onRevealedChanged() ends it and calls next() again.
 * showing_ stays true through the fade while leaving_ marks it, so a show() during a fade only
 * changes the queue.
 */
#include "ui/toolkit/messenger.h"

#include <glibmm/main.h>

#include "ui/kit/theme.h"

namespace kovra {

Messenger::Messenger(Mode mode) : mode_(mode), pill_(Gtk::ORIENTATION_HORIZONTAL) {
  set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
  set_transition_duration(180);
  set_valign(Gtk::ALIGN_END);
  set_halign(Gtk::ALIGN_FILL);
  set_margin_start(kToastInsetSide);
  set_margin_end(kToastInsetSide);
  set_margin_bottom(kToastInsetBottom);
  set_no_show_all(true);
  pill_.get_style_context()->add_class("kovra-toast");
  label_.set_line_wrap(true);
  label_.set_xalign(0);
  label_.set_hexpand(true);
  pill_.pack_start(label_);
  pill_.show_all();
  add(pill_);
  property_child_revealed().signal_changed().connect([this] { onRevealedChanged(); });
}

Messenger::~Messenger() { timer_.stop(); }

void Messenger::show(const std::string& text, Ms duration) {
  // At most one message waits in this mode: with A on screen, show(B) and then show(C) start A's
  // fade once, drop B and let C follow.
  if (mode_ == Mode::Replace) queue_.clear();
  queue_.push_back({text, duration});
  if (!showing_) {
    next();
  } else if (mode_ == Mode::Replace) {
    dismissCurrent();
  }
}

void Messenger::dismissCurrent() {
  if (!showing_ || leaving_) return;
  timer_.stop();
  leaving_ = true;
  set_reveal_child(false);
  // Unmapped (a hidden window, a page under another): no animation runs
  // and child-revealed may not change again.
  if (!get_mapped() || !get_child_revealed()) {
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &Messenger::onRevealedChanged));
  }
}

void Messenger::clear() {
  queue_.clear();
  timer_.stop();
  // With both flags down, a late onRevealedChanged() returns without calling next().
  showing_ = false;
  leaving_ = false;
  set_reveal_child(false);
  hide();
}

std::optional<std::string> Messenger::currentText() const {
  if (!showing_) return std::nullopt;
  return std::string(label_.get_text());
}

void Messenger::next() {
  if (queue_.empty()) {
    showing_ = false;
    hide();
    return;
  }
  Item item = std::move(queue_.front());
  queue_.pop_front();
  showing_ = true;
  leaving_ = false;
  label_.set_text(item.text);
  get_accessible()->set_name(item.text);
  // Qualified because show(text, duration) hides the base class's show().
  Gtk::Revealer::show();
  set_reveal_child(true);
  timer_.start(item.duration, [this] { dismissCurrent(); });
}

void Messenger::onRevealedChanged() {
  // One dismissal can get here twice, from the property and from the idle call; the first clears
  // leaving_, so the second does nothing.
  if (!leaving_ || get_child_revealed()) return;
  leaving_ = false;
  showing_ = false;
  next();
}

}  // namespace kovra
