// The kit's text field.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/entry.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "ui/kit/icon.h"
#include "ui/kit/labels.h"

namespace kovra {

// A text field styled by the theme: filled with `card`, radius 16, padding
// 16, a 1.5-unit `accent` outline while focused and no ring of its own. The
// label rests inside the empty field and floats above the text once the field
// is focused or filled; the hint shows in the empty focused field (or always,
// without a label). An obscured field shows every character as "•".
class OrvikField : public Gtk::Box {
 public:
  enum class Keyboard { Automatic, Text, Multiline, Number, Phone, Email, Url };
  enum class Capitalization { None, Words, Sentences, Characters };

  // Text and where the caret stands in it, in characters (-1: at its end).
  struct Edit {
    Glib::ustring text;
    int caret = -1;
  };
  // Called with the text before an edit and the text after it; returns the
  // text to keep and where the caret goes. Filters run in order. In a
  // one-line field they run before the edit is applied, so the caret they
  // choose is the one the user sees.
  using Filter = std::function<Edit(const Glib::ustring& previous, const Edit& next)>;

  struct TextStyle {
    double size = 17;
    int weight = 400;
    double letterSpacing = 0;
    std::optional<Tint> color;  // `text` when unset
  };

  struct Options {
    // Text holder for one-line fields; the screen keeps it. A fresh one is
    // made when unset.
    Glib::RefPtr<Gtk::EntryBuffer> buffer;
    Keyboard keyboard = Keyboard::Automatic;
    std::vector<Filter> filters;
    TextStyle style;
    Glib::ustring label;
    Glib::ustring hint;
    // What a screen reader calls the field when neither the label nor the
    // hint says it (a dialog whose title names the field); unset: the
    // label, or the hint when there is no label.
    Glib::ustring accessibleName;
    // Text under the field at the right. Unset: "n/max" when maxLength is
    // set; an empty text hides the counter.
    std::optional<Glib::ustring> counterText;
    std::string icon;  // shown before the text, in `dim`
    bool autofocus = false;
    bool obscured = false;
    bool enabled = true;
    int maxLength = 0;  // characters; 0 = no limit
    int minLines = 1;
    int maxLines = 1;
    float alignment = 0;  // 0 start, 0.5 centre, 1 end
    Capitalization capitalization = Capitalization::None;
    // Drawn without fill or outline, for boxes that draw their own.
    bool bare = false;
    std::function<void(const Glib::ustring&)> onChanged;
    std::function<void(const Glib::ustring&)> onSubmitted;
  };

  explicit OrvikField(Options options);
  ~OrvikField() override;

  Glib::ustring text() const;
  void setText(const Glib::ustring& text);
  void setEnabled(bool enabled);
  void setObscured(bool obscured);
  void setLabel(const Glib::ustring& label);
  void setHint(const Glib::ustring& hint);
  void setCounterText(std::optional<Glib::ustring> counter);
  void setOnChanged(std::function<void(const Glib::ustring&)> fn) { o_.onChanged = std::move(fn); }
  void setOnSubmitted(std::function<void(const Glib::ustring&)> fn) { o_.onSubmitted = std::move(fn); }
  void focus();

  bool multiline() const { return textView_ != nullptr; }
  // The widget that takes the keyboard focus.
  Gtk::Widget& input();
  Gtk::Entry* entry() { return entry_.get(); }
  Gtk::TextView* textView() { return textView_.get(); }
  // What the user sees in the input (bullets when obscured).
  Glib::ustring shownText();
  // The floating label is above the text (focused or filled).
  bool labelFloating() const { return floatLabel_.get_opacity() > 0.5; }
  Glib::ustring placeholderShown() const { return rest_.get_visible() ? rest_.get_text() : Glib::ustring(); }
  Glib::ustring counterShown() const { return counter_.get_visible() ? counter_.get_text() : Glib::ustring(); }

  // A filter that keeps only ASCII digits.
  static Filter digitsOnly();

 private:
  void edited();
  Edit filtered(const Glib::ustring& previous, Edit next) const;
  void filterInsert(const Glib::ustring& added, int* position);
  void filterDelete(int start, int end);
  void replace(const Glib::ustring& before, const Edit& kept);
  void sync();
  void restyle();
  bool focused() const;

  Options o_;
  Gtk::Box box_;
  Icon icon_;
  Gtk::Overlay overlay_;
  Gtk::Box column_;
  StyledLabel floatLabel_;
  StyledLabel rest_;  // the resting label or the hint, drawn over the empty input
  std::unique_ptr<Gtk::Entry> entry_;
  std::unique_ptr<Gtk::ScrolledWindow> scroll_;
  std::unique_ptr<Gtk::TextView> textView_;
  StyledLabel counter_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Glib::ustring accepted_;
  bool filtering_ = false;
  bool autofocusDone_ = false;
  std::vector<sigc::connection> inputWatch_;
};

}  // namespace kovra
