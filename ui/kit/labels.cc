/*
 * Turns a label's style fields into one Pango attribute list. A setter stores its value and calls
 * restyle(), which builds the whole list again from the fields; the theme's change signal calls it
 * too, so the tint is resolved afresh. The presets fix size and weight in their constructors and
 * go through the same setters. The two free functions work on any Gtk::Label and keep no state.
 */
#include "ui/kit/labels.h"

#include <pango/pango.h>

#include "ui/kit/theme.h"

namespace kovra {

StyledLabel::StyledLabel(const Glib::ustring& text, double size, int weight, Tint tint)
    : Gtk::Label(text), size_(size), weight_(weight), tint_(tint) {
  set_xalign(0);
  restyle();
  Theme::i().signalChanged().connect(sigc::hide(sigc::mem_fun(*this, &StyledLabel::restyle)));
}

void StyledLabel::setSize(double size) {
  if (size == size_) return;  // restyling re-measures the label
  size_ = size;
  restyle();
}

void StyledLabel::setWeight(int weight) {
  if (weight == weight_) return;
  weight_ = weight;
  restyle();
}

void StyledLabel::setTint(Tint tint) {
  if (tint == tint_) return;
  tint_ = tint;
  restyle();
}

void StyledLabel::setLetterSpacing(double px) {
  if (px == letterSpacing_) return;
  letterSpacing_ = px;
  restyle();
}

void StyledLabel::setLineHeight(double factor) {
  if (factor == lineHeight_) return;
  lineHeight_ = factor;
  restyle();
}

void StyledLabel::setTabularDigits(bool on) {
  if (on == tabular_) return;
  tabular_ = on;
  restyle();
}

void StyledLabel::restyle() {
  const Color c = tint_.get();
  PangoAttrList* attrs = pango_attr_list_new();
  // Absolute size: units are pixels, independent of the font's point size.
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(int(size_ * PANGO_SCALE)));
  pango_attr_list_insert(attrs, pango_attr_weight_new(static_cast<PangoWeight>(weight_)));
  // Pango takes 16-bit channels: times 257 maps 0 to 0 and 255 to 65535, the full range.
  pango_attr_list_insert(attrs, pango_attr_foreground_new(guint16(c.red8() * 257), guint16(c.green8() * 257),
                                                          guint16(c.blue8() * 257)));
  if (c.alpha8() < 255) pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(guint16(c.alpha8() * 257)));
  if (letterSpacing_ != 0)
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(letterSpacing_ * PANGO_SCALE)));
  // 0 stands for the font's natural line height, so no attribute is added.
  if (lineHeight_ > 0) pango_attr_list_insert(attrs, pango_attr_line_height_new(lineHeight_));
  if (tabular_) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum 1"));
  // This replaces the label's whole list, so attributes put on it from outside are lost at the
  // next restyle. The label takes its own reference; ours is dropped below.
  gtk_label_set_attributes(gobj(), attrs);
  pango_attr_list_unref(attrs);
}

LargeTitle::LargeTitle(const Glib::ustring& text) : StyledLabel(text, 34, 700) {
  setLetterSpacing(-0.8);
  set_ellipsize(Pango::ELLIPSIZE_END);
}

SectionHeader::SectionHeader(const Glib::ustring& text) : StyledLabel(text, 15, 600) {
  set_line_wrap(true);
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
}

Footnote::Footnote(const Glib::ustring& text, Gtk::Justification alignment) : StyledLabel(text, 13, 400, tint::dim) {
  setLineHeight(1.4);
  set_line_wrap(true);
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  setAlignment(alignment);
}

void Footnote::setAlignment(Gtk::Justification alignment) {
  set_justify(alignment);
  // Justification only lines up wrapped lines with each other; xalign moves the block as a whole,
  // so both have to change together.
  set_xalign(alignment == Gtk::JUSTIFY_CENTER ? 0.5f : alignment == Gtk::JUSTIFY_RIGHT ? 1.0f : 0.0f);
}

void setText(Gtk::Label& label, const Glib::ustring& text) {
  if (label.get_label() != text) label.set_text(text);
}

void setLineHeight(Gtk::Label& label, double factor) {
  PangoAttrList* old = gtk_label_get_attributes(label.gobj());
  // The list belongs to the label, so a copy is changed. The other attributes stay, and
  // pango_attr_list_change() replaces an earlier line height.
  PangoAttrList* attrs = old ? pango_attr_list_copy(old) : pango_attr_list_new();
  pango_attr_list_change(attrs, pango_attr_line_height_new(factor));
  gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

}  // namespace kovra
