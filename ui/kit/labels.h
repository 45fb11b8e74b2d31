// Text of the kit: one label class with the palette's colours, and the
// presets for page titles, section headers and footnotes.
#pragma once

#include <gtkmm/label.h>

#include "ui/kit/color.h"
#include "ui/kit/palette.h"

namespace kovra {

// A label with a size in units, a weight, a palette colour that follows the
// theme, letter spacing, line height and optional tabular digits. The style
// is applied as Pango attributes, so it survives set_text().
class StyledLabel : public Gtk::Label {
 public:
  explicit StyledLabel(const Glib::ustring& text = {}, double size = 17, int weight = 400,
                       Tint tint = tint::text);

  void setSize(double size);
  void setWeight(int weight);
  void setTint(Tint tint);
  Tint tintValue() const { return tint_; }
  void setLetterSpacing(double px);
  // Multiple of the font's natural line height (1.4 for body text).
  void setLineHeight(double factor);
  void setTabularDigits(bool on);

  double size() const { return size_; }
  int weight() const { return weight_; }

  // The colour the text is drawn in now.
  Color color() const { return tint_.get(); }

 private:
  void restyle();

  double size_;
  int weight_;
  Tint tint_;
  double letterSpacing_ = 0;
  double lineHeight_ = 0;
  bool tabular_ = false;
};

// The page title: 34, bold, letter spacing -0.8.
class LargeTitle : public StyledLabel {
 public:
  explicit LargeTitle(const Glib::ustring& text = {});
};

// A heading above a group: 15, semi-bold, `text`.
class SectionHeader : public StyledLabel {
 public:
  explicit SectionHeader(const Glib::ustring& text = {});
};

// Explanatory text under a group: 13, `dim`, line height 1.4, wrapping.
class Footnote : public StyledLabel {
 public:
  explicit Footnote(const Glib::ustring& text = {}, Gtk::Justification alignment = Gtk::JUSTIFY_LEFT);
  void setAlignment(Gtk::Justification alignment);
};

// Sets a new text only: a label measures itself again, and queues a new
// layout of everything above it, on every set_text, even of the same text.
void setText(Gtk::Label& label, const Glib::ustring& text);

// Gives any label the line height factor (for the toolkit's dialog bodies).
void setLineHeight(Gtk::Label& label, double factor);

}  // namespace kovra
