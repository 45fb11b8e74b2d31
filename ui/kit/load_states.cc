/*
 * Switches a page between spinner, error, empty note and content by toggling widgets that already
 * exist. The page packs the placeholders with packInto(), registers its own widgets with
 * addContent(), then calls one of the four show functions, which all end in show(). empty_ points
 * at the note, or at the box that holds icon and note.
 */
#include "ui/kit/load_states.h"

namespace kovra {

LoadStates::LoadStates(Options options)
    : o_(std::move(options)),
      spinner_(o_.spinnerSize, 3),
      error_("", 15, 400, tint::red),
      note_(o_.emptyText, Gtk::JUSTIFY_CENTER),
      empty_(&note_) {
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_margin_top(o_.spinnerTop);
  error_.set_line_wrap(true);
  error_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  error_.set_justify(Gtk::JUSTIFY_CENTER);
  error_.set_halign(Gtk::ALIGN_CENTER);
  error_.set_margin_top(o_.errorTop);
  note_.set_halign(Gtk::ALIGN_CENTER);
  if (o_.emptyIcon.empty()) {
    note_.set_margin_top(o_.emptyTop);
  } else {
    icon_ = std::make_unique<Icon>(o_.emptyIcon, 56, tint::faint);
    icon_->set_halign(Gtk::ALIGN_CENTER);
    note_.setSize(15);
    iconBox_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    iconBox_->pack_start(*icon_, false, false);
    iconBox_->pack_start(note_, false, false);
    iconBox_->set_margin_top(o_.emptyTop);
    // Must come before set_no_show_all() below, which makes show_all() skip the box; later only
    // the box itself is toggled.
    iconBox_->show_all();
    empty_ = iconBox_.get();
  }
  // Shown by the state alone, never by a show_all() of the page.
  spinner_.set_no_show_all(true);
  error_.set_no_show_all(true);
  empty_->set_no_show_all(true);
}

void LoadStates::packInto(Gtk::Box& box) {
  box.pack_start(spinner_, false, false);
  // With errors off the label has no parent, so showError() would leave nothing on screen.
  if (o_.errors) box.pack_start(error_, false, false);
  box.pack_start(*empty_, false, false);
}

void LoadStates::addContent(Gtk::Widget& widget) {
  widget.set_no_show_all(true);
  // Only the pointer is kept: the widget must outlive later state changes.
  content_.push_back(&widget);
}

void LoadStates::showLoading() { show(State::Loading); }
void LoadStates::showError(const Glib::ustring& text) { show(State::Error, text); }
void LoadStates::showEmpty() { show(State::Empty); }
void LoadStates::showContent() { show(State::Content); }

void LoadStates::show(State state, const Glib::ustring& error) {
  spinner_.set_visible(state == State::Loading);
  // The other states pass the empty default, which clears an old error.
  error_.set_text(error);
  error_.set_visible(state == State::Error);
  empty_->set_visible(state == State::Empty);
  for (Gtk::Widget* w : content_) w->set_visible(state == State::Content);
}

}  // namespace kovra
