/*
 * Builds a text field around either a one-line entry or a multi-line text view; the constructor
 * picks one and the other pointer stays null. With filters set, typing in the entry passes
 * filterInsert() or filterDelete() before GTK applies it, and replace() puts in a corrected text.
 * Changes that GTK applies itself arrive in edited(). Both ways update accepted_, the last text
 * let through, then call sync() and report to onChanged. sync() derives label, hint and counter
 * from text, focus and options; restyle() rewrites the input's CSS when the theme changes.
 */
#include "ui/kit/orvik_field.h"

#include <algorithm>
#include <sstream>

#include <gtkmm/stylecontext.h>

#include "ui/kit/theme.h"

namespace kovra {

namespace {

// Obscured wins over the keyboard kind: a masked Number field still announces a password.
Gtk::InputPurpose purposeOf(OrvikField::Keyboard k, bool obscured) {
  if (obscured) return Gtk::INPUT_PURPOSE_PASSWORD;
  switch (k) {
    case OrvikField::Keyboard::Number: return Gtk::INPUT_PURPOSE_DIGITS;
    case OrvikField::Keyboard::Phone: return Gtk::INPUT_PURPOSE_PHONE;
    case OrvikField::Keyboard::Email: return Gtk::INPUT_PURPOSE_EMAIL;
    case OrvikField::Keyboard::Url: return Gtk::INPUT_PURPOSE_URL;
    default: return Gtk::INPUT_PURPOSE_FREE_FORM;
  }
}

Gtk::InputHints hintsOf(OrvikField::Capitalization c) {
  switch (c) {
    case OrvikField::Capitalization::Words: return Gtk::INPUT_HINT_UPPERCASE_WORDS;
    case OrvikField::Capitalization::Sentences: return Gtk::INPUT_HINT_UPPERCASE_SENTENCES;
    case OrvikField::Capitalization::Characters: return Gtk::INPUT_HINT_UPPERCASE_CHARS;
    default: return Gtk::INPUT_HINT_NONE;
  }
}

}  // namespace

OrvikField::OrvikField(Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      o_(std::move(options)),
      box_(Gtk::ORIENTATION_HORIZONTAL, 10),
      icon_(o_.icon, 20, tint::dim),
      column_(Gtk::ORIENTATION_VERTICAL, 1),
      floatLabel_(o_.label, 12, 400, tint::hint),
      rest_({}, o_.style.size, 400, tint::hint),
      counter_({}, 12, 400, tint::hint) {
  // maxLines of 0 does not select the text view by itself; it lifts the height limit once
  // Multiline or minLines has selected it.
  const bool multi = o_.keyboard == Keyboard::Multiline || o_.maxLines > 1 || o_.minLines > 1;
  box_.get_style_context()->add_class("kovra-field");
  if (o_.bare) box_.get_style_context()->add_class("bare");
  css_ = Gtk::CssProvider::create();

  if (multi) {
    textView_ = std::make_unique<Gtk::TextView>();
    textView_->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    textView_->set_accepts_tab(false);  // Tab moves focus, as everywhere else
    textView_->set_input_purpose(purposeOf(o_.keyboard, false));
    textView_->set_input_hints(hintsOf(o_.capitalization));
    textView_->set_justification(o_.alignment >= 0.75f  ? Gtk::JUSTIFY_RIGHT
                                 : o_.alignment >= 0.25f ? Gtk::JUSTIFY_CENTER
                                                         : Gtk::JUSTIFY_LEFT);
    textView_->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    inputWatch_.push_back(textView_->get_buffer()->signal_changed().connect(sigc::mem_fun(*this, &OrvikField::edited)));
    scroll_ = std::make_unique<Gtk::ScrolledWindow>();
    scroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_->set_propagate_natural_height(true);
    // Size 17 gives int(22.95) = 22 pixels a line, so minLines of 3 asks for at least 66.
    const int line = int(o_.style.size * 1.35);
    scroll_->set_min_content_height(std::max(1, o_.minLines) * line);
    // The maximum is kept from falling below the minimum when minLines exceeds maxLines.
    if (o_.maxLines > 0) scroll_->set_max_content_height(std::max(o_.minLines, o_.maxLines) * line);
    scroll_->add(*textView_);
    column_.pack_end(*scroll_, true, true);
  } else {
    entry_ = o_.buffer ? std::make_unique<Gtk::Entry>(o_.buffer) : std::make_unique<Gtk::Entry>();
    entry_->set_has_frame(false);
    entry_->set_alignment(o_.alignment);
    entry_->set_input_purpose(purposeOf(o_.keyboard, o_.obscured));
    entry_->set_input_hints(hintsOf(o_.capitalization));
    entry_->set_invisible_char(0x2022);  // "•"
    entry_->set_visibility(!o_.obscured);
    // Overrides the entry's much wider default request, so the field can shrink with its parent.
    entry_->set_width_chars(1);
    if (o_.maxLength > 0) entry_->set_max_length(o_.maxLength);
    entry_->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    inputWatch_.push_back(entry_->signal_changed().connect(sigc::mem_fun(*this, &OrvikField::edited)));
    // Filtered before GTK applies the edit: the caret GTK puts after an
    // insertion is the `position` the handler leaves, while one set from
    // "changed" is overwritten as soon as the handler returns.
    inputWatch_.push_back(entry_->signal_insert_text().connect(sigc::mem_fun(*this, &OrvikField::filterInsert), false));
    // `false` connects ahead of GTK's own handler; after it, stopping the emission would come too
    // late.
    inputWatch_.push_back(entry_->signal_delete_text().connect(sigc::mem_fun(*this, &OrvikField::filterDelete), false));
    entry_->signal_activate().connect([this] {
      if (o_.onSubmitted) o_.onSubmitted(text());
    });
    column_.pack_end(*entry_, true, true);
  }
  // Text already in a supplied buffer is the starting point, not an edit to report.
  accepted_ = text();

  Gtk::Widget& in = input();
  inputWatch_.push_back(in.signal_focus_in_event().connect([this](GdkEventFocus*) {
    box_.get_style_context()->add_class("focused");
    sync();
    return false;
  }));
  inputWatch_.push_back(in.signal_focus_out_event().connect([this](GdkEventFocus*) {
    box_.get_style_context()->remove_class("focused");
    sync();
    return false;
  }));
  inputWatch_.push_back(in.signal_map().connect([this] {
    // Map fires again each time the field reappears; only the first one may take the focus.
    if (o_.autofocus && !autofocusDone_) {
      autofocusDone_ = true;
      input().grab_focus();
    }
  }));

  // Shown or hidden by sync(), whatever a parent's show_all() says.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&floatLabel_, &rest_, &counter_, &icon_})
    w->set_no_show_all(true);
  floatLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  column_.pack_start(floatLabel_, false, false);
  column_.set_valign(Gtk::ALIGN_CENTER);
  rest_.set_ellipsize(Pango::ELLIPSIZE_END);
  rest_.set_xalign(o_.alignment);
  rest_.set_halign(Gtk::ALIGN_FILL);
  overlay_.add(column_);
  overlay_.add_overlay(rest_);
  // Clicks on the resting label or hint reach the input beneath it.
  overlay_.set_overlay_pass_through(rest_, true);
  overlay_.set_hexpand(true);

  icon_.set_valign(Gtk::ALIGN_CENTER);
  box_.pack_start(icon_, false, false);
  box_.pack_start(overlay_, true, true);
  counter_.set_xalign(1);
  counter_.set_margin_end(16);
  pack_start(box_, false, false);
  pack_start(counter_, false, false);
  show_all();

  restyle();
  Theme::i().signalChanged().connect(sigc::hide(sigc::mem_fun(*this, &OrvikField::restyle)));
  setEnabled(o_.enabled);
  sync();
}

OrvikField::~OrvikField() {
  // The input loses focus while it is torn down, after the labels it would
  // update are gone.
  for (auto& c : inputWatch_) c.disconnect();
}

Gtk::Widget& OrvikField::input() {
  if (entry_) return *entry_;
  return *textView_;
}

bool OrvikField::focused() const {
  return entry_ ? entry_->has_focus() : textView_->has_focus();
}

Glib::ustring OrvikField::text() const {
  if (entry_) return entry_->get_text();
  return textView_->get_buffer()->get_text();
}

// A text set here counts as an edit: it is filtered, and reported if it differs from accepted_.
void OrvikField::setText(const Glib::ustring& text) {
  if (entry_) entry_->set_text(text);
  else textView_->get_buffer()->set_text(text);
}

Glib::ustring OrvikField::shownText() {
  if (entry_) return entry_->get_layout()->get_text();
  return textView_->get_buffer()->get_text();
}

void OrvikField::focus() { input().grab_focus(); }

void OrvikField::setEnabled(bool enabled) {
  o_.enabled = enabled;
  input().set_sensitive(enabled);
  if (enabled) box_.get_style_context()->remove_class("disabled");
  else box_.get_style_context()->add_class("disabled");
}

void OrvikField::setObscured(bool obscured) {
  o_.obscured = obscured;
  if (entry_) {
    entry_->set_visibility(!obscured);
    entry_->set_input_purpose(purposeOf(o_.keyboard, obscured));
  }
}

void OrvikField::setLabel(const Glib::ustring& label) {
  o_.label = label;
  floatLabel_.set_text(label);
  sync();
}

void OrvikField::setHint(const Glib::ustring& hint) {
  o_.hint = hint;
  sync();
}

void OrvikField::setCounterText(std::optional<Glib::ustring> counter) {
  o_.counterText = std::move(counter);
  sync();
}

OrvikField::Filter OrvikField::digitsOnly() {
  return [](const Glib::ustring&, const Edit& next) {
    Edit out{{}, 0};
    int at = 0;
    for (gunichar c : next.text) {
      const bool digit = c >= '0' && c <= '9';
      if (digit) out.text += c;
      // The new caret is the number of digits before the old one. "12a3" with the caret at 3
      // becomes "123" with the caret at 2; a negative caret counts all digits and so lands at the
      // end.
      if (digit && (next.caret < 0 || at < next.caret)) ++out.caret;
      ++at;
    }
    return out;
  };
}

OrvikField::Edit OrvikField::filtered(const Glib::ustring& previous, Edit next) const {
  // Each filter sees the same previous text, but the result of the filter before it.
  for (const Filter& f : o_.filters) next = f(previous, next);
  const int size = int(next.text.size());
  if (next.caret < 0 || next.caret > size) next.caret = size;
  // The limit comes last, so it counts what the filters kept, in characters: with a limit of 4,
  // "12345" and caret 5 become "1234" and caret 4.
  if (o_.maxLength > 0 && size > o_.maxLength) {
    next.text = next.text.substr(0, o_.maxLength);
    next.caret = std::min(next.caret, o_.maxLength);
  }
  return next;
}

void OrvikField::filterInsert(const Glib::ustring& added, int* position) {
  if (filtering_ || o_.filters.empty()) return;
  const Glib::ustring before = entry_->get_text();
  const int size = int(before.size());
  const int at = *position < 0 || *position > size ? size : *position;
  // Typing "a3" into "12" at 1 gives "1a32" with the caret at 3; digitsOnly() turns that into
  // "132" with the caret at 2.
  const Edit next{before.substr(0, at) + added + before.substr(at), at + int(added.size())};
  const Edit kept = filtered(before, next);
  // The change GTK then makes leads to edited(), which runs the filters again with caret -1, so a
  // filter must leave its own output unchanged.
  if (kept.text == next.text && kept.caret == next.caret) return;  // GTK does just that
  g_signal_stop_emission_by_name(entry_->gobj(), "insert-text");
  replace(before, kept);
  *position = kept.caret;
}

void OrvikField::filterDelete(int start, int end) {
  if (filtering_ || o_.filters.empty()) return;
  const Glib::ustring before = entry_->get_text();
  const int size = int(before.size());
  // A negative end means up to the end of the text.
  if (end < 0 || end > size) end = size;
  start = std::clamp(start, 0, end);
  const Edit next{before.substr(0, start) + before.substr(end), start};
  const Edit kept = filtered(before, next);
  if (kept.text == next.text && kept.caret == next.caret) return;
  g_signal_stop_emission_by_name(entry_->gobj(), "delete-text");
  replace(before, kept);
}

void OrvikField::replace(const Glib::ustring& before, const Edit& kept) {
  // When the filters undo the edit, only the caret moves and the buffer is left alone.
  if (kept.text != before) {
    // Keeps edited() from handling this change as a second edit.
    filtering_ = true;
    entry_->get_buffer()->set_text(kept.text);
    filtering_ = false;
  }
  entry_->set_position(kept.caret);
  const bool changed = kept.text != accepted_;
  // Stored before the callback runs, so that a callback which sets the text again is compared with
  // the current one.
  accepted_ = kept.text;
  sync();
  if (changed && o_.onChanged) o_.onChanged(kept.text);
}

void OrvikField::edited() {
  if (filtering_) return;
  Glib::ustring now = text();
  // Edits that reach the text without passing the entry's own signals (the
  // multi-line view, a shared buffer set from elsewhere) are filtered here,
  // the caret left at the end.
  Glib::ustring kept = filtered(accepted_, {now, -1}).text;
  if (kept != now) {
    filtering_ = true;
    setText(kept);
    if (entry_) entry_->set_position(-1);
    filtering_ = false;
  }
  // With digitsOnly(), "12" changed to "12x" is put back to "12", equal to accepted_, and
  // onChanged stays silent.
  const bool changed = kept != accepted_;
  accepted_ = kept;
  sync();
  if (changed && o_.onChanged) o_.onChanged(kept);
}

void OrvikField::sync() {
  const bool hasLabel = !o_.label.empty();
  const bool empty = text().empty();
  const bool focus = focused();
  const bool floating = hasLabel && (focus || !empty);
  floatLabel_.set_visible(hasLabel);
  // Hidden by opacity, the label keeps its line, so the text does not jump when the label floats.
  floatLabel_.set_opacity(floating ? 1 : 0);
  // The label rests where the text will be; once it floats, the hint takes
  // that place while the field is still empty.
  Glib::ustring resting;
  if (empty) {
    if (hasLabel && !floating) resting = o_.label;
    else if (!hasLabel || focus) resting = o_.hint;
  }
  rest_.set_text(resting);
  rest_.set_visible(!resting.empty());
  // Follows the input's place: the first line of an unlabelled multi-line field, the lower part
  // under a floating label, otherwise the middle.
  rest_.set_valign(multiline() && !hasLabel ? Gtk::ALIGN_START
                   : floating              ? Gtk::ALIGN_END
                                           : Gtk::ALIGN_CENTER);

  Glib::ustring counter;
  if (o_.counterText) counter = *o_.counterText;
  else if (o_.maxLength > 0) counter = Glib::ustring::compose("%1/%2", text().size(), o_.maxLength);
  counter_.set_text(counter);
  counter_.set_visible(!counter.empty());

  icon_.set_visible(!o_.icon.empty());
  if (auto acc = input().get_accessible())
    acc->set_name(!o_.accessibleName.empty() ? o_.accessibleName : hasLabel ? o_.label : o_.hint);
}

void OrvikField::restyle() {
  const Color ink = o_.style.color ? o_.style.color->get() : C::text();
  std::ostringstream css;
  // A locale with a decimal comma would write 16.5 as "16,5", which CSS does not accept.
  css.imbue(std::locale::classic());
  css << "entry, textview, textview text {"
      << " font-size: " << o_.style.size << "px;"
      << " font-weight: " << o_.style.weight << ";"
      << " color: " << ink.css() << ";";
  if (o_.style.letterSpacing != 0) css << " letter-spacing: " << o_.style.letterSpacing << "px;";
  css << " }";
  try {
    // Loading replaces the provider's earlier rules, so repeated theme changes do not pile up.
    css_->load_from_data(css.str());
  } catch (const Glib::Error& e) {
    g_warning("field style: %s", e.what().c_str());
  }
  // Drawn where the typed text will stand, so it has to match its size and spacing.
  rest_.setSize(o_.style.size);
  if (o_.style.letterSpacing != 0) rest_.setLetterSpacing(o_.style.letterSpacing);
}

}  // namespace kovra
